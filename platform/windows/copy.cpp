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

copy_failure copy_keeping_holes(int in, int out, int64_t size, bool, bool *wrote) {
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
        for (long put = 0; put < got;) {
            // A write that fails may still have written part of its bytes (WriteFile
            // on a full disk): out counts as changed from the first attempt.
            *wrote = true;
            const long n =
                transfer_at(to, true, buf + put, static_cast<DWORD>(got - put), at + put);
            if (n <= 0) {
                if (n == 0)
                    errno = ENOSPC;
                return copy_failure::writing;
            }
            put += n;
        }
        at += got;
    }
    // Never cut: only grown, where out was shorter.
    file_status st;
    if (status_of_handle(to, &st) != 0)
        return copy_failure::writing;
    if (st.size >= size)
        return copy_failure::none;
    *wrote = true;
    return set_length(out, size) == 0 ? copy_failure::none : copy_failure::writing;
}
