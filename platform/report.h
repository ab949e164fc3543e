// The one form of every failure line: "path: reason" on standard error; and the verbose
// reports, printed the same way.
#pragma once

// Prints "path: reason".
void report(const char *path, const char *reason);

// Prints path and the system's text for the current error (errno), as perror does.
void report_errno(const char *path);

// Prints path and the system's text for err, a value of <cerrno>.
void report_error(const char *path, int err);

// Prints "path: what: " and the system's text for the current error.
void report_errno_after(const char *path, const char *what);

// Prints text formatted as printf does.
void report_text(const char *format, ...) __attribute__((format(printf, 1, 2)));

// From hold_reports until release_reports, every line printed here is kept instead, and
// then printed in the order it came, so that standard error (a full pipe, a stopped
// terminal) can never block the run while it holds its interruptions. Not nested.
void hold_reports();
void release_reports();

// Prints what standard error takes at once of the lines held so far, for a run ended by
// an interruption meanwhile. Async-signal-safe.
void print_held_reports();
