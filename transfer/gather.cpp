#include "gather.h"

#include "platform/files.h"
#include "platform/memory.h"

#include <cerrno>
#include <cstring>

byte *new_transfer_buffer(size_t n) {
    return static_cast<byte *>(new_page_buffer(n));
}

byte *source_scratch() {
    static thread_local byte *piece;
    if (!piece)
        piece = new_transfer_buffer(read_size);
    return piece;
}

// How far past the gathered bytes a piece of a mode that drops bytes is read, to be
// converted into the buffer in front of it: a page and some, so that its stores do not
// land just behind the loads that follow them (which slows the conversion down) nor a
// whole page behind them.
constexpr size_t dropping_gap = 4096 + 320;
static_assert(gather_size + dropping_gap + read_size <= gather_room);

gather_end gather_converted(int in, convert_mode mode, convert_state *state, byte *scratch,
                            byte *buf, size_t limit, size_t *len, int *err, line_ends *ends) {
    // Only the modes that widen read each piece apart, in scratch: the others convert it
    // in the buffer where it is read, so that the copies touch less memory.
    const size_t gap = mode_drops(mode) ? dropping_gap : 0;
    const bool in_buffer = !mode_widens(mode);
    const size_t piece_size = limit < read_size ? limit : read_size;
    for (;;) {
        byte *piece = in_buffer ? buf + *len + gap : scratch;
        const long got = read_some(in, piece, piece_size);
        if (got < 0) {
            *err = errno;
            return gather_end::read_error;
        }
        if (got == 0)
            return gather_end::end;
        if (ends)
            count_line_ends(ends, piece, static_cast<size_t>(got));
        *len += convert_bytes(mode, state, piece, got, buf + *len);
        if (got < static_cast<long>(piece_size))
            return gather_end::waiting;
        if (*len >= limit)
            return gather_end::full;
    }
}

gather_progress new_progress(const file_status &source) {
    gather_progress progress;
    if (!is_regular(source))
        progress.chunk = 1;
    return progress;
}

size_t writable_part(gather_progress *progress, size_t len, gather_end end) {
    size_t part = len;
    if (end == gather_end::full)
        part -= (progress->written + len) % progress->chunk;
    progress->written += part;
    if (progress->written >= growth_ratio * progress->limit && progress->limit < gather_size)
        progress->limit *= 2;
    return part;
}

bool write_gathering(int out, const byte *data, size_t len, gather_end end, int read_err,
                     transfer_result *result, int *err) {
    if (len > 0 && write_all(out, data, len) != 0) {
        *result = transfer_result::write_failed;
        *err = errno;
    } else if (end == gather_end::read_error) {
        *result = transfer_result::read_failed;
        *err = read_err;
    } else if (end == gather_end::end) {
        *result = transfer_result::done;
    } else {
        return false;
    }
    return true;
}

transfer_result convert_alone(int in, int out, convert_mode mode, convert_state *state,
                              gather_progress *progress, byte *buf, size_t len, byte *scratch,
                              int *err, line_ends *ends) {
    for (;;) {
        int read_err = 0;
        const gather_end end =
            gather_converted(in, mode, state, scratch, buf, progress->limit, &len, &read_err, ends);
        const size_t part = writable_part(progress, len, end);
        transfer_result result;
        if (write_gathering(out, buf, part, end, read_err, &result, err))
            return result;
        len -= part;
        memmove(buf, buf + part, len);
    }
}
