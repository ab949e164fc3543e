#include "report.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

// The text for err: the program's own, or the system's.
static const char *reason_for(int err) {
    switch (err) {
    case locked_elsewhere:
        return "Locked by another process; try again later";
    case link_of_another_user:
        return "A link owned by another user; not followed";
    default:
        return strerror(err);
    }
}

void report(const char *path, const char *reason) {
    fprintf(stderr, "%s: %s\n", path, reason);
}

void report_errno(const char *path) {
    // As perror prints it: with an empty path, the text alone.
    if (path && *path)
        fprintf(stderr, "%s: %s\n", path, reason_for(errno));
    else
        fprintf(stderr, "%s\n", reason_for(errno));
}

void report_error(const char *path, int err) {
    errno = err;
    report_errno(path);
}

void report_errno_after(const char *path, const char *what) {
    fprintf(stderr, "%s: %s: %s\n", path, what, reason_for(errno));
}
