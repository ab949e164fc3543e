#include "platform/files.h"

#include "follow.h"
#include "native.h"
#include "platform/access.h"
#include "platform/steps.h"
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
int duplicate_stream(int stream) {
    return fcntl(stream, F_DUPFD_CLOEXEC, 3);
}

// Links are followed by the rule of follow.h.
int open_named_source(const char *path, refusal *why) {
    const int dir = open_parent_path(path, why);
    if (dir < 0)
        return -1;
    const int fd = open_following(dir, base_name(path), O_RDONLY, 0, why);
    close_keeping_errno(dir);
    return fd;
}

const int directory_source_error = EISDIR;

void expect_sequential_reads(int fd) {
    posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
}

// A path ending in "/" names a directory, which cannot be opened for writing: EISDIR,
// once the directory its last component lies in is found, as open itself has it.
// Returns -1 with *why or errno set, as open_parent_path sets them.
static int refuse_directory_name(const char *path, size_t len, refusal *why) {
    while (len > 1 && path[len - 1] == '/')
        len--;
    char *name = joined(path, len, "");
    const int dir = open_parent_path(name, why);
    free(name);
    if (dir >= 0)
        fail_closing(dir, EISDIR);
    return -1;
}

// Links are followed by the rule of follow.h.
int open_named_destination(const char *path, const file_status &source, refusal *why) {
    const size_t len = strlen(path);
    if (len > 0 && path[len - 1] == '/')
        return refuse_directory_name(path, len, why);
    const int dir = open_parent_path(path, why);
    if (dir < 0)
        return -1;
    const int fd = open_following(dir, base_name(path), O_WRONLY | O_CREAT, copy_mode(source), why);
    close_keeping_errno(dir);
    return fd;
}

int open_in(const directory &dir, const char *name, open_for access, file_status *st,
            refusal *why) {
    const int flags = access == open_for::reading ? O_RDONLY : O_WRONLY;
    const int fd = open_following(dir.fd, name, flags | O_NONBLOCK | O_NOCTTY, 0, why);
    if (fd < 0)
        return -1;
    if (status_of(fd, st) != 0)
        return fail_closing(fd, errno);
    if (is_regular(*st))
        fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return fd;
}

lock_result lock_exclusive(int fd) {
    if (retried([&] { return flock(fd, LOCK_EX | LOCK_NB); }) == 0)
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
    return retried([&] { return read(fd, buf, n); });
}

int rewind_file(int fd) {
    return lseek(fd, 0, SEEK_SET) == 0 ? 0 : -1;
}

long write_some(int fd, const void *buf, size_t n) {
    return retried([&] { return write(fd, buf, n); });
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

// The steps of the copy that keeps holes (platform/copy.cpp).

int64_t seek_data(int fd, int64_t from) {
    return lseek(fd, from, SEEK_DATA);
}

int64_t seek_hole(int fd, int64_t from) {
    return lseek(fd, from, SEEK_HOLE);
}

int punch_hole(int fd, int64_t from, int64_t length) {
    if (fallocate(fd, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, from, length) == 0)
        return 0;
    if (errno == ENOSYS)
        errno = ENOTSUP;
    return -1;
}

long copy_by_kernel(int in, int64_t *in_at, int out, int64_t *out_at, size_t n) {
    off_t in_off = *in_at, out_off = *out_at;
    const ssize_t put = retried([&] { return copy_file_range(in, &in_off, out, &out_off, n, 0); });
    *in_at = in_off;
    *out_at = out_off;
    return put;
}

long read_at(int fd, void *buf, size_t n, int64_t at) {
    return retried([&] { return pread(fd, buf, n, at); });
}

long write_at(int fd, const void *buf, size_t n, int64_t at) {
    return retried([&] { return pwrite(fd, buf, n, at); });
}

const bool failed_writes_may_write = false;

void start_writeback(int fd, int64_t at, int64_t n) {
    sync_file_range(fd, at, n, SYNC_FILE_RANGE_WRITE);
}
