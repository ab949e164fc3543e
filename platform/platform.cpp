/*
 * Wraps the Linux calls for moving data between descriptors, recognising files, creating temporary
 * ones and ending on a signal. Strings are built by joined, which ends the process when memory
 * runs out, so its callers test for no null and own what they get. create_new_file turns a name
 * that temp_name found free into a file; take_attributes can then set its mode and owner, and
 * sync_directory_of make its name durable. The state kept here between calls is the interrupt
 * action, which on_interrupt stores for the signal handler.
 */
#include "platform.h"

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sched.h>
#include <sys/file.h>
#include <unistd.h>

ssize_t read_some(int fd, void *buf, size_t n) {
    ssize_t got;
    do {
        got = read(fd, buf, n);
    } while (got < 0 && errno == EINTR);
    return got;
}

int write_all(int fd, const void *buf, size_t n) {
    const char *p = static_cast<const char *>(buf);
    while (n > 0) {
        ssize_t put = write(fd, p, n);
        if (put < 0 && errno == EINTR)
            continue;
        if (put < 0)
            return -1;
        if (put == 0) {
            // A regular file takes nothing only when its file system is full.
            errno = ENOSPC;
            return -1;
        }
        // After a short write, say 3000 of 8192 bytes, the next round offers the remaining 5192
        // from where the kernel stopped.
        p += put;
        n -= static_cast<size_t>(put);
    }
    return 0;
}

int close_written(int fd) {
    return close(fd) == 0 || errno == EINTR ? 0 : -1;
}

bool kernel_copy(int in, int out) {
    bool copied_any = false;
    for (;;) {
        // Null offsets make the kernel use and advance the descriptors' own positions, which is
        // what lets a caller carry on with read and write after false. Each call asks for at most
        // 1 GiB, so a larger file takes several rounds.
        ssize_t put = copy_file_range(in, nullptr, out, nullptr, size_t{1} << 30, 0);
        if (put > 0) {
            copied_any = true;
            continue;
        }
        if (put < 0 && errno == EINTR)
            continue;
        // Some pseudo-files report nothing to copy_file_range that read still
        // returns, so an end met before the first byte is left to read to confirm.
        return put == 0 && copied_any;
    }
}

bool same_regular_file(const struct stat &a, const struct stat &b) {
    return S_ISREG(a.st_mode) && S_ISREG(b.st_mode) && a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Mode 0444 gives 0644 and 04755 gives 0755. A source that is no regular file, such as a pipe, has
// no meaningful bits to pass on and gives 0666.
mode_t copy_mode(const struct stat &st) {
    if (!S_ISREG(st.st_mode))
        return 0666;
    return (st.st_mode & 0777) | 0600;
}

char *joined(const char *head, size_t n, const char *tail) {
    const size_t tail_len = strlen(tail);
    char *s = static_cast<char *>(malloc(n + tail_len + 1));
    if (!s) {
        static const char message[] = "nivrel: out of memory\n";
        // Written straight to the descriptor, since stdio might itself need memory; the length
        // leaves out the terminating NUL.
        write_all(2, message, sizeof message - 1);
        _exit(1);
    }
    memcpy(s, head, n);
    memcpy(s + n, tail, tail_len + 1);
    return s;
}

static bool exists(const char *path) {
    struct stat st;
    return path[0] != '\0' && stat(path, &st) == 0;
}

static char *copy_of(const char *s) {
    return joined(s, strlen(s), "");
}

// value with its double quotes removed, in new storage.
static char *without_quotes(const char *value) {
    // Removing quotes can only shorten the text, so a copy of value has room enough for the
    // result.
    char *s = copy_of(value);
    char *to = s;
    for (const char *p = value; *p; p++)
        if (*p != '"')
            *to++ = *p;
    *to = '\0';
    return s;
}

char *temp_dir() {
    if (const char *tmp = getenv("TMP")) {
        if (exists(tmp))
            return copy_of(tmp);
        char *unquoted = without_quotes(tmp);
        // Without quotes in TMP the two strings are equal, and the lookup that just failed is not
        // repeated.
        if (strcmp(unquoted, tmp) != 0 && exists(unquoted))
            return unquoted;
        free(unquoted);
    }
    if (const char *tmpdir = getenv("TMPDIR"); tmpdir && exists(tmpdir))
        return copy_of(tmpdir);
    return copy_of("/tmp");
}

int temp_name(const char *dir, const char *prefix, char **name) {
    // Each process starts numbering at a place of its own, so that runs started
    // together in one directory do not all reach for the same names.
    const unsigned long first = static_cast<unsigned long>(getpid()) * 100;
    // Process 1234 tries 123400 up to 156166, then gives up with EEXIST.
    const unsigned long tries = 32767;
    const size_t dir_len = strlen(dir);
    char *slashed = joined(dir, dir_len, dir_len > 0 && dir[dir_len - 1] == '/' ? "" : "/");
    char *base = joined(slashed, strlen(slashed), prefix);
    free(slashed);
    int result = -1;
    errno = EEXIST;
    for (unsigned long n = first; n < first + tries; n++) {
        char number[24];
        snprintf(number, sizeof number, "%lu", n);
        char *candidate = joined(base, strlen(base), number);
        struct stat st;
        // lstat does not follow links, so a dangling symbolic link counts as a taken name. ENOENT
        // is the one answer that means free; other errors end the search and reach the caller.
        if (lstat(candidate, &st) == 0) {
            free(candidate);
            errno = EEXIST;
            continue;
        }
        if (errno == ENOENT) {
            *name = candidate;
            result = 0;
        } else {
            free(candidate);
        }
        break;
    }
    // The errno that explains the result is kept across free.
    const int err = errno;
    free(base);
    errno = err;
    return result;
}

static const int interrupting_signals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
static void (*interrupt_action)();

static void interrupting_set(sigset_t *set) {
    sigemptyset(set);
    for (int sig : interrupting_signals)
        sigaddset(set, sig);
}

static void on_interrupting_signal(int sig) {
    interrupt_action();
    // The signal is blocked while its handler runs, so the raise below stays pending until the
    // return; the default action must be in place by then.
    signal(sig, SIG_DFL);
    // Delivered with the default action as soon as this handler returns.
    raise(sig);
}

void on_interrupt(void (*action)()) {
    // Stored before any handler is installed, because a signal may arrive right after the first
    // sigaction.
    interrupt_action = action;
    struct sigaction sa = {};
    sa.sa_handler = on_interrupting_signal;
    // All four signals are blocked during the handler, so a second one cannot start action again
    // while it is running.
    interrupting_set(&sa.sa_mask);
    for (int sig : interrupting_signals) {
        // A signal the caller chose to ignore (nohup, a background job) stays ignored.
        struct sigaction old;
        if (sigaction(sig, nullptr, &old) == 0 && old.sa_handler == SIG_IGN)
            continue;
        sigaction(sig, &sa, nullptr);
    }
}

void hold_interrupts() {
    sigset_t set;
    interrupting_set(&set);
    sigprocmask(SIG_BLOCK, &set, nullptr);
}

void release_interrupts() {
    sigset_t set;
    interrupting_set(&set);
    // Unblocks the four signals whatever the mask was before the hold, which is why an inner pair
    // would end an outer hold early.
    sigprocmask(SIG_UNBLOCK, &set, nullptr);
}

int usable_cpus() {
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof set, &set) != 0)
        return 1;
    const int count = CPU_COUNT(&set);
    return count > 0 ? count : 1;
}

