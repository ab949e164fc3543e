// The one form of every failure line: "path: reason" on standard error; and the verbose
// reports, printed the same way.
#pragma once

#include "refusal.h"

// Prints "path: reason".
void report(const char *path, const char *reason);

// Prints path and the text for the current error (errno), as perror does.
void report_errno(const char *path);

// Prints path and the text for err, a value of <cerrno>.
void report_error(const char *path, int err);

// Prints path and why a call failed: the text of its refusal, or, with refusal::none, the
// text for the current error (errno).
void report_failure(const char *path, refusal why);

// Prints "path: what: " and the text for the current error.
void report_errno_after(const char *path, const char *what);

// Prints "path: what: " and the text for err, as report_error gives it.
void report_error_after(const char *path, const char *what, int err);

// Prints "path: what: " and why a call failed, as report_failure gives it.
void report_failure_after(const char *path, const char *what, refusal why);

// Prints text formatted as printf does.
void report_text(const char *format, ...) __attribute__((format(printf, 1, 2)));

// From hold_reports until release_reports, every line printed here is kept instead, and
// then printed in the order it came, so that standard error (a full pipe, a stopped
// terminal) can never block the run while it holds its interruptions. Holds nest, as
// holds of interruptions do: the lines wait for the last release. Each thread holds its
// own lines.
void hold_reports();
void release_reports();

// Prints what standard error takes at once of the lines held so far, for a run ended by
// an interruption meanwhile. Async-signal-safe.
void print_held_reports();
