// The vector primitives of the shuffle steps on x86 (SSSE3's byte shuffle), for the SSSE3
// and AVX2 kernels: AVX2 shuffles bytes only within each 16-byte half of a register, so
// it packs and widens 16 bytes at a time as SSSE3 does. Include it after target_begin.h;
// everything here has internal linkage.
#pragma once

#include "shuffle_steps.h"

#include <immintrin.h>

namespace {

struct x86_shuffle {
    typedef __m128i vec;

    static vec load(const byte *p) {
        return _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
    }
    static void store(vec v, byte *p) {
        _mm_storeu_si128(reinterpret_cast<__m128i *>(p), v);
    }
    // A 64-bit load and store that 32-bit x86 has as well.
    static vec load8(const byte *p) {
        return _mm_loadl_epi64(reinterpret_cast<const __m128i *>(p));
    }
    static void store8(vec v, byte *p) {
        _mm_storel_epi64(reinterpret_cast<__m128i *>(p), v);
    }
    static vec shuffle(vec v, vec control) {
        return _mm_shuffle_epi8(v, control);
    }
    static vec high_half(vec v) {
        return _mm_srli_si128(v, 8);
    }
    static vec splat(byte b) {
        return _mm_set1_epi8(static_cast<char>(b));
    }
    static vec equal(vec a, vec b) {
        return _mm_cmpeq_epi8(a, b);
    }
    static vec and_(vec a, vec b) {
        return _mm_and_si128(a, b);
    }
    static vec or_(vec a, vec b) {
        return _mm_or_si128(a, b);
    }
    static vec xor_(vec a, vec b) {
        return _mm_xor_si128(a, b);
    }
};

} // namespace
