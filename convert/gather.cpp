#include "gather.h"

#include "platform/io.h"

#include <cerrno>
#include <cstdlib>

constexpr size_t page = 4096;

byte *new_transfer_buffer(size_t n) {
    return static_cast<byte *>(aligned_alloc(page, (n + page - 1) / page * page));
}

byte *source_scratch() {
    static byte *block;
    if (!block)
        block = new_transfer_buffer(convert_block_size);
    return block;
}

int gather_converted(int in, convert_mode mode, convert_state *state, byte *scratch, byte *buf,
                     size_t *len, int *err) {
    // Modes that leave every byte where it is convert each block where it is read, in the
    // buffer, so the copies touch less memory. Converting the shrinking modes in place as
    // well measured no faster than converting them out of a block of their own.
    const bool in_buffer = mode_keeps_positions(mode);
    *len = 0;
    for (;;) {
        byte *block = in_buffer ? buf + *len : scratch;
        const ssize_t got = read_some(in, block, convert_block_size);
        if (got < 0) {
            *err = errno;
            return GATHER_READ_ERROR;
        }
        if (got == 0)
            return GATHER_END;
        *len += convert_block(mode, state, block, got, buf + *len);
        if (*len >= gather_size || got < static_cast<ssize_t>(convert_block_size))
            return GATHER_MORE;
    }
}
