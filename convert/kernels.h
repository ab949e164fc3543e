// The byte rules of the nine modes, applied a block at a time.
#pragma once

#include <cstddef>

// What the rules remember from one block to the next. Only the undoubling modes need
// anything: whether the last byte passed on was a CR (or LF) not yet paired with a
// dropped twin. The byte the appending modes add is always written within its block.
// How many source bytes convert_file reads and converts at a time.
constexpr size_t convert_block_size = 256 * 1024;

struct convert_state {
    bool unpaired = false;
};

// True for the modes that can make a block longer (at most twice as long).
bool mode_grows(int mode);

// Converts the n bytes at in under mode into out and returns how many bytes it wrote.
// For a mode that does not grow, out may equal in; otherwise out holds 2 * n bytes and
// does not overlap in. Feeding a stream through in blocks of any sizes gives the same
// bytes as feeding it whole.
size_t convert_block(int mode, convert_state *state, const unsigned char *in, size_t n,
                     unsigned char *out);
