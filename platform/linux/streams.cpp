#include "platform/streams.h"

#include "follow.h"
#include "native.h"
#include "platform/directory.h"
#include "platform/steps.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

bool descriptor_is_open(int fd) {
    return fcntl(fd, F_GETFD) != -1 || errno != EBADF;
}

// open takes the lowest free descriptor, which is fd itself.
int open_null_device_as(int fd) {
    const int null = open("/dev/null", O_RDWR);
    if (null < 0 || null == fd)
        return null < 0 ? -1 : 0;
    close(null);
    errno = EBADF;
    return -1;
}

// True when st is the status of the directory at path: the same device and inode (a link
// at path's end followed only with flags 0).
static bool is_directory_at(const struct stat &st, const char *path, int flags) {
    struct stat at;
    return fstatat(AT_FDCWD, path, &at, flags) == 0 && S_ISDIR(at.st_mode) &&
           at.st_dev == st.st_dev && at.st_ino == st.st_ino;
}

int descriptor_named(int dir, const char *name) {
    static const char *const names[] = {"stdin", "stdout", "stderr"};
    int named = -1;
    for (int fd = 0; fd <= 2; fd++)
        if (strcmp(name, names[fd]) == 0)
            named = fd;
    const int number = named < 0 ? descriptor_number(name) : -1;
    struct stat st;
    // Only names that could be a stream pay for a look at their directory.
    if ((named < 0 && number < 0) || fstat(dir, &st) != 0)
        return -1;
    if (named >= 0)
        return is_directory_at(st, "/dev", AT_SYMLINK_NOFOLLOW) ? named : -1;
    // This process's descriptor directory, and its thread's, where /dev/fd leads.
    return is_directory_at(st, "/proc/self/fd", 0) || is_directory_at(st, "/proc/thread-self/fd", 0)
               ? number
               : -1;
}

// The stream that path spells, as a path from the root with its "." and ".." taken as
// written: /dev/stdin, /dev/stdout, /dev/stderr, /dev/fd/N, /proc/self/fd/N,
// /proc/thread-self/fd/N or /proc/PID/fd/N for this process. -1 for any other. These are
// the system's own names, and known without following /dev/fd or /proc/self, whose
// owner shows as another user's where a user namespace does not map root.
static int stream_spelled(const char *path) {
    if (*path != '/')
        return -1;
    const char *parts[6];
    size_t lens[6], n = 0;
    for (const char *p = path; *p;) {
        while (*p == '/')
            p++;
        const size_t len = strcspn(p, "/");
        if (len == 2 && strncmp(p, "..", 2) == 0) {
            if (n > 0)
                n--;
        } else if (len > 0 && !(len == 1 && *p == '.')) {
            if (n == 6)
                return -1;
            parts[n] = p;
            lens[n++] = len;
        }
        p += len;
    }
    auto is = [&](size_t i, const char *word) {
        return lens[i] == strlen(word) && strncmp(parts[i], word, lens[i]) == 0;
    };
    char last[16];
    if (n == 0 || lens[n - 1] >= sizeof last)
        return -1;
    memcpy(last, parts[n - 1], lens[n - 1]);
    last[lens[n - 1]] = '\0';
    char pid[16];
    snprintf(pid, sizeof pid, "%d", static_cast<int>(getpid()));
    if (n == 2 && is(0, "dev"))
        return is(1, "stdin") ? 0 : is(1, "stdout") ? 1 : is(1, "stderr") ? 2 : -1;
    if (n == 3 && is(0, "dev") && is(1, "fd"))
        return descriptor_number(last);
    if (n == 4 && is(0, "proc") && (is(1, "self") || is(1, "thread-self") || is(1, pid)) &&
        is(2, "fd"))
        return descriptor_number(last);
    return -1;
}

// The links of the path are followed as open_following follows them, so that a name that
// leads to a stream is the stream, never opened again.
int standard_stream(const char *path) {
    const int spelled = stream_spelled(path);
    if (spelled >= 0)
        return spelled;
    refusal refused; // a link of another user on the way leads to no stream of ours
    const int dir = open_parent_path(path, &refused);
    if (dir < 0)
        return -1;
    const int stream = stream_at_end_of_links(dir, base_name(path));
    close(dir);
    return stream;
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
