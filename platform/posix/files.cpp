#include "platform/files.h"

#include "follow.h"
#include "interrupted.h"
#include "native.h"
#include "platform/access.h"
#include "platform/opening.h"
#include "platform/streams.h"
#include "platform/text.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <unistd.h>

// The new descriptor shares the stream's appending too.
int given_descriptor(int stream) {
    if (closed_at_start(stream)) {
        errno = EBADF;
        return -1;
    }
    return fcntl(stream, F_DUPFD_CLOEXEC, 3);
}

// Opens path, the name of no standard stream, for reading; links are followed by the rule
// of follow.h.
static int open_named_source(const char *path) {
    const int dir = open_parent_path(path);
    if (dir < 0)
        return -1;
    const int fd = open_following(dir, base_name(path), O_RDONLY, 0);
    close_keeping_errno(dir);
    return fd;
}

int open_source(const char *path, file_status *st) {
    const int stream = standard_stream(path);
    const int fd = stream >= 0 ? given_descriptor(stream) : open_named_source(path);
    if (fd < 0)
        return -1;
    if (status_of(fd, st) != 0)
        return fail_closing(fd, errno);
    if (is_directory(*st))
        return fail_closing(fd, EISDIR);
    posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
    return fd;
}

// A path ending in "/" names a directory, which cannot be opened for writing: EISDIR,
// once the directory its last component lies in is found, as open itself has it.
// Returns -1 with errno set.
static int refuse_directory_name(const char *path, size_t len) {
    while (len > 1 && path[len - 1] == '/')
        len--;
    char *name = joined(path, len, "");
    const int dir = open_parent_path(name);
    free(name);
    if (dir >= 0)
        fail_closing(dir, EISDIR);
    return -1;
}

// Links are followed by the rule of follow.h.
int open_named_destination(const char *path, const file_status &source) {
    const size_t len = strlen(path);
    if (len > 0 && path[len - 1] == '/')
        return refuse_directory_name(path, len);
    const int dir = open_parent_path(path);
    if (dir < 0)
        return -1;
    const int fd = open_following(dir, base_name(path), O_WRONLY | O_CREAT, copy_mode(source));
    close_keeping_errno(dir);
    return fd;
}

int open_in(const directory &dir, const char *name, open_for access, file_status *st) {
    const int flags = access == open_for::reading ? O_RDONLY : O_WRONLY;
    const int fd = open_following(dir.fd, name, flags | O_NONBLOCK | O_NOCTTY, 0);
    if (fd < 0)
        return -1;
    if (status_of(fd, st) != 0)
        return fail_closing(fd, errno);
    if (is_regular(*st))
        fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return fd;
}

lock_result lock_exclusive(int fd) {
    int result, interrupted = 0;
    do {
        result = flock(fd, LOCK_EX | LOCK_NB);
    } while (result != 0 && call_again(&interrupted));
    if (result == 0)
        return lock_result::locked;
    // NFS takes flock as a lock of the byte range, which needs a descriptor open for writing.
    return errno == EWOULDBLOCK ? lock_result::held_elsewhere
           : errno == EBADF     ? lock_result::needs_writer
                                : lock_result::failed;
}

void close_file(int fd) {
    close(fd);
}

int close_written(int fd) {
    // An interrupted close is no error: Linux has closed the descriptor anyway.
    return close(fd) == 0 || errno == EINTR ? 0 : -1;
}

long read_some(int fd, void *buf, size_t n) {
    ssize_t got;
    int interrupted = 0;
    do {
        got = read(fd, buf, n);
    } while (got < 0 && call_again(&interrupted));
    return got;
}

int rewind_file(int fd) {
    return lseek(fd, 0, SEEK_SET) == 0 ? 0 : -1;
}

long write_some(int fd, const void *buf, size_t n) {
    ssize_t put;
    int interrupted = 0;
    do {
        put = write(fd, buf, n);
    } while (put < 0 && call_again(&interrupted));
    return put;
}

bool kernel_copy(int in, int out) {
    bool copied_any = false;
    int interrupted = 0;
    for (;;) {
        ssize_t put = copy_file_range(in, nullptr, out, nullptr, size_t{1} << 30, 0);
        if (put > 0) {
            copied_any = true;
            interrupted = 0;
            continue;
        }
        if (put < 0 && call_again(&interrupted))
            continue;
        // Some pseudo-files report nothing to copy_file_range that read still
        // returns, so an end met before the first byte is left to read to confirm.
        return put == 0 && copied_any;
    }
}

int flush_data(int fd) {
    return fdatasync(fd);
}

int flush_file(int fd) {
    return fsync(fd);
}

int set_length(int fd, int64_t length) {
    return ftruncate(fd, length);
}

int reserve_space(int fd, int64_t length) {
    if (length == 0 || fallocate(fd, FALLOC_FL_KEEP_SIZE, 0, length) == 0)
        return 0;
    return errno == EOPNOTSUPP || errno == ENOSYS ? 0 : -1;
}

int clone_file(int out, int in) {
    return ioctl(out, FICLONE, in);
}
