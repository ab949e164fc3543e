/*
 * Lists the conversions from mode_descriptions, the table the option letters also come from; only
 * -v is written out by hand.
 */
#include "usage.h"

#include "kernels/modes.h"

#include <cstdio>

#ifndef NIVREL_VERSION
#error "NIVREL_VERSION must be defined by the build"
#endif

const char *const nivrel_version = NIVREL_VERSION;

void print_usage() {
    fprintf(stderr, "Nivrel Version %s\n", nivrel_version);
    fprintf(stderr, "  Usage: nivrel [options] <source file> [<target file>]\n");
    fprintf(stderr, "  Options:\n");
    // MODE_COPY is skipped, being what runs when no letter is given.
    for (int mode = MODE_COPY + 1; mode < MODE_COUNT; mode++) {
        const mode_description &m = mode_descriptions[mode];
        fprintf(stderr, "    -%c %s%s\n", m.letter, m.text, m.usage_note);
    }
    fprintf(stderr, "    -v Increase verbosity\n");
}
