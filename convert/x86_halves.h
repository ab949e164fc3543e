// The 16-byte steps of the x86 paths, built on SSSE3's byte shuffle: packing the kept
// bytes of a chunk together, and widening its marked bytes. Include it after selecting
// the instruction set; every function here has internal linkage.
#pragma once

#include "kernels.h"
#include "shuffle_tables.h"

#include <cstddef>
#include <cstdint>
#include <immintrin.h>

namespace {

// Writes the bytes of the low 8 bytes of half not marked in drop (8 bits) and returns
// their count; stores 8 bytes.
inline size_t pack_half(__m128i half, unsigned drop, byte *out) {
    // A 64-bit load that 32-bit x86 has as well.
    const __m128i control = _mm_loadl_epi64(reinterpret_cast<const __m128i *>(&pack_table[drop]));
    _mm_storel_epi64(reinterpret_cast<__m128i *>(out), _mm_shuffle_epi8(half, control));
    return 8 - bit_counts[drop];
}

// The same for a whole chunk and a 16-bit drop; stores up to 8 bytes past the count. A
// chunk of text seldom has more than one byte to drop, and one with none or one takes a
// single shuffle.
inline size_t pack_chunk(__m128i chunk, unsigned drop, byte *out) {
    if (drop & (drop - 1)) {
        const size_t low = pack_half(chunk, drop & 0xFF, out);
        return low + pack_half(_mm_srli_si128(chunk, 8), drop >> 8, out + low);
    }
    const unsigned at = static_cast<unsigned>(__builtin_ctz(drop | 0x10000));
    const __m128i control =
        _mm_loadu_si128(reinterpret_cast<const __m128i *>(squeeze_table[at].data()));
    _mm_storeu_si128(reinterpret_cast<__m128i *>(out), _mm_shuffle_epi8(chunk, control));
    return 16 - (drop != 0);
}

// Writes the low 8 bytes of half with an LF after each byte marked in mask (8 bits) and
// returns the count written; stores 16 bytes.
inline size_t spread_half(__m128i half, unsigned mask, byte *out) {
    const __m128i control =
        _mm_loadu_si128(reinterpret_cast<const __m128i *>(spread_table[mask].data()));
    const __m128i gaps = _mm_cmpeq_epi8(control, _mm_set1_epi8(static_cast<char>(0x80)));
    const __m128i spread = _mm_or_si128(_mm_shuffle_epi8(half, control),
                                        _mm_and_si128(gaps, _mm_set1_epi8(static_cast<char>(LF))));
    _mm_storeu_si128(reinterpret_cast<__m128i *>(out), spread);
    return 8 + bit_counts[mask];
}

// Writes chunk with each byte marked in mask (16 bits) turned into CR LF, given a chunk in
// which the marked bytes are CR already; stores up to 8 bytes past the count.
inline size_t spread_chunk(__m128i chunk, unsigned mask, byte *out) {
    const size_t low = spread_half(chunk, mask & 0xFF, out);
    return low + spread_half(_mm_srli_si128(chunk, 8), mask >> 8, out + low);
}

// chunk with every LF made a CR, which is where a widened LF starts.
inline __m128i lf_to_cr(__m128i chunk) {
    const __m128i lf = _mm_cmpeq_epi8(chunk, _mm_set1_epi8(static_cast<char>(LF)));
    return _mm_xor_si128(chunk, _mm_and_si128(lf, _mm_set1_epi8(static_cast<char>(LF ^ CR))));
}

// The four 16-byte chunks of a block, packed: the bytes not marked in drop, in order.
inline size_t pack_chunks(const __m128i chunks[4], uint64_t drop, byte *out) {
    size_t len = 0;
    for (int k = 0; k < 4; k++)
        len += pack_chunk(chunks[k], (drop >> (16 * k)) & 0xFFFF, out + len);
    return len;
}

// The four chunks of a block with CR LF in place of each byte marked in mask, each a
// target.
inline size_t widen_chunks(const __m128i chunks[4], uint64_t marked, byte target, byte *out) {
    size_t len = 0;
    for (int k = 0; k < 4; k++) {
        const __m128i chunk = target == LF ? lf_to_cr(chunks[k]) : chunks[k];
        len += spread_chunk(chunk, (marked >> (16 * k)) & 0xFFFF, out + len);
    }
    return len;
}

} // namespace
