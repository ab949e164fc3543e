#include "chunks_ssse3.h"

#include "mode_dispatch.h"
#include "modes.h"
#include "shuffle_tables.h"

#include <array>
#include <cstdint>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>

bool have_ssse3() {
    return __builtin_cpu_supports("ssse3");
}

__attribute__((target("ssse3"))) static inline unsigned match_mask(__m128i chunk, byte target) {
    return _mm_movemask_epi8(_mm_cmpeq_epi8(chunk, _mm_set1_epi8(static_cast<char>(target))));
}

// Writes the bytes of one 8-byte half not marked in drop (8 bits) and returns their count.
__attribute__((target("ssse3"))) static inline size_t pack_half(__m128i half, unsigned drop,
                                                                byte *out) {
    // A 64-bit load that 32-bit x86 has as well.
    const __m128i control = _mm_loadl_epi64(reinterpret_cast<const __m128i *>(&pack_table[drop]));
    _mm_storel_epi64(reinterpret_cast<__m128i *>(out), _mm_shuffle_epi8(half, control));
    return 8 - bit_counts[drop];
}

__attribute__((target("ssse3"))) static size_t pack(__m128i chunk, unsigned drop, byte *out) {
    const size_t low = pack_half(chunk, drop & 0xFF, out);
    return low + pack_half(_mm_srli_si128(chunk, 8), drop >> 8, out + low);
}

// Writes one 8-byte half with the byte fill next to each byte marked in mask (8 bits),
// before or after it as the table says, and returns the count written.
__attribute__((target("ssse3"))) static inline size_t
spread_half(__m128i half, unsigned mask, const std::array<std::array<byte, 16>, 256> &table,
            byte fill, byte *out) {
    const __m128i control = _mm_loadu_si128(reinterpret_cast<const __m128i *>(table[mask].data()));
    const __m128i gaps = _mm_cmpeq_epi8(control, _mm_set1_epi8(static_cast<char>(0x80)));
    const __m128i spread =
        _mm_or_si128(_mm_shuffle_epi8(half, control),
                     _mm_and_si128(gaps, _mm_set1_epi8(static_cast<char>(fill))));
    _mm_storeu_si128(reinterpret_cast<__m128i *>(out), spread);
    return 8 + bit_counts[mask];
}

__attribute__((target("ssse3"))) static size_t
spread(__m128i chunk, unsigned mask, const std::array<std::array<byte, 16>, 256> &table, byte fill,
       byte *out) {
    const size_t low = spread_half(chunk, mask & 0xFF, table, fill, out);
    return low + spread_half(_mm_srli_si128(chunk, 8), mask >> 8, table, fill, out + low);
}

// The byte the rules of mode act on.
template <int mode> constexpr byte target_of() {
    return mode == MODE_LF_ADD_CR || mode == MODE_KILL_LF || mode == MODE_UNDOUBLE_LF ? LF : CR;
}

// Converts one 16-byte chunk, whose target bytes are marked in hits, into out. Returns the
// bytes written, or -1 for an undoubling chunk that holds a pair: such pairs are rare,
// so that chunk is left to the byte rules.
template <int mode>
__attribute__((target("ssse3"))) static inline long chunk16(__m128i chunk, unsigned hits,
                                                            convert_state *state, byte *out) {
    if constexpr (mode == MODE_KILL_CR || mode == MODE_KILL_LF) {
        return static_cast<long>(pack(chunk, hits, out));
    } else if constexpr (mode == MODE_CR_ADD_LF) {
        return static_cast<long>(spread(chunk, hits, gap_after_table, LF, out));
    } else if constexpr (mode == MODE_LF_ADD_CR) {
        return static_cast<long>(spread(chunk, hits, gap_before_table, CR, out));
    } else {
        // Undoubling: a target byte right after a kept one is dropped.
        if (hits & ((hits << 1) | unsigned(state->unpaired)))
            return -1;
        _mm_storeu_si128(reinterpret_cast<__m128i *>(out), chunk);
        state->unpaired = hits & 0x8000;
        return 16;
    }
}

// The chunk loop for one mode, so that the choice of rule is made once per block.
template <int mode> struct ssse3_chunks {
    __attribute__((target("ssse3"))) static size_t run(convert_state *state, const byte *in,
                                                       size_t n, byte *out, size_t *written) {
        size_t i = 0, len = 0;
        for (; i + 16 <= n; i += 16) {
            const __m128i chunk = _mm_loadu_si128(reinterpret_cast<const __m128i *>(in + i));
            const long put =
                chunk16<mode>(chunk, match_mask(chunk, target_of<mode>()), state, out + len);
            if (put < 0)
                break;
            len += static_cast<size_t>(put);
        }
        *written = len;
        return i;
    }
};

// The same 32 bytes at a time: most pieces of text hold no target byte, or one, and a
// piece with none is copied as it is.
template <int mode> struct avx2_pieces {
    __attribute__((target("avx2"))) static size_t run(convert_state *state, const byte *in,
                                                      size_t n, byte *out, size_t *written) {
        const __m256i target = _mm256_set1_epi8(static_cast<char>(target_of<mode>()));
        size_t i = 0, len = 0;
        for (; i + 32 <= n; i += 32) {
            const __m256i piece = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(in + i));
            const unsigned hits =
                static_cast<unsigned>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(piece, target)));
            if (hits == 0) {
                _mm256_storeu_si256(reinterpret_cast<__m256i *>(out + len), piece);
                len += 32;
                state->unpaired = false;
                continue;
            }
            if constexpr (mode == MODE_UNDOUBLE_CR || mode == MODE_UNDOUBLE_LF) {
                // Without a pair the piece stays as it is; a piece with one goes to the byte
                // rules.
                if (hits & ((hits << 1) | unsigned(state->unpaired)))
                    break;
                _mm256_storeu_si256(reinterpret_cast<__m256i *>(out + len), piece);
                len += 32;
                state->unpaired = hits >> 31;
                continue;
            }
            const long low =
                chunk16<mode>(_mm256_castsi256_si128(piece), hits & 0xFFFF, state, out + len);
            if (low < 0)
                break;
            len += static_cast<size_t>(low);
            const long high =
                chunk16<mode>(_mm256_extracti128_si256(piece, 1), hits >> 16, state, out + len);
            if (high < 0) {
                i += 16;
                break;
            }
            len += static_cast<size_t>(high);
        }
        *written = len;
        return i;
    }
};

bool have_avx2() {
    return __builtin_cpu_supports("avx2");
}

size_t convert_chunks_avx2(int mode, convert_state *state, const byte *in, size_t n, byte *out,
                           size_t *written) {
    return run_for_mode<avx2_pieces>(mode, state, in, n, out, written);
}

size_t convert_chunks_ssse3(int mode, convert_state *state, const byte *in, size_t n, byte *out,
                            size_t *written) {
    return run_for_mode<ssse3_chunks>(mode, state, in, n, out, written);
}

#else

bool have_ssse3() {
    return false;
}

bool have_avx2() {
    return false;
}

size_t convert_chunks_avx2(int, convert_state *, const unsigned char *, size_t, unsigned char *,
                           size_t *written) {
    *written = 0;
    return 0;
}

size_t convert_chunks_ssse3(int, convert_state *, const unsigned char *, size_t, unsigned char *,
                            size_t *written) {
    *written = 0;
    return 0;
}

#endif
