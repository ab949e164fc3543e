// The SSSE3 kernel: 16 bytes at a time, on x86 processors that have SSSE3.
#include "kernels/kernels.h"
#include "kernels/list.h"

#include <cstddef>
#include <cstdint>

#if defined(NIVREL_BUILDS_SSSE3)
#include <immintrin.h>

namespace {

// Compiled for every x86 processor, since it runs on each to ask.
bool can_run_ssse3() {
    return __builtin_cpu_supports("ssse3");
}

} // namespace

// Set before target_begin.h is included, which stops with an error without it; can_run_ssse3
// stands above so that it stays outside the SSSE3 code.
#define NIVREL_TARGET "ssse3"
#include "kernels/target_begin.h"

#include "kernels/block_loop.h"
#include "kernels/x86_shuffle.h"

namespace {

struct ssse3 {
    struct block {
        __m128i chunk[4];
    };

    static block load(const byte *p) {
        block b;
        for (int k = 0; k < 4; k++)
            b.chunk[k] = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + 16 * k));
        return b;
    }

    static void store(const block &b, byte *out) {
        for (int k = 0; k < 4; k++)
            _mm_storeu_si128(reinterpret_cast<__m128i *>(out + 16 * k), b.chunk[k]);
    }

    // Bit i of the result stands for byte i of the block: a target at byte 21 is bit 5 of chunk
    // 1's 16-bit mask, shifted by 16 to bit 21.
    static uint64_t matches(const block &b, byte target) {
        const __m128i t = _mm_set1_epi8(static_cast<char>(target));
        uint64_t hits = 0;
        for (int k = 0; k < 4; k++)
            hits |=
                uint64_t(static_cast<uint16_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(b.chunk[k], t))))
                << (16 * k);
        return hits;
    }

    static size_t pack(const block &b, uint64_t drop, byte *out) {
        return pack_chunks<x86_shuffle>(b.chunk, drop, out);
    }

    // For LF, marked must cover every LF in the block, since each one is made a CR first and an
    // unmarked one would stay a lone CR.
    static size_t widen(const block &b, uint64_t marked, byte target, byte *out) {
        return widen_chunks<x86_shuffle>(b.chunk, marked, target, out);
    }
};

} // namespace

// Without extern a const here would have internal linkage, and table.cpp could not take its
// address.
extern const kernel ssse3_kernel = {"ssse3", convert_blocks_for<ssse3>, can_run_ssse3, nullptr};

#include "kernels/target_end.h"

#endif
