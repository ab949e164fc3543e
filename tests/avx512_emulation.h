// The few AVX-512 and BMI2 intrinsics the AVX-512 kernel uses, as plain C++ with the
// meaning Intel's documentation gives each one, so that the kernel's own source can be
// compiled and tested on a processor without them (kernels/avx512/blocks.cpp built with
// NIVREL_AVX512_EMULATION). The names are the intrinsics' own, on purpose: the kernel's
// code must compile unchanged. Lane k of a vector is byte k of memory; bit k of a mask
// is lane k.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace {

struct __m512i {
    unsigned char lane[64];
};
typedef uint64_t __mmask64;

// vmovdqu8/vmovdqu64 (unaligned load and store of 64 bytes).
inline __m512i _mm512_loadu_si512(const void *p) {
    __m512i v;
    memcpy(v.lane, p, 64);
    return v;
}

inline void _mm512_storeu_si512(void *p, __m512i v) {
    memcpy(p, v.lane, 64);
}

// vpbroadcastb: every lane a.
inline __m512i _mm512_set1_epi8(char a) {
    __m512i v;
    memset(v.lane, static_cast<unsigned char>(a), 64);
    return v;
}

// vpcmpeqb k, zmm, zmm: mask bit j set where lane j of a equals lane j of b.
inline __mmask64 _mm512_cmpeq_epi8_mask(__m512i a, __m512i b) {
    __mmask64 k = 0;
    for (int j = 0; j < 64; j++)
        if (a.lane[j] == b.lane[j])
            k |= __mmask64(1) << j;
    return k;
}

// vpblendmb: lane j of b where mask bit j is set, else lane j of a.
inline __m512i _mm512_mask_blend_epi8(__mmask64 k, __m512i a, __m512i b) {
    __m512i v;
    for (int j = 0; j < 64; j++)
        v.lane[j] = (k >> j) & 1 ? b.lane[j] : a.lane[j];
    return v;
}

// vpcompressb zmm {k}{z}: the lanes of a whose mask bit is set, in order, packed into the
// lowest lanes; every lane above them zero.
inline __m512i _mm512_maskz_compress_epi8(__mmask64 k, __m512i a) {
    __m512i v = {};
    int m = 0;
    for (int j = 0; j < 64; j++)
        if ((k >> j) & 1)
            v.lane[m++] = a.lane[j];
    return v;
}

// vpexpandb zmm {k} (merging): lane j takes the next of a's lanes, from lane 0 up, where
// mask bit j is set; a lane whose bit is clear keeps src's lane j.
inline __m512i _mm512_mask_expand_epi8(__m512i src, __mmask64 k, __m512i a) {
    __m512i v;
    int m = 0;
    for (int j = 0; j < 64; j++)
        v.lane[j] = (k >> j) & 1 ? a.lane[m++] : src.lane[j];
    return v;
}

// pdep: the low bits of a, from bit 0 up, deposited at the set bits of mask, from the
// lowest up; every other bit zero.
inline uint64_t _pdep_u64(uint64_t a, uint64_t mask) {
    uint64_t r = 0;
    for (int j = 0, m = 0; j < 64; j++)
        if ((mask >> j) & 1)
            r |= ((a >> m++) & 1) << j;
    return r;
}

// pext: the bits of a at the set bits of mask, from the lowest up, packed into the low
// bits; every bit above them zero.
inline uint64_t _pext_u64(uint64_t a, uint64_t mask) {
    uint64_t r = 0;
    for (int j = 0, m = 0; j < 64; j++)
        if ((mask >> j) & 1)
            r |= ((a >> j) & 1) << m++;
    return r;
}

} // namespace
