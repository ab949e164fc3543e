/*
 * Builds each new string in a single malloc block, copying through the joining function, so both
 * functions end the process when memory runs out.
 */
#include "text.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

char *joined(const char *head, size_t n, const char *tail) {
    const size_t tail_len = strlen(tail);
    char *s = static_cast<char *>(malloc(n + tail_len + 1));
    if (!s) {
        // Unbuffered: standard error needs no memory to print this.
        fputs("nivrel: Cannot allocate memory\n", stderr);
        _Exit(1);
    }
    memcpy(s, head, n);
    // The extra byte brings tail's terminator along; head needs none.
    memcpy(s + n, tail, tail_len + 1);
    return s;
}

char *copy_of(const char *s) {
    return joined(s, strlen(s), "");
}
