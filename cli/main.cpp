// nivrel: rewrites the line-end bytes of a file, into a second file or in place.
#include "in_place/in_place.h"
#include "kernels/kernels.h"
#include "platform/interruptions.h"
#include "platform/report.h"
#include "platform/start.h"
#include "platform/streams.h"
#include "scan_option.h"
#include "transfer/convert.h"
#include "usage.h"

#include <cstdio>
#include <cstdlib>

// The option letters: the conversion letters, in the order of their modes, then v.
static const char *option_letters() {
    static char letters[MODE_COUNT + 1];
    for (int mode = MODE_COPY + 1; mode < MODE_COUNT; mode++)
        letters[mode - 1] = mode_descriptions[mode].letter;
    letters[MODE_COUNT - 1] = 'v';
    return letters;
}

// The mode a conversion letter chooses.
static convert_mode mode_of(int letter) {
    int mode = MODE_COPY + 1;
    while (mode_descriptions[mode].letter != letter)
        mode++;
    return static_cast<convert_mode>(mode);
}

// NIVREL_KERNELS, for tests and benchmarks, names the kernel to convert with. A name
// this processor cannot take is said in one line, and the automatic choice stands.
static void choose_kernel_from_environment() {
    const char *name = getenv("NIVREL_KERNELS");
    if (!name || !*name)
        return;
    const kernel *k = find_kernel(name);
    if (k && k->can_run()) {
        choose_kernel(*k);
        return;
    }
    char reason[512];
    int len = snprintf(reason, sizeof reason, "\"%.64s\" is not one of", name);
    const char *separator = " ";
    // Named plainest first: the table's order from its end.
    for (size_t i = kernel_count; i-- > 0;)
        if (kernel_table[i]->can_run()) {
            len += snprintf(reason + len, sizeof reason - len, "%s%s", separator,
                            kernel_table[i]->name);
            separator = ", ";
        }
    snprintf(reason + len, sizeof reason - len, "; the fastest of them is used");
    report("NIVREL_KERNELS", reason);
}

int program_main(int argc, char *argv[]) {
    ignore_file_size_limit();
    open_standard_descriptors();
    // Unbuffered, so that reports and error lines keep their order in a file or pipe.
    setvbuf(stderr, nullptr, _IONBF, 0);
    choose_kernel_from_environment();
    convert_mode mode = MODE_COPY;
    int letter;
    const char *letters = option_letters(); // "aAkKrRuUv"
    while ((letter = scan_option(argc, argv, letters)) != -1) {
        if (letter == 'v') {
            verbosity++;
            continue;
        }
        if (letter == '?') {
            print_usage();
            return 1;
        }
        if (mode != MODE_COPY)
            fprintf(stderr, "Only one conversion allowed.\n");
        mode = mode_of(letter);
    }
    const int files = argc - next_arg;
    if (files == 1)
        return run_in_place(argv[next_arg], mode);
    if (files != 2) {
        print_usage();
        return 1;
    }
    return convert_file(argv[next_arg], argv[next_arg + 1], mode) ? 0 : 1;
}
