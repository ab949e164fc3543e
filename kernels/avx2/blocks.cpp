// The AVX2 kernel: 32 bytes at a time, on x86 processors that have AVX2.
#include "kernels/kernels.h"

#include <cstddef>
#include <cstdint>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>

namespace {

// Compiled for every x86 processor, since it runs on each to ask.
bool can_run_avx2() {
    return __builtin_cpu_supports("avx2");
}

} // namespace

// Everything from here to the pop is compiled for AVX2, and runs only where can_run
// said yes; all of it has internal linkage, so no AVX2 copy of an inline function is
// linked into code that runs on other processors.
#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx2"))), apply_to = function)
#else
#pragma GCC push_options
#pragma GCC target("avx2")
#endif

#include "kernels/block_loop.h"
#include "kernels/x86_shuffle.h"

namespace {

struct avx2 {
    struct block {
        __m256i low, high;
    };

    static block load(const byte *p) {
        return {_mm256_loadu_si256(reinterpret_cast<const __m256i *>(p)),
                _mm256_loadu_si256(reinterpret_cast<const __m256i *>(p + 32))};
    }

    static void store(const block &b, byte *out) {
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(out), b.low);
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(out + 32), b.high);
    }

    static uint64_t matches(const block &b, byte target) {
        const __m256i t = _mm256_set1_epi8(static_cast<char>(target));
        const uint32_t low =
            static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(b.low, t)));
        const uint32_t high =
            static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(b.high, t)));
        return low | uint64_t(high) << 32;
    }

    // Shuffles stay within 16-byte lanes: a block is packed or widened as four chunks.
    static void split(const block &b, __m128i chunks[4]) {
        chunks[0] = _mm256_castsi256_si128(b.low);
        chunks[1] = _mm256_extracti128_si256(b.low, 1);
        chunks[2] = _mm256_castsi256_si128(b.high);
        chunks[3] = _mm256_extracti128_si256(b.high, 1);
    }

    static size_t pack(const block &b, uint64_t drop, byte *out) {
        __m128i chunks[4];
        split(b, chunks);
        return pack_chunks<x86_shuffle>(chunks, drop, out);
    }

    static size_t widen(const block &b, uint64_t marked, byte target, byte *out) {
        __m128i chunks[4];
        split(b, chunks);
        return widen_chunks<x86_shuffle>(chunks, marked, target, out);
    }
};

} // namespace

extern const kernel avx2_kernel = {"avx2", convert_blocks_for<avx2>, can_run_avx2, 20};

#if defined(__clang__)
#pragma clang attribute pop
#else
#pragma GCC pop_options
#endif

#endif
