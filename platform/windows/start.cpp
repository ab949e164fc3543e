// The program's start on Windows: the command line in UTF-16, as the system keeps it, so
// that every name the user can type reaches the program; it is handed on in UTF-8, which
// every name given to the system is turned back from. wmain rather than the manifest that
// makes the ANSI code page UTF-8: that needs Windows 10 1903 or later, and wine 8 does not
// apply it, while the UTF-16 command line is there on every version.
#include "platform/start.h"

#include "native.h"

#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <io.h>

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
    // Standard input and output binary, since every byte of a converted text must pass as
    // it is (in text mode each LF written becomes CR LF); standard error stays text, so
    // that each line of a message ends in CR LF. A stream closed at the start is opened
    // on NUL, binary, by open_standard_descriptors.
    _setmode(0, _O_BINARY);
    _setmode(1, _O_BINARY);
    return program_main(argc, argv);
}
