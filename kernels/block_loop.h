// The block loop every fast path shares: 64 source bytes at a time, their target bytes as
// one 64-bit mask, two blocks with nothing to change stored whole. Each path supplies the
// few vector steps; the rules of the modes are here once.
//
// Not every kernel takes all of it:
// - portable: only -u and -U go through it. -a -A -k -K have a loop of their own over
//   64-bit words (drop_or_widen_blocks in portable/blocks.cpp), which never makes the
//   mask: in words, finding it costs more than the conversion.
// - avx2: the whole loop, but -k and -K drop through its own drop_targets step, which
//   finds the targets in the block again instead of spreading the mask back into bytes.
// - ssse3, neon, avx512: the whole loop (ssse3 and neon pack and widen through the
//   shared shuffle steps of shuffle_steps.h).
// The modes that leave every byte where it is (no option, -r, -R) never come here: avx2
// and avx512 replace through a loop of their own (replace_blocks), the others through the
// 16-byte loop of kernels.cpp.
//
// Include it after target_begin.h, where the path is compiled for its instruction set:
// every function here has internal linkage, so each path's copy is its own.
#pragma once

#include "kernels.h"
#include "modes.h"

#include <cstddef>
#include <cstdint>

namespace {

constexpr size_t block_bytes = 64;

// Of the target bytes marked in hits (bit k for byte k), those an undoubling mode drops:
// each one that follows a kept one, so that a run of r targets keeps ceil(r/2). A run
// that starts at an even bit drops its odd bits, one that starts at an odd bit its even
// bits; adding a run's start bit to hits clears the whole run, which is how the runs that
// start even are found. after_kept says the byte before bit 0 was a kept target (so a run
// at bit 0 has no start of its own: it counts as starting at bit -1).
inline uint64_t second_of_pairs(uint64_t hits, bool after_kept) {
    constexpr uint64_t even_bits = 0x5555555555555555;
    const uint64_t starts = hits & ~(hits << 1 | uint64_t(after_kept));
    const uint64_t even_runs = hits & ~(hits + (starts & even_bits));
    return (even_runs & ~even_bits) | (hits & ~even_runs & even_bits);
}

// The same, carrying *unpaired from the block before and setting it to whether bit 63 is
// a kept target. Both answers are worked out before the carry is looked at, so that one
// block does not wait for the arithmetic of the last.
inline uint64_t second_of_pairs_carried(uint64_t hits, bool *unpaired) {
    const uint64_t after_other = second_of_pairs(hits, false);
    const uint64_t after_kept = second_of_pairs(hits, true);
    const uint64_t dropped = *unpaired ? after_kept : after_other;
    *unpaired = ((hits & ~dropped) >> 63) != 0;
    return dropped;
}

// Whether Simd has drop_targets (see convert_blocks).
template <class Simd>
constexpr bool drops_targets = requires(const typename Simd::block &b, byte *out) {
    Simd::drop_targets(b, uint64_t(0), CR, out);
};

// Writes block (the 64 bytes at in, whose target bytes hits marks) converted under mode,
// carrying *unpaired, and returns the count written. Blocks of text with and without a
// line end alternate at random, so a branch on whether this block holds one would be
// mispredicted every few blocks; the caller skips only pairs of blocks without any, and
// every other block goes through pack or widen, even when it has nothing to change. An
// undoubling mode branches on whether the block holds a pair of targets, which text
// seldom does.
template <class Simd, convert_mode mode>
inline size_t convert_block(const typename Simd::block &block, uint64_t hits, bool *unpaired,
                            byte *out) {
    if constexpr (mode_undoubles(mode)) {
        if ((hits & (hits << 1 | uint64_t(*unpaired))) == 0) {
            *unpaired = hits >> 63;
            Simd::store(block, out);
            return block_bytes;
        }
        hits = second_of_pairs_carried(hits, unpaired);
    }
    if constexpr (mode_widens(mode))
        return Simd::widen(block, hits, target_of(mode), out);
    else if constexpr (!mode_undoubles(mode) && drops_targets<Simd>)
        return Simd::drop_targets(block, hits, target_of(mode), out);
    else
        return Simd::pack(block, hits, out);
}

// Converts the whole 64-byte blocks of in[0..n) under mode into out, carrying *state;
// returns the source bytes taken and sets *written to the bytes written. Simd gives:
//   block load(const byte *), void store(const block &, byte *),
//   uint64_t matches(const block &, byte target): bit k set when byte k is target,
//   size_t pack(const block &, uint64_t drop, byte *out): the unmarked bytes, in order,
//   size_t widen(const block &, uint64_t marked, byte target, byte *out): CR LF in place
//     of each marked byte;
// and may give size_t drop_targets(const block &, uint64_t targets, byte target, byte *out):
// pack with every target byte (all marked in targets) dropped, for a kernel that finds them
// in the block faster than in the mask.
// pack and widen return the count they wrote and may store past it: pack up to 64 bytes
// from out, widen up to 128, which keeps every store within converted_room (a block at
// in + i starts its output at most i, or 2i when widening, from the start of out). out
// does not overlap in, or, when dropping, starts at or before it: a block is loaded
// before anything is stored, and what pack stores for it ends where the next block starts
// at the latest.
template <class Simd, convert_mode mode>
size_t convert_blocks(convert_state *state, const byte *in, size_t n, byte *out, size_t *written) {
    constexpr byte target = target_of(mode);
    // Kept here, not in *state, which the stores could alias.
    bool unpaired = state->unpaired;
    size_t i = 0, len = 0;
    for (; n - i >= 2 * block_bytes; i += 2 * block_bytes) {
        const typename Simd::block first = Simd::load(in + i);
        const typename Simd::block second = Simd::load(in + i + block_bytes);
        const uint64_t first_hits = Simd::matches(first, target);
        const uint64_t second_hits = Simd::matches(second, target);
        if ((first_hits | second_hits) == 0) {
            Simd::store(first, out + len);
            Simd::store(second, out + len + block_bytes);
            len += 2 * block_bytes;
            unpaired = false;
            continue;
        }
        len += convert_block<Simd, mode>(first, first_hits, &unpaired, out + len);
        len += convert_block<Simd, mode>(second, second_hits, &unpaired, out + len);
    }
    if (n - i >= block_bytes) {
        const typename Simd::block last = Simd::load(in + i);
        len += convert_block<Simd, mode>(last, Simd::matches(last, target), &unpaired, out + len);
        i += block_bytes;
    }
    state->unpaired = unpaired;
    *written = len;
    return i;
}

// convert_blocks<Simd, mode> for mode, one of the six modes that move bytes.
template <class Simd>
size_t convert_blocks_for(convert_mode mode, convert_state *state, const byte *in, size_t n,
                          byte *out, size_t *written) {
    switch (mode) {
    case MODE_CR_ADD_LF:
        return convert_blocks<Simd, MODE_CR_ADD_LF>(state, in, n, out, written);
    case MODE_LF_ADD_CR:
        return convert_blocks<Simd, MODE_LF_ADD_CR>(state, in, n, out, written);
    case MODE_KILL_CR:
        return convert_blocks<Simd, MODE_KILL_CR>(state, in, n, out, written);
    case MODE_KILL_LF:
        return convert_blocks<Simd, MODE_KILL_LF>(state, in, n, out, written);
    case MODE_UNDOUBLE_CR:
        return convert_blocks<Simd, MODE_UNDOUBLE_CR>(state, in, n, out, written);
    case MODE_UNDOUBLE_LF:
        return convert_blocks<Simd, MODE_UNDOUBLE_LF>(state, in, n, out, written);
    default:
        *written = 0;
        return 0;
    }
}

} // namespace
