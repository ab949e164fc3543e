#include "io.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sched.h>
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

// Writes all n bytes of buf at offset at of out. Returns 0, or -1 with errno set.
static int pwrite_all(int out, const char *buf, size_t n, off_t at) {
    for (size_t done = 0; done < n;) {
        const ssize_t put = pwrite(out, buf + done, n - done, at + static_cast<off_t>(done));
        if (put < 0 && errno == EINTR)
            continue;
        if (put <= 0) {
            if (put == 0)
                errno = ENOSPC;
            return -1;
        }
        done += static_cast<size_t>(put);
    }
    return 0;
}

// The buffer of copies the kernel cannot make: a megabyte, since on a disk file system
// larger writes cost less per byte, allocated at the first such copy; 64 KiB on the
// stack when memory is short.
static char *copy_buffer(char *fallback, size_t *room) {
    static char *big;
    if (!big)
        big = static_cast<char *>(malloc(1 << 20));
    *room = big ? 1 << 20 : 64 * 1024;
    return big ? big : fallback;
}

// Every copy is flushed by its caller next: the disk starts writing each piece as soon as
// it is copied, so that the flush finds little left to wait for.
constexpr off_t writeback_piece = 8 << 20;

// Copies [from, to) of in over the same bytes of out: by the kernel while it can, then
// through a buffer, so that a failure is told apart as a read or a write.
static int copy_range(int in, int out, off_t from, off_t to, bool *read_failed) {
    off_t in_at = from, out_at = from;
    while (in_at < to) {
        const off_t piece = std::min<off_t>(to - in_at, writeback_piece);
        const off_t piece_at = out_at;
        const ssize_t put =
            copy_file_range(in, &in_at, out, &out_at, static_cast<size_t>(piece), 0);
        if (put > 0)
            sync_file_range(out, piece_at, put, SYNC_FILE_RANGE_WRITE);
        if (put <= 0 && !(put < 0 && errno == EINTR))
            break;
    }
    char fallback[64 * 1024];
    size_t room;
    char *buf = in_at < to ? copy_buffer(fallback, &room) : nullptr;
    while (in_at < to) {
        const size_t want = static_cast<size_t>(std::min<off_t>(to - in_at, room));
        ssize_t got;
        do {
            got = pread(in, buf, want, in_at);
        } while (got < 0 && errno == EINTR);
        if (got <= 0) {
            *read_failed = true;
            // A source that ends early leaves the rest to the caller's final length.
            return got == 0 ? 0 : -1;
        }
        if (pwrite_all(out, buf, static_cast<size_t>(got), in_at) != 0) {
            *read_failed = false;
            return -1;
        }
        sync_file_range(out, in_at, got, SYNC_FILE_RANGE_WRITE);
        in_at += got;
    }
    return 0;
}

// Makes [from, to) of out read as zeros, as a hole where the file system can punch one.
static int clear_range(int out, off_t from, off_t to) {
    if (fallocate(out, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, from, to - from) == 0)
        return 0;
    if (errno != EOPNOTSUPP && errno != ENOSYS)
        return -1;
    static const char zeros[64 * 1024] = {};
    for (off_t at = from; at < to; at += sizeof zeros) {
        const size_t n = static_cast<size_t>(std::min<off_t>(to - at, sizeof zeros));
        if (pwrite_all(out, zeros, n, at) != 0)
            return -1;
    }
    return 0;
}

int copy_keeping_holes(int in, int out, off_t size, bool punch, bool *read_failed) {
    for (off_t at = 0; at < size;) {
        off_t data = lseek(in, at, SEEK_DATA);
        if (data < 0 && errno != ENXIO) {
            *read_failed = true;
            return -1;
        }
        data = data < 0 ? size : std::min(data, size);
        if (data > at && punch && clear_range(out, at, data) != 0) {
            *read_failed = false;
            return -1;
        }
        if (data == size)
            break;
        off_t hole = lseek(in, data, SEEK_HOLE);
        if (hole < 0) {
            *read_failed = true;
            return -1;
        }
        hole = std::min(hole, size);
        if (copy_range(in, out, data, hole, read_failed) != 0)
            return -1;
        at = hole;
    }
    if (ftruncate(out, size) != 0) {
        *read_failed = false;
        return -1;
    }
    return 0;
}

void report(const char *path, const char *reason) {
    fprintf(stderr, "%s: %s\n", path, reason);
}

void report_errno(const char *path) {
    perror(path);
}

char *joined(const char *head, size_t n, const char *tail) {
    const size_t tail_len = strlen(tail);
    char *s = static_cast<char *>(malloc(n + tail_len + 1));
    if (!s) {
        static const char message[] = "nivrel: Cannot allocate memory\n";
        write_all(2, message, sizeof message - 1);
        _exit(1);
    }
    memcpy(s, head, n);
    memcpy(s + n, tail, tail_len + 1);
    return s;
}

int usable_cpus() {
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof set, &set) != 0)
        return 1;
    const int count = CPU_COUNT(&set);
    return count > 0 ? count : 1;
}
