#include "gather.h"

#include "platform/files.h"
#include "platform/memory.h"

#include <cerrno>

byte *new_transfer_buffer(size_t n) {
    return static_cast<byte *>(new_page_buffer(n));
}

byte *source_scratch() {
    static byte *piece;
    if (!piece)
        piece = new_transfer_buffer(read_size);
    return piece;
}

gather_end gather_converted(int in, convert_mode mode, convert_state *state, byte *scratch,
                            byte *buf, size_t *len, int *err) {
    // Modes that leave every byte where it is convert each piece where it is read, in the
    // buffer, so the copies touch less memory. Converting the shrinking modes in place as
    // well measured no faster than converting them out of a piece of their own.
    const bool in_buffer = mode_keeps_positions(mode);
    *len = 0;
    for (;;) {
        byte *piece = in_buffer ? buf + *len : scratch;
        const long got = read_some(in, piece, read_size);
        if (got < 0) {
            *err = errno;
            return gather_end::read_error;
        }
        if (got == 0)
            return gather_end::end;
        *len += convert_bytes(mode, state, piece, got, buf + *len);
        if (*len >= gather_size || got < static_cast<long>(read_size))
            return gather_end::more;
    }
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
