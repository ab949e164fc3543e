#include "report.h"

#include "streams.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

// The lines held: room for a few failure lines and verbose blocks with long paths. A
// line that does not fit is printed at once, in its turn after those held. Each thread
// holds its own, its room allocated at its first hold (none where memory is short: its
// lines are printed at once).
constexpr size_t held_room = 64 * 1024;
static thread_local char *held;
static thread_local size_t held_len;
// How many holds of this thread are in force; its lines are held while any is.
static thread_local int holds;

// Forgets the held lines and writes them to standard error: forgotten first, so that an
// interruption while the write waits does not print them again.
static void write_held() {
    const size_t n = held_len;
    held_len = 0;
    write_standard_error(held, n);
}

// Prints text, n bytes, or holds it.
static void print_or_hold(const char *text, size_t n) {
    if (holds > 0 && held && n <= held_room - held_len) {
        memcpy(held + held_len, text, n);
        held_len += n;
        return;
    }
    if (holds > 0) {
        const int err = errno;
        write_held();
        errno = err;
    }
    write_standard_error(text, n);
}

void report_text(const char *format, ...) {
    // Room for the longest verbose block: two paths as long as a path can be.
    char line[3 * 4096 + 256];
    va_list args;
    va_start(args, format);
    const int n = vsnprintf(line, sizeof line, format, args);
    va_end(args);
    if (n < 0)
        return;
    if (static_cast<size_t>(n) < sizeof line) {
        print_or_hold(line, static_cast<size_t>(n));
        return;
    }
    // Longer than any line of the program's own (names near Windows' limit of 32767
    // characters): printed at once, in its turn, formatted in storage of its own so that
    // it reaches standard error as every other line does; as it is where there is none.
    if (holds > 0)
        write_held();
    char *longer = static_cast<char *>(malloc(static_cast<size_t>(n) + 1));
    va_start(args, format);
    if (longer)
        vsnprintf(longer, static_cast<size_t>(n) + 1, format, args);
    else
        vfprintf(stderr, format, args);
    va_end(args);
    if (longer)
        write_standard_error(longer, static_cast<size_t>(n));
    free(longer);
}

void report(const char *path, const char *reason) {
    report_text("%s: %s\n", path, reason);
}

// As perror prints it: with an empty path, the text alone.
static void report_reason(const char *path, const char *reason) {
    if (path && *path)
        report_text("%s: %s\n", path, reason);
    else
        report_text("%s\n", reason);
}

void report_errno(const char *path) {
    report_reason(path, reason_for(refusal::none, errno));
}

void report_error(const char *path, int err) {
    errno = err;
    report_errno(path);
}

void report_failure(const char *path, refusal why) {
    report_reason(path, reason_for(why, errno));
}

void report_errno_after(const char *path, const char *what) {
    report_error_after(path, what, errno);
}

void report_error_after(const char *path, const char *what, int err) {
    report_text("%s: %s: %s\n", path, what, reason_for(refusal::none, err));
}

void report_failure_after(const char *path, const char *what, refusal why) {
    report_text("%s: %s: %s\n", path, what, reason_for(why, errno));
}

void hold_reports() {
    if (!held)
        held = static_cast<char *>(malloc(held_room));
    holds++;
}

void release_reports() {
    if (holds > 0 && --holds == 0)
        write_held();
}

void print_held_reports() {
    // In a run being ended, which must not wait on a full pipe with every signal held.
    const size_t n = held_len;
    held_len = 0;
    write_standard_error_without_waiting(held, n);
}
