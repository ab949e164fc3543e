// The byte rules of the nine modes, applied to a buffer at a time: pure functions over
// memory, with one fast path (a kernel) per instruction set.
#pragma once

#include "modes.h"

#include <cstddef>

// A byte of file data.
typedef unsigned char byte;

// The two bytes the modes act on; every other byte value is plain data.
constexpr byte CR = 0x0D;
constexpr byte LF = 0x0A;

// What the rules remember from one buffer to the next. Only the undoubling modes need
// anything: whether the last byte passed on was a CR (or LF) not yet paired with a
// dropped twin. The byte the appending modes add is always written with its own.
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

// True for the modes that drop bytes and move none further on: each CR, or LF, or the
// second of each pair of them.
constexpr bool mode_drops(convert_mode mode) {
    return mode == MODE_KILL_CR || mode == MODE_KILL_LF || mode_undoubles(mode);
}

// The byte a mode that moves bytes acts on.
constexpr byte target_of(convert_mode mode) {
    return mode == MODE_LF_ADD_CR || mode == MODE_KILL_LF || mode == MODE_UNDOUBLE_LF ? LF : CR;
}

// Room convert_bytes needs in out for n source bytes: the data may double, and the
// kernels may store past what they have written, though never past this room.
constexpr size_t converted_room(size_t n) {
    return 2 * n + 16;
}

// A kernel's block loop: converts the leading whole 64-byte blocks of in[0..n) under
// mode (one that moves bytes) into out, carrying *state; returns how many source bytes
// they took and sets *written to the bytes written. out is as for convert_bytes.
typedef size_t (*block_loop)(convert_mode mode, convert_state *state, const byte *in, size_t n,
                             byte *out, size_t *written);

// A kernel's loop for the modes that leave every byte where it is: writes the leading
// whole 64-byte blocks of in[0..n) into out with each byte equal to from made the other
// line end, and returns how many bytes they took. out is in itself or does not overlap it.
typedef size_t (*replace_loop)(const byte *in, size_t n, byte from, byte *out);

// One way of converting, all giving the same bytes: its name (what NIVREL_KERNELS says),
// its block loop, whether this processor can take it, and its loop for replacing line
// ends, where it has one faster than the 16-byte loop that every processor has (else
// null).
struct kernel {
    const char *name;
    block_loop convert_blocks;
    bool (*can_run)();
    replace_loop replace_blocks;
};

// Every kernel built for this architecture, kernel_count of them, best first (list.h);
// the portable one, last, runs everywhere.
extern const kernel *const kernel_table[];
extern const size_t kernel_count;

// The kernel of that name in the table, or null.
const kernel *find_kernel(const char *name);

// The kernel convert_bytes uses: the one choose_kernel gave, else the first of the table
// that this processor can run.
const kernel &chosen_kernel();

// Makes convert_bytes use k, which this processor must be able to take. Call before any
// conversion starts.
void choose_kernel(const kernel &k);

// Converts the n bytes at in under mode into out and returns how many bytes it wrote.
// out holds converted_room(n) bytes and does not overlap in; for a mode that keeps every
// byte where it is, out may instead be in itself, and for one that drops bytes it may start
// anywhere at or before in, in the same buffer (each byte is read before anything is
// written over it). Feeding a stream through in buffers of any sizes gives the same bytes
// as feeding it whole.
size_t convert_bytes(convert_mode mode, convert_state *state, const byte *in, size_t n, byte *out);

// convert_bytes through k, which this processor must be able to take.
size_t convert_bytes_with(const kernel &k, convert_mode mode, convert_state *state, const byte *in,
                          size_t n, byte *out);
