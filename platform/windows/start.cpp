// The program's start on Windows: the command line in UTF-16, as the system keeps it, so
// that every name the user can type reaches the program; it is handed on in UTF-8, which
// every name given to the system is turned back from. wmain rather than the manifest that
// makes the ANSI code page UTF-8: that needs Windows 10 1903 or later, and wine 8 does not
// apply it, while the UTF-16 command line is there on every version.
#include "platform/start.h"

#include "native.h"

#include <cstdio>
#include <cstdlib>

extern "C" int wmain(int argc, wchar_t *wargv[]) {
    char **argv = static_cast<char **>(calloc(static_cast<size_t>(argc) + 1, sizeof(char *)));
    for (int i = 0; argv && i < argc; i++)
        if (!(argv[i] = utf8_of(wargv[i]))) {
            free(argv);
            argv = nullptr;
        }
    if (!argv) {
        fputs("nivrel: Cannot allocate memory\n", stderr);
        return 1;
    }
    return program_main(argc, argv);
}
