#include "report.h"

#include "streams.h"

#include <atomic>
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
struct held_lines {
    char *text;
    size_t len;
    int holds; // how many holds are in force: lines are held while any is
};

// Those of the first thread to hold lines (nivrel's only one), which a run ended by an
// interruption prints: on Windows it is handled on a thread of the system's, which sees
// no other thread's own storage, so these are the process's; those of any later thread
// are its own. own is null in a thread that never held any.
static held_lines first;
// An int, not a bool: a byte's compare-and-swap needs libatomic on some targets (riscv64).
static std::atomic<int> first_taken{0};
static thread_local held_lines later;
static thread_local held_lines *own;

// Forgets the held lines and writes them to standard error: forgotten first, so that an
// interruption while the write waits does not print them again.
static void write_held() {
    const size_t n = own->len;
    own->len = 0;
    write_standard_error(own->text, n);
}

// Prints text, n bytes, or holds it.
static void print_or_hold(const char *text, size_t n) {
    const bool holding = own && own->holds > 0;
    if (holding && own->text && n <= held_room - own->len) {
        memcpy(own->text + own->len, text, n);
        own->len += n;
        return;
    }
    if (holding) {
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
    if (own && own->holds > 0)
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
    if (!own) {
        int taken = 0;
        own = first_taken.compare_exchange_strong(taken, 1) ? &first : &later;
    }
    if (!own->text)
        own->text = static_cast<char *>(malloc(held_room));
    own->holds++;
}

void release_reports() {
    if (own && own->holds > 0 && --own->holds == 0)
        write_held();
}

void print_held_reports() {
    // In a run being ended, which must not wait on a full pipe with every signal held.
    const size_t n = first.len;
    first.len = 0;
    write_standard_error_without_waiting(first.text, n);
}
