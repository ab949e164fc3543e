// The 16-byte steps of the kernels that have a byte shuffle (x86's SSSE3 and AVX2, ARM's
// NEON): packing the kept bytes of a chunk together, and widening its marked bytes,
// written once over a few vector primitives. Include it after target_begin.h (on x86;
// every 64-bit ARM processor has NEON); every function here has internal linkage.
//
// Vec gives, for its 16-byte vector type Vec::vec:
//   vec load(const byte *p), void store(vec v, byte *p): 16 bytes;
//   vec load8(const byte *p): 8 bytes into the low half, void store8(vec v, byte *p): the
//     low half;
//   vec shuffle(vec v, vec control): byte i is v[control[i]], or 0 where control[i] is 0x80;
//   vec high_half(vec v): the high 8 bytes moved to the low half;
//   vec splat(byte b), vec equal(vec a, vec b) (0xFF where equal), and_, or_, xor_.
#pragma once

#include "kernels.h"
#include "shuffle_tables.h"

#include <cstddef>
#include <cstdint>

namespace {

// Writes the bytes of the low 8 bytes of half not marked in drop (8 bits) and returns
// their count; stores 8 bytes.
template <class Vec> inline size_t pack_half(typename Vec::vec half, unsigned drop, byte *out) {
    const auto control = Vec::load8(reinterpret_cast<const byte *>(&pack_table[drop]));
    Vec::store8(Vec::shuffle(half, control), out);
    return 8 - bit_counts[drop];
}

// The same for a whole chunk and a 16-bit drop; stores up to 8 bytes past the count. A
// chunk of text seldom has more than one byte to drop, and one with none or one takes a
// single shuffle.
template <class Vec> inline size_t pack_chunk(typename Vec::vec chunk, unsigned drop, byte *out) {
    if (drop & (drop - 1)) {
        const size_t low = pack_half<Vec>(chunk, drop & 0xFF, out);
        return low + pack_half<Vec>(Vec::high_half(chunk), drop >> 8, out + low);
    }
    const unsigned at = static_cast<unsigned>(__builtin_ctz(drop | 0x10000));
    Vec::store(Vec::shuffle(chunk, Vec::load(squeeze_table[at].data())), out);
    return 16 - (drop != 0);
}

// Writes the low 8 bytes of half with an LF after each byte marked in mask (8 bits) and
// returns the count written; stores 16 bytes.
template <class Vec> inline size_t spread_half(typename Vec::vec half, unsigned mask, byte *out) {
    const auto control = Vec::load(spread_table[mask].data());
    const auto gaps = Vec::equal(control, Vec::splat(0x80));
    Vec::store(Vec::or_(Vec::shuffle(half, control), Vec::and_(gaps, Vec::splat(LF))), out);
    return 8 + bit_counts[mask];
}

// Writes chunk with each byte marked in mask (16 bits) turned into CR LF, given a chunk in
// which the marked bytes are CR already; stores up to 8 bytes past the count.
template <class Vec> inline size_t spread_chunk(typename Vec::vec chunk, unsigned mask, byte *out) {
    const size_t low = spread_half<Vec>(chunk, mask & 0xFF, out);
    return low + spread_half<Vec>(Vec::high_half(chunk), mask >> 8, out + low);
}

// chunk with every LF made a CR, which is where a widened LF starts.
template <class Vec> inline typename Vec::vec lf_to_cr(typename Vec::vec chunk) {
    const auto lf = Vec::equal(chunk, Vec::splat(LF));
    return Vec::xor_(chunk, Vec::and_(lf, Vec::splat(LF ^ CR)));
}

// The four 16-byte chunks of a block, packed: the bytes not marked in drop, in order.
template <class Vec>
inline size_t pack_chunks(const typename Vec::vec chunks[4], uint64_t drop, byte *out) {
    size_t len = 0;
    for (int k = 0; k < 4; k++)
        len += pack_chunk<Vec>(chunks[k], (drop >> (16 * k)) & 0xFFFF, out + len);
    return len;
}

// The four chunks of a block with CR LF in place of each byte marked in marked, each a
// target.
template <class Vec>
inline size_t widen_chunks(const typename Vec::vec chunks[4], uint64_t marked, byte target,
                           byte *out) {
    size_t len = 0;
    for (int k = 0; k < 4; k++) {
        const auto chunk = target == LF ? lf_to_cr<Vec>(chunks[k]) : chunks[k];
        len += spread_chunk<Vec>(chunk, (marked >> (16 * k)) & 0xFFFF, out + len);
    }
    return len;
}

} // namespace
