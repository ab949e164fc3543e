#include "usage.h"

#include <cstdio>

#ifndef NIVREL_VERSION
#error "NIVREL_VERSION must be defined by the build"
#endif

const char *const nivrel_version = NIVREL_VERSION;

void print_usage() {
    fprintf(stderr, "Nivrel Version %s\n", nivrel_version);
    fprintf(stderr, "  Usage: nivrel [options] <source file> [<target file>]\n");
    fprintf(stderr, "  Options:\n");
    fprintf(stderr, "    -a Append LF character after each CR character (mac2dos)\n");
    fprintf(stderr, "    -A Prepend CR character before each LF character (unix2dos)\n");
    fprintf(stderr, "    -k Kill all CR characters (dos2unix)\n");
    fprintf(stderr, "    -K Kill all LF characters (dos2mac)\n");
    fprintf(stderr, "    -r Replace each CR characters by LF character (mac2unix)\n");
    fprintf(stderr, "    -R Replace each LF characters by CR character (unix2mac)\n");
    fprintf(stderr, "    -u 'Undouble' CR characters\n");
    fprintf(stderr, "    -U 'Undouble' LF characters\n");
    fprintf(stderr, "    -v Increase verbosity\n");
}