void open_standard_descriptors() {
    // Going upwards matters: by the time fd is examined every lower descriptor is open, so a
    // closed fd is the lowest free one. With only 1 closed, open returns 1.
    for (int fd = 0; fd <= 2; fd++) {
        if (fcntl(fd, F_GETFD) != -1 || errno != EBADF)
            continue;
        // open takes the lowest free descriptor, which is fd itself.
        if (open("/dev/null", O_RDWR) != fd)
            _exit(1);
    }
}

int standard_stream(const char *path) {
    static const char *const names[] = {"/dev/stdin", "/dev/stdout", "/dev/stderr"};
    for (int fd = 0; fd <= 2; fd++)
        if (strcmp(path, names[fd]) == 0)
            return fd;
    const char *digits = path + strlen("/dev/fd/");
    if (strncmp(path, "/dev/fd/", strlen("/dev/fd/")) != 0 || *digits == '\0')
        return -1;
    long fd = 0;
    for (const char *p = digits; *p; p++) {
        // Bounding fd before the multiplication keeps a long run of digits from overflowing. With
        // a 64-bit long, 2147483648 still gets through here and is refused by the last comparison.
        if (*p < '0' || *p > '9' || fd > INT_MAX / 10)
            return -1;
        fd = fd * 10 + (*p - '0');
    }
    return fd <= INT_MAX ? static_cast<int>(fd) : -1;
}

static bool same_time(const struct timespec &a, const struct timespec &b) {
    return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

bool file_changed(const struct stat &then, const struct stat &now) {
    // The change time is compared too, since a writer can put the modification time back but a
    // change of status still moves this one.
    return then.st_dev != now.st_dev || then.st_ino != now.st_ino || then.st_size != now.st_size ||
           !same_time(then.st_mtim, now.st_mtim) || !same_time(then.st_ctim, now.st_ctim);
}

int lock_exclusive(int fd) {
    int result;
    do {
        // The lock belongs to the open file, not the process: it lasts until every descriptor
        // duplicated from fd is closed or one of them unlocks it.
        result = flock(fd, LOCK_EX | LOCK_NB);
    } while (result != 0 && errno == EINTR);
    return result;
}

char *directory_of(const char *path) {
    const char *slash = strrchr(path, '/');
    if (!slash)
        return joined(".", 1, "");
    // A slash in first place is kept, so "/a" gives "/", while "a/b" gives "a".
    return joined(path, slash == path ? 1 : slash - path, "");
}

int create_new_file(const char *dir, const char *prefix, char **name) {
    for (;;) {
        char *candidate;
        if (temp_name(dir, prefix, &candidate) != 0)
            return -1;
        // O_EXCL makes creation fail if anything, even a symbolic link, has appeared under the
        // name since temp_name looked.
        int fd = open(candidate, O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd >= 0) {
            *name = candidate;
            return fd;
        }
        free(candidate);
        // Taken between the look and the open: look again.
        if (errno != EEXIST)
            return -1;
    }
}

int take_attributes(int fd, const struct stat &of) {
    if (geteuid() == 0 && fchown(fd, of.st_uid, of.st_gid) != 0)
        return -1;
    // fchmod is not subject to the umask, so the file gets exactly the bits of copy_mode.
    return fchmod(fd, copy_mode(of));
}

int sync_directory_of(const char *path) {
    char *name = directory_of(path);
    int dir = open(name, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    free(name);
    if (dir < 0)
        return -1;
    // A file system that cannot flush a directory keeps nothing there to flush.
    const int result = fsync(dir) == 0 || errno == EINVAL ? 0 : -1;
    // close may overwrite the errno of a failed fsync, which the caller is to see.
    const int err = errno;
    close(dir);
    errno = err;
    return result;
}
