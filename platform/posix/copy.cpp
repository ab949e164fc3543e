// The copy that keeps holes, for the backup and for writing the converted text back.
#include "interrupted.h"
#include "platform/copy_buffer.h"
#include "platform/files.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

// Writes all n bytes of buf at offset at of out, setting *wrote once a byte is written.
// Returns 0, or -1 with errno set.
static int pwrite_all(int out, const char *buf, size_t n, off_t at, bool *wrote) {
    int interrupted = 0;
    for (size_t done = 0; done < n;) {
        const ssize_t put = pwrite(out, buf + done, n - done, at + static_cast<off_t>(done));
        if (put < 0 && call_again(&interrupted))
            continue;
        if (put <= 0) {
            if (put == 0)
                errno = ENOSPC;
            return -1;
        }
        *wrote = true;
        interrupted = 0;
        done += static_cast<size_t>(put);
    }
    return 0;
}

// Every copy is flushed by its caller next: the disk starts writing each piece as soon as
// it is copied, so that the flush finds little left to wait for.
constexpr off_t writeback_piece = 8 << 20;

// Copies [from, to) of in over the same bytes of out: by the kernel while it can, then
// through a buffer, so that a failure is told apart as a read or a write. In ending
// before to is a failure of its own.
static copy_failure copy_range(int in, int out, off_t from, off_t to, bool *wrote) {
    off_t in_at = from, out_at = from;
    int interrupted = 0;
    while (in_at < to) {
        const off_t piece = std::min<off_t>(to - in_at, writeback_piece);
        const off_t piece_at = out_at;
        const ssize_t put =
            copy_file_range(in, &in_at, out, &out_at, static_cast<size_t>(piece), 0);
        if (put > 0) {
            *wrote = true;
            interrupted = 0;
            sync_file_range(out, piece_at, put, SYNC_FILE_RANGE_WRITE);
        }
        if (put <= 0 && !(put < 0 && call_again(&interrupted)))
            break;
    }
    // For the copies the kernel cannot make.
    char fallback[copy_fallback_room];
    size_t room;
    char *buf = in_at < to ? copy_buffer(fallback, &room) : nullptr;
    while (in_at < to) {
        const size_t want = static_cast<size_t>(std::min<off_t>(to - in_at, room));
        ssize_t got;
        interrupted = 0;
        do {
            got = pread(in, buf, want, in_at);
        } while (got < 0 && call_again(&interrupted));
        if (got <= 0)
            return got == 0 ? copy_failure::ended_early : copy_failure::reading;
        if (pwrite_all(out, buf, static_cast<size_t>(got), in_at, wrote) != 0)
            return copy_failure::writing;
        sync_file_range(out, in_at, got, SYNC_FILE_RANGE_WRITE);
        in_at += got;
    }
    return copy_failure::none;
}

// Makes [from, to) of out read as zeros, as a hole where the file system can punch one.
static int clear_range(int out, off_t from, off_t to, bool *wrote) {
    if (fallocate(out, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, from, to - from) == 0) {
        *wrote = true;
        return 0;
    }
    if (errno != EOPNOTSUPP && errno != ENOSYS)
        return -1;
    static const char zeros[64 * 1024] = {};
    for (off_t at = from; at < to; at += sizeof zeros) {
        const size_t n = static_cast<size_t>(std::min<off_t>(to - at, sizeof zeros));
        if (pwrite_all(out, zeros, n, at, wrote) != 0)
            return -1;
    }
    return 0;
}

// Makes out at least size bytes long (a hole of in at its end has no data to copy), and
// gives its length then in *length.
static copy_failure grow_to(int out, off_t size, bool *wrote, int64_t *length) {
    struct stat st;
    if (fstat(out, &st) != 0)
        return copy_failure::writing;
    *length = st.st_size;
    if (st.st_size >= size)
        return copy_failure::none;
    if (ftruncate(out, size) != 0)
        return copy_failure::writing;
    *wrote = true;
    *length = size;
    return copy_failure::none;
}

// True when in, with no data from some offset below size on, is shorter than size: cut
// meanwhile, rather than ending in a hole.
static bool ends_before(int in, off_t size) {
    struct stat st;
    return fstat(in, &st) == 0 && st.st_size < size;
}

copy_failure copy_keeping_holes(int in, int out, int64_t size, bool punch, bool *wrote,
                                int64_t *out_length) {
    *wrote = false;
    for (off_t at = 0; at < size;) {
        off_t data = lseek(in, at, SEEK_DATA);
        if (data < 0 && errno != ENXIO)
            return copy_failure::reading;
        data = data < 0 ? size : std::min<off_t>(data, size);
        if (data == size && ends_before(in, size))
            return copy_failure::ended_early;
        if (data > at && punch && clear_range(out, at, data, wrote) != 0)
            return copy_failure::writing;
        if (data == size)
            break;
        off_t hole = lseek(in, data, SEEK_HOLE);
        // ENXIO: data is past in's end by now.
        if (hole < 0)
            return errno == ENXIO ? copy_failure::ended_early : copy_failure::reading;
        hole = std::min<off_t>(hole, size);
        if (const copy_failure failed = copy_range(in, out, data, hole, wrote);
            failed != copy_failure::none)
            return failed;
        at = hole;
    }
    int64_t length;
    const copy_failure failed = grow_to(out, size, wrote, &length);
    if (failed == copy_failure::none && out_length)
        *out_length = length;
    return failed;
}
