#include "platform/streams.h"

#include "interrupted.h"
#include "platform/text.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

static bool closed[3];

void open_standard_descriptors() {
    for (int fd = 0; fd <= 2; fd++) {
        if (fcntl(fd, F_GETFD) != -1 || errno != EBADF)
            continue;
        closed[fd] = true;
        // open takes the lowest free descriptor, which is fd itself.
        if (open("/dev/null", O_RDWR) != fd)
            _exit(1);
    }
}

bool closed_at_start(int fd) {
    return fd >= 0 && fd <= 2 && closed[fd];
}

// The number that digits spell, or -1 when they spell none that fits an int.
static int descriptor_number(const char *digits) {
    if (*digits == '\0')
        return -1;
    int n = 0;
    for (const char *p = digits; *p; p++) {
        if (*p < '0' || *p > '9' || n > (INT_MAX - (*p - '0')) / 10)
            return -1;
        n = n * 10 + (*p - '0');
    }
    return n;
}

// True when dir, a resolved path, is this process's descriptor directory: /proc/PID/fd or
// /proc/PID/task/TID/fd, where /dev/fd and /proc/self/fd lead.
static bool is_own_descriptor_dir(const char *dir) {
    char own[64], own_task[96];
    snprintf(own, sizeof own, "/proc/%ld/fd", static_cast<long>(getpid()));
    snprintf(own_task, sizeof own_task, "/proc/%ld/task/%ld/fd", static_cast<long>(getpid()),
             static_cast<long>(gettid()));
    return strcmp(dir, own) == 0 || strcmp(dir, own_task) == 0;
}

int standard_stream(const char *path) {
    static const char *const names[] = {"stdin", "stdout", "stderr"};
    const char *slash = strrchr(path, '/');
    const char *base = slash ? slash + 1 : path;
    int named = -1;
    for (int fd = 0; fd <= 2; fd++)
        if (strcmp(base, names[fd]) == 0)
            named = fd;
    const int number = named < 0 ? descriptor_number(base) : -1;
    if (named < 0 && number < 0)
        return -1;
    // Only names that could be a stream pay for resolving their directory.
    char *dir = slash ? joined(path, slash == path ? 1 : static_cast<size_t>(slash - path), "")
                      : joined(".", 1, "");
    char *real = realpath(dir, nullptr);
    free(dir);
    const bool matches =
        real && (named >= 0 ? strcmp(real, "/dev") == 0 : is_own_descriptor_dir(real));
    free(real);
    return matches ? (named >= 0 ? named : number) : -1;
}

void write_standard_error(const char *text, size_t n) {
    int interrupted = 0;
    for (size_t done = 0; done < n;) {
        const ssize_t put = write(2, text + done, n - done);
        if (put < 0 && call_again(&interrupted))
            continue;
        if (put <= 0)
            return;
        interrupted = 0;
        done += static_cast<size_t>(put);
    }
}

void write_standard_error_without_waiting(const char *text, size_t n) {
    pollfd ready = {2, POLLOUT, 0};
    if (poll(&ready, 1, 0) != 1 || !(ready.revents & POLLOUT))
        return;
    // Room for a write of PIPE_BUF bytes is what a pipe's POLLOUT promises.
    const ssize_t put = write(2, text, n < PIPE_BUF ? n : PIPE_BUF);
    (void)put;
}
