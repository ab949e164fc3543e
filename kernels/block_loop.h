// The block loop every fast path shares: 64 source bytes at a time, their target bytes as
// one 64-bit mask, a block with nothing to change stored whole. Each path supplies the
// few vector steps; the rules of the modes are here once.
//
// Include it after selecting the instruction set the path is compiled for: every function
// here has internal linkage, so each path's copy is its own.
#pragma once

#include "kernels.h"
#include "modes.h"

#include <cstddef>
#include <cstdint>

namespace {

constexpr size_t block_bytes = 64;

// How far ahead of the block being converted its source is asked for. The branches on
// what a block holds keep the processor from running far enough ahead by itself: from
// memory, -a went from 3.8 to 6.0 GB/s with this, -k from 6.3 to 6.7 (measured, AVX2,
// 2026-12). Asking beyond the end of the source is harmless.
constexpr size_t prefetch_distance = 512;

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

// Whether Simd has copy(const byte *from, byte *to), of 64 bytes.
template <class Simd> constexpr bool copies_blocks = requires(const byte *from, byte *to) {
    Simd::copy(from, to);
};

// True when marked has two bits set or fewer.
inline bool at_most_two(uint64_t marked) {
    const uint64_t rest = marked & (marked - 1);
    return (rest & (rest - 1)) == 0;
}

// Writes block (the 64 bytes at in) without the bytes marked in marked, or with CR LF in
// place of each marked one for a mode that widens, and returns the count written. The
// block is stored whole, then for each marked byte the 64 source bytes after it are
// copied to where they go, over what the copy before left: for a block with one or two
// marks, the commonest kind in text, that is fewer steps than a shuffle for each 16 bytes
// (AVX2 in cache, CR LF text: -k 9.6 to 11.4 GB/s, -a 8.2 to 10.6; measured, 2026-12).
// Reads up to 128 bytes from in, and stores up to 130 bytes from out.
template <class Simd, convert_mode mode>
inline size_t copy_around(const typename Simd::block &block, const byte *in, uint64_t marked,
                          byte *out) {
    Simd::store(block, out);
    size_t moved = 0;
    for (; marked; marked &= marked - 1, moved++) {
        const size_t at = static_cast<size_t>(__builtin_ctzll(marked));
        if constexpr (mode_widens(mode)) {
            Simd::copy(in + at + 1, out + at + moved + 2);
            out[at + moved] = CR;
            out[at + moved + 1] = LF;
        } else {
            Simd::copy(in + at + 1, out + at - moved);
        }
    }
    return mode_widens(mode) ? 64 + moved : 64 - moved;
}

// Converts the whole 64-byte blocks of in[0..n) under mode into out, carrying *state;
// returns the source bytes taken and sets *written to the bytes written. Simd gives:
//   block load(const byte *), void store(const block &, byte *),
//   uint64_t matches(const block &, byte target): bit k set when byte k is target,
//   size_t pack(const block &, uint64_t drop, byte *out): the unmarked bytes, in order,
//   size_t widen(const block &, uint64_t marked, byte target, byte *out): CR LF in place
//     of each marked byte;
// and may give void copy(const byte *from, byte *to), of 64 bytes, for copy_around.
// pack and widen return the count they wrote and may store up to 16 bytes past it;
// copy_around is used only where another block follows, and its stores stay within
// converted_room; out does not overlap in.
template <class Simd, convert_mode mode>
size_t convert_blocks(convert_state *state, const byte *in, size_t n, byte *out, size_t *written) {
    constexpr byte target = target_of(mode);
    // Kept here, not in *state, which the stores could alias.
    bool unpaired = state->unpaired;
    size_t i = 0, len = 0;
    for (; n - i >= block_bytes; i += block_bytes) {
        __builtin_prefetch(in + i + prefetch_distance);
        const typename Simd::block block = Simd::load(in + i);
        uint64_t hits = Simd::matches(block, target);
        if constexpr (mode_undoubles(mode)) {
            // Text seldom has two targets side by side: without a pair nothing is dropped.
            const uint64_t pairs = hits & (hits << 1 | uint64_t(unpaired));
            if (pairs == 0) {
                unpaired = hits >> 63;
                hits = 0;
            } else {
                hits = second_of_pairs_carried(hits, &unpaired);
            }
        }
        if (hits == 0) {
            Simd::store(block, out + len);
            len += block_bytes;
            continue;
        }
        if constexpr (copies_blocks<Simd>) {
            if (n - i >= 2 * block_bytes && at_most_two(hits)) {
                len += copy_around<Simd, mode>(block, in + i, hits, out + len);
                continue;
            }
        }
        if constexpr (mode_widens(mode))
            len += Simd::widen(block, hits, target, out + len);
        else
            len += Simd::pack(block, hits, out + len);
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
