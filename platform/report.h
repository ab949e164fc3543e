// The one form of every failure line: "path: reason" on standard error.
#pragma once

// Prints "path: reason".
void report(const char *path, const char *reason);

// Prints path and the system's text for the current error (errno), as perror does.
void report_errno(const char *path);

// Prints path and the system's text for err, a value of <cerrno>.
void report_error(const char *path, int err);

// Prints "path: what: " and the system's text for the current error.
void report_errno_after(const char *path, const char *what);
