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
