// The copy for the backup and for writing the converted text back. Windows shows no holes
// through the runtime's descriptors: every byte is copied.
#include "native.h"
#include "platform/copy_buffer.h"
#include "platform/files.h"

#include <algorithm>
#include <cerrno>

// Moves n bytes between h and buf at offset at: reading or writing, as much as one call
// does. Returns the count (0 at the end of a file read), or -1 with errno set.
static long transfer_at(HANDLE h, bool writing, char *buf, DWORD n, int64_t at) {
    OVERLAPPED where = {};
    where.Offset = static_cast<DWORD>(at);
    where.OffsetHigh = static_cast<DWORD>(static_cast<uint64_t>(at) >> 32);
    DWORD done = 0;
    const BOOL ok =
        writing ? WriteFile(h, buf, n, &done, &where) : ReadFile(h, buf, n, &done, &where);
    if (!ok)
        return GetLastError() == ERROR_HANDLE_EOF ? 0 : fail_with_last_error();
    return static_cast<long>(done);
}

// Writes all n bytes of buf at offset at of h, setting *wrote from the first attempt: a
// write that fails may still have written part of its bytes (WriteFile on a full disk).
// Returns 0, or -1 with errno set.
static int write_all_at(HANDLE h, char *buf, long n, int64_t at, bool *wrote) {
    for (long put = 0; put < n;) {
        *wrote = true;
        const long done = transfer_at(h, true, buf + put, static_cast<DWORD>(n - put), at + put);
        if (done <= 0) {
            if (done == 0)
                errno = ENOSPC;
            return -1;
        }
        put += done;
    }
    return 0;
}

// Makes out, open as h, at least size bytes long, never cutting it, and gives its length
// then in *length.
static copy_failure grow_to(int out, HANDLE h, int64_t size, bool *wrote, int64_t *length) {
    file_status st;
    if (status_of_handle(h, &st) != 0)
        return copy_failure::writing;
    *length = st.size;
    if (st.size >= size)
        return copy_failure::none;
    *wrote = true;
    if (set_length(out, size) != 0)
        return copy_failure::writing;
    *length = size;
    return copy_failure::none;
}

copy_failure copy_keeping_holes(int in, int out, int64_t size, bool, bool *wrote,
                                int64_t *out_length) {
    *wrote = false;
    const HANDLE from = handle_of(in), to = handle_of(out);
    if (from == INVALID_HANDLE_VALUE)
        return copy_failure::reading;
    if (to == INVALID_HANDLE_VALUE)
        return copy_failure::writing;
    char fallback[copy_fallback_room];
    size_t room;
    char *buf = copy_buffer(fallback, &room);
    for (int64_t at = 0; at < size;) {
        const DWORD want = static_cast<DWORD>(std::min<int64_t>(size - at, room));
        const long got = transfer_at(from, false, buf, want, at);
        if (got < 0)
            return copy_failure::reading;
        if (got == 0)
            return copy_failure::ended_early;
        if (write_all_at(to, buf, got, at, wrote) != 0)
            return copy_failure::writing;
        at += got;
    }
    int64_t length;
    const copy_failure failed = grow_to(out, to, size, wrote, &length);
    if (failed == copy_failure::none && out_length)
        *out_length = length;
    return failed;
}
