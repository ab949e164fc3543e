// The one form of every failure line: "path: reason" on standard error.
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
