// The one form of every failure line: "path: reason" on standard error; and the verbose
// reports, printed the same way.
#pragma once

// The program's own reasons for a failure, carried in errno from where they are met to
// where they are reported, as the system's error numbers are (far above all of them);
// report_errno, report_error and report_errno_after give them their texts.
constexpr int locked_elsewhere = 0x10001;     // "Locked by another process; try again later"
constexpr int link_of_another_user = 0x10002; // "A link owned by another user; not followed"

// Prints "path: reason".
void report(const char *path, const char *reason);

// Prints path and the text for the current error (errno), as perror does.
void report_errno(const char *path);

// Prints path and the text for err, a value of <cerrno> or one of the program's own.
void report_error(const char *path, int err);

// Prints "path: what: " and the text for the current error.
void report_errno_after(const char *path, const char *what);

// Prints "path: what: " and the text for err, as report_error gives it.
void report_error_after(const char *path, const char *what, int err);

// Prints text formatted as printf does.
void report_text(const char *format, ...) __attribute__((format(printf, 1, 2)));

// From hold_reports until release_reports, every line printed here is kept instead, and
// then printed in the order it came, so that standard error (a full pipe, a stopped
// terminal) can never block the run while it holds its interruptions. Not nested. Each
// thread holds its own lines.
void hold_reports();
void release_reports();

// Prints what standard error takes at once of the lines held so far, for a run ended by
// an interruption meanwhile. Async-signal-safe.
void print_held_reports();
