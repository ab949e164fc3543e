// The byte rules of the nine modes, applied a block at a time.
#pragma once

#include "modes.h"

#include <cstddef>

// A byte of file data.
typedef unsigned char byte;

// The two bytes the modes act on; every other byte value is plain data.
constexpr byte CR = 0x0D;
constexpr byte LF = 0x0A;

// How many source bytes convert_file reads and converts at a time.
constexpr size_t convert_block_size = 128 * 1024;

// What the rules remember from one block to the next. Only the undoubling modes need
// anything: whether the last byte passed on was a CR (or LF) not yet paired with a
// dropped twin. The byte the appending modes add is always written within its block.
struct convert_state {
    bool unpaired = false;
};

// True for the modes that leave every byte where it is (copying and replacing).
constexpr bool mode_keeps_positions(convert_mode mode) {
    return mode == MODE_COPY || mode == MODE_CR_TO_LF || mode == MODE_LF_TO_CR;
}

// True for the modes that write CR LF in place of each CR, or each LF.
constexpr bool mode_widens(convert_mode mode) {
    return mode == MODE_CR_ADD_LF || mode == MODE_LF_ADD_CR;
}

// True for the modes that drop the second of each pair of CRs, or LFs.
constexpr bool mode_undoubles(convert_mode mode) {
    return mode == MODE_UNDOUBLE_CR || mode == MODE_UNDOUBLE_LF;
}

// The byte a mode that moves bytes acts on.
constexpr byte target_of(convert_mode mode) {
    return mode == MODE_LF_ADD_CR || mode == MODE_KILL_LF || mode == MODE_UNDOUBLE_LF ? LF : CR;
}

// Room convert_block needs in out for n source bytes: the data may double, and the
// fast paths store up to 16 bytes past what they have written.
constexpr size_t converted_room(size_t n) {
    return 2 * n + 16;
}

// Converts the n bytes at in under mode into out and returns how many bytes it wrote.
// out holds converted_room(n) bytes and does not overlap in; for a mode that keeps every
// byte where it is, out may instead be in itself. Feeding a stream through in blocks of any sizes
// gives the same bytes as feeding it whole.
size_t convert_block(convert_mode mode, convert_state *state, const unsigned char *in, size_t n,
                     unsigned char *out);

// The ways of converting a block, all giving the same bytes: 64-bit words on any
// processor, and the vector paths of x86 processors with SSSE3 and with AVX2 and of
// 64-bit ARM (NEON).
enum kernel_path { PATH_PORTABLE, PATH_SSSE3, PATH_AVX2, PATH_NEON, PATH_COUNT };
extern const char *const kernel_path_names[PATH_COUNT];

// True when this processor can take path.
bool can_run(kernel_path path);

// The path convert_block takes: the fastest this processor can take, or, for tests and
// benchmarks, the one NIVREL_KERNELS in the environment names ("portable", "ssse3",
// "avx2", "neon") when the processor can take it. Chosen once.
kernel_path chosen_path();

// convert_block through path, which this processor must be able to take.
size_t convert_block_on(kernel_path path, convert_mode mode, convert_state *state,
                        const unsigned char *in, size_t n, unsigned char *out);
