// The copy that keeps holes, for the backup and for writing the converted text back, the
// same on every platform over its steps (steps.h): where the data lies, the kernel's copy,
// reads and writes at an offset, punching a hole.
#include "files.h"
#include "steps.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>

// Whether the copies start writing what they copied to the disk as they go
// (leave_writeback_to_flushes).
static bool starting_writeback = true;

void leave_writeback_to_flushes() {
    starting_writeback = false;
}

// The room of the buffer kept on the stack for when memory is short.
constexpr size_t fallback_room = 64 * 1024;

// The buffer of the copies through memory: a megabyte, since on a disk file system larger
// writes cost less per byte, allocated at the first call and kept; fallback
// (fallback_room bytes) when memory is short; one per thread. Sets *room to its size.
static char *copy_buffer(char *fallback, size_t *room) {
    static thread_local char *big;
    if (!big)
        big = static_cast<char *>(malloc(1 << 20));
    *room = big ? 1 << 20 : fallback_room;
    return big ? big : fallback;
}

// Writes all n bytes of buf at offset at of out. Sets *wrote once a byte is written, or as
// a write is made where one that fails may have written part (failed_writes_may_write).
// Returns 0, or -1 with errno set.
static int write_all_at(int out, const char *buf, size_t n, int64_t at, bool *wrote) {
    for (size_t done = 0; done < n;) {
        if (failed_writes_may_write)
            *wrote = true;
        const long put = write_at(out, buf + done, n - done, at + static_cast<int64_t>(done));
        if (put <= 0) {
            if (put == 0)
                errno = ENOSPC;
            return -1;
        }
        *wrote = true;
        done += static_cast<size_t>(put);
    }
    return 0;
}

// Copies [from, to) of in over the same bytes of out: by the kernel while it can, then
// through a buffer, so that a failure is told apart as a read or a write. In ending
// before to is a failure of its own.
static copy_failure copy_range(int in, int out, int64_t from, int64_t to, bool *wrote) {
    // Pieces of the kernel's copy, each started to the disk as it is copied.
    constexpr int64_t writeback_piece = 8 << 20;
    // A large copy is started to the disk as it goes whatever the caller flushes: left to
    // one flush at its end, 256 MiB took a tenth longer.
    const bool starting = starting_writeback || to - from > writeback_piece;
    int64_t in_at = from, out_at = from;
    while (in_at < to) {
        const int64_t piece_at = out_at;
        const long put = copy_by_kernel(in, &in_at, out, &out_at,
                                        static_cast<size_t>(std::min(to - in_at, writeback_piece)));
        if (put <= 0)
            break;
        *wrote = true;
        if (starting)
            start_writeback(out, piece_at, put);
    }
    char fallback[fallback_room];
    size_t room;
    char *buf = in_at < to ? copy_buffer(fallback, &room) : nullptr;
    while (in_at < to) {
        const size_t want = static_cast<size_t>(std::min<int64_t>(to - in_at, room));
        const long got = read_at(in, buf, want, in_at);
        if (got <= 0)
            return got == 0 ? copy_failure::ended_early : copy_failure::reading;
        if (write_all_at(out, buf, static_cast<size_t>(got), in_at, wrote) != 0)
            return copy_failure::writing;
        if (starting)
            start_writeback(out, in_at, got);
        in_at += got;
    }
    return copy_failure::none;
}

// Makes [from, to) of out read as zeros, as a hole where the file system can punch one.
static int clear_range(int out, int64_t from, int64_t to, bool *wrote) {
    const bool punched = punch_hole(out, from, to - from) == 0;
    // One that failed otherwise than for want of holes may have punched part of the range.
    if (punched || errno != ENOTSUP) {
        *wrote = true;
        return punched ? 0 : -1;
    }
    static const char zeros[64 * 1024] = {};
    for (int64_t at = from; at < to; at += static_cast<int64_t>(sizeof zeros)) {
        const size_t n = static_cast<size_t>(std::min<int64_t>(to - at, sizeof zeros));
        if (write_all_at(out, zeros, n, at, wrote) != 0)
            return -1;
    }
    return 0;
}

// Makes out at least size bytes long (a hole of in at its end has no data to copy), and
// gives its length then in *length. A length that cannot be set is left as it was.
static copy_failure grow_to(int out, int64_t size, bool *wrote, int64_t *length) {
    file_status st;
    if (status_of(out, &st) != 0)
        return copy_failure::writing;
    *length = st.size;
    if (st.size >= size)
        return copy_failure::none;
    if (set_length(out, size) != 0)
        return copy_failure::writing;
    *wrote = true;
    *length = size;
    return copy_failure::none;
}

// True when in, with no data from some offset below size on, is shorter than size: cut
// meanwhile, rather than ending in a hole.
static bool ends_before(int in, int64_t size) {
    file_status st;
    return status_of(in, &st) == 0 && st.size < size;
}

copy_failure copy_keeping_holes(int in, int out, int64_t size, bool punch, bool *wrote,
                                int64_t *out_length) {
    *wrote = false;
    for (int64_t at = 0; at < size;) {
        int64_t data = seek_data(in, at);
        if (data < 0 && errno != ENXIO)
            return copy_failure::reading;
        data = data < 0 ? size : std::min(data, size);
        if (data == size && ends_before(in, size))
            return copy_failure::ended_early;
        if (data > at && punch && clear_range(out, at, data, wrote) != 0)
            return copy_failure::writing;
        if (data == size)
            break;
        int64_t hole = seek_hole(in, data);
        // ENXIO: data is past in's end by now.
        if (hole < 0)
            return errno == ENXIO ? copy_failure::ended_early : copy_failure::reading;
        hole = std::min(hole, size);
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
