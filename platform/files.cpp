/*
 * Tells files apart, opens and locks them without hanging, finds directories and private names,
 * and reserves or shares disk blocks, straight on Linux system calls. Opening tries a non-blocking
 * open first and falls back to a waiting one only for a leased file. Creating a private file
 * settles races through the exclusive create, with name picking only proposing candidates. Paths
 * are handed back in new storage, and failures mostly as -1 with errno kept across the cleanup.
 */
#include "files.h"

#include "io.h"

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/random.h>
#include <unistd.h>

// Inode numbers repeat across file systems, so the device must match too. Anything but two regular
// files compares false, even a device with itself.
bool same_regular_file(const struct stat &a, const struct stat &b) {
    return S_ISREG(a.st_mode) && S_ISREG(b.st_mode) && a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

static bool same_time(const struct timespec &a, const struct timespec &b) {
    return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

// The change time catches a write whose modification time was set back afterwards, since programs
// cannot set it directly.
bool file_changed(const struct stat &then, const struct stat &now) {
    return then.st_dev != now.st_dev || then.st_ino != now.st_ino || then.st_size != now.st_size ||
           !same_time(then.st_mtim, now.st_mtim) || !same_time(then.st_ctim, now.st_ctim);
}

mode_t copy_mode(const struct stat &st) {
    if (!S_ISREG(st.st_mode))
        return 0666;
    // For example, 04555 gives 0755: the set-id bit goes and the owner gains write.
    return (st.st_mode & 0777) | 0600;
}

// Opens the regular file name in dirfd, leased by another process, waiting for the lease:
// through a handle on the very file, so nothing swapped in meanwhile is opened.
static int open_leased(int dirfd, const char *name, int flags) {
    // O_PATH only takes hold of the file without opening its contents, so the lease does not stop
    // it.
    const int handle = openat(dirfd, name, O_PATH | O_CLOEXEC);
    if (handle < 0)
        return -1;
    struct stat st;
    int fd = -1;
    if (fstat(handle, &st) == 0 && S_ISREG(st.st_mode)) {
        char self[64];
        snprintf(self, sizeof self, "/proc/self/fd/%d", handle);
        // Opens the inode just checked, whatever the name means by now. Without O_NONBLOCK this
        // call sleeps until the lease is given up.
        fd = open(self, flags | O_NOCTTY | O_CLOEXEC);
    } else {
        // Opening something other than a regular file here could block for good, so the caller
        // gets the error of its first attempt.
        errno = EWOULDBLOCK;
    }
    const int err = errno;
    close(handle);
    errno = err;
    return fd;
}

int open_without_waiting(int dirfd, const char *name, int flags, struct stat *st) {
    // O_NONBLOCK keeps a FIFO from waiting for its other end, and turns a lease conflict into
    // EWOULDBLOCK.
    int fd = openat(dirfd, name, flags | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0 && errno == EWOULDBLOCK)
        fd = open_leased(dirfd, name, flags);
    if (fd < 0)
        return -1;
    if (fstat(fd, st) != 0) {
        const int err = errno;
        close(fd);
        errno = err;
        return -1;
    }
    // The flag was needed only for the open; anything but a regular file keeps it.
    if (S_ISREG(st->st_mode))
        fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return fd;
}

// The lock belongs to the open file, so a second open in this same process conflicts as well.
int lock_exclusive(int fd) {
    int result;
    do {
        result = flock(fd, LOCK_EX | LOCK_NB);
    } while (result != 0 && errno == EINTR);
    return result;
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
        // Equal strings mean there were no quotes, and that path has already failed the test.
        if (strcmp(unquoted, tmp) != 0 && exists(unquoted))
            return unquoted;
        free(unquoted);
    }
    if (const char *tmpdir = getenv("TMPDIR"); tmpdir && exists(tmpdir))
        return copy_of(tmpdir);
    return copy_of("/tmp");
}

// A number no one can guess: from the kernel's random source, else from the clock and
// the process, which at least differ from run to run.
static uint64_t random_number() {
    uint64_t n;
    // GRND_NONBLOCK fails instead of waiting when the random source is not ready yet, early in
    // boot.
    if (getrandom(&n, sizeof n, GRND_NONBLOCK) == sizeof n)
        return n;
    struct timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    return (static_cast<uint64_t>(now.tv_nsec) << 32) ^ static_cast<uint64_t>(now.tv_sec) ^
           (static_cast<uint64_t>(getpid()) << 16);
}

void pick_private_name(int dirfd, char *name, size_t prefix_len) {
    for (int tries = 0;; tries++) {
        // Leading digit 1-9: the number has no leading zero.
        const uint64_t n = random_number() % 9000000000000000000u + 1000000000000000000u;
        // The number runs from 1000000000000000000 to 9999999999999999999, 19 digits, which fits
        // both uint64_t and the room.
        snprintf(name + prefix_len, private_name_digits + 1, "%" PRIu64, n);
        struct stat st;
        // Any lookup error ends the search, and the ninth name goes out unchecked;
        // create_private_file's O_EXCL still catches a taken one.
        if (tries == 8 || fstatat(dirfd, name, &st, AT_SYMLINK_NOFOLLOW) != 0)
            return;
    }
}

// The caller's name is tried first, and after a collision the buffer is rewritten, so on success
// it holds the name created.
int create_private_file(int dirfd, char *name, size_t prefix_len) {
    for (int tries = 0;; tries++) {
        const int fd =
            openat(dirfd, name, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        // Taken since it was picked (by chance, or planted): pick again.
        if (fd >= 0 || errno != EEXIST || tries == 100)
            return fd;
        pick_private_name(dirfd, name, prefix_len);
    }
}

// "a/b" gives "a" and "b", "/b" gives "/" and "b", "a/" gives "a" and ".". *base may point into
// path, which must outlive it.
char *split_path(const char *path, const char **base) {
    const char *slash = strrchr(path, '/');
    if (!slash) {
        *base = path;
        return joined(".", 1, "");
    }
    *base = slash[1] != '\0' ? slash + 1 : ".";
    return joined(path, slash == path ? 1 : static_cast<size_t>(slash - path), "");
}

int open_directory(const char *dir) {
    const int fd = open(dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0 || errno != EACCES)
        return fd;
    return open(dir, O_PATH | O_DIRECTORY | O_CLOEXEC);
}

int sync_directory(int dirfd, int file) {
    if (fsync(dirfd) == 0)
        return 0;
    // A file system that cannot flush a directory keeps nothing there to flush.
    if (errno == EINVAL)
        return 0;
    // fsync refuses a descriptor opened with O_PATH, as open_directory's fallback does, with
    // EBADF.
    if (errno == EBADF)
        return syncfs(file);
    return -1;
}

int reserve_space(int fd, off_t length) {
    // fallocate rejects a length of zero, so that case must not reach it.
    if (length == 0 || fallocate(fd, FALLOC_FL_KEEP_SIZE, 0, length) == 0)
        return 0;
    return errno == EOPNOTSUPP || errno == ENOSYS ? 0 : -1;
}

int clone_file(int out, int in) {
    return ioctl(out, FICLONE, in);
}
