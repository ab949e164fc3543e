/*
 * Converts one descriptor in memory, a gathering at a time, and checks each against as many bytes
 * read from the other, stopping at the first difference and writing nothing.
 */
#include "compare.h"

#include "gather.h"
#include "platform/files.h"

#include <cerrno>
#include <cstring>

comparison converts_to(int in, convert_mode mode, int other, int *err) {
    // Allocated at a thread's first comparison, and kept.
    static thread_local byte *converted, *found;
    if (!converted)
        converted = new_transfer_buffer(gather_room);
    if (!found)
        found = new_transfer_buffer(gather_room);
    byte *const scratch = source_scratch();
    if (!converted || !found || !scratch) {
        *err = ENOMEM;
        return comparison::read_failed;
    }
    // Kept outside the loop because gather_converted carries it from one gathering into the next.
    convert_state state;
    for (;;) {
        size_t len = 0;
        const gather_end end =
            gather_converted(in, mode, &state, scratch, converted, gather_size, &len, err);
        if (end == gather_end::read_error)
            return comparison::read_failed;
        // One byte more at the end: other must end there too.
        const size_t want = end == gather_end::end ? len + 1 : len;
        // With 5 converted bytes at the end, 6 are asked for: got is 5 when other ends there too,
        // but 6 when it goes on, which counts as different.
        const long got = read_fully(other, found, want);
        if (got < 0) {
            *err = errno;
            return comparison::read_failed;
        }
        if (static_cast<size_t>(got) != len || memcmp(converted, found, len) != 0)
            return comparison::different;
        if (end == gather_end::end)
            return comparison::same;
    }
}
