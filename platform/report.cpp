#include "report.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

void report(const char *path, const char *reason) {
    fprintf(stderr, "%s: %s\n", path, reason);
}

void report_errno(const char *path) {
    perror(path);
}

void report_error(const char *path, int err) {
    errno = err;
    perror(path);
}

void report_errno_after(const char *path, const char *what) {
    fprintf(stderr, "%s: %s: %s\n", path, what, strerror(errno));
}
