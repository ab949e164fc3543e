// The AVX-512 kernel: a whole 64-byte block in one register, on x86-64 processors with
// AVX512BW and VBMI2. Dropping bytes is one compress (vpcompressb) of the kept bytes into
// the low lanes; widening is one expand (vpexpandb) for each half block, which spreads its
// 32 bytes over 64 lanes and leaves an LF in the lane after each marked byte.
//
// Built a second time for the tests with NIVREL_AVX512_EMULATION, over plain C++
// definitions of the same intrinsics (tests/avx512_emulation.h), so that machines without
// AVX-512 check this code too.
#include "kernels/kernels.h"
#include "kernels/list.h"

#include <cstddef>
#include <cstdint>

#if defined(NIVREL_AVX512_EMULATION)
#include "avx512_emulation.h"
#define NIVREL_AVX512_KERNEL avx512_emulated_kernel
#define NIVREL_AVX512_NAME "avx512-emulated"
#elif defined(NIVREL_BUILDS_AVX512)
#include <immintrin.h>
#define NIVREL_AVX512_KERNEL avx512_kernel
#define NIVREL_AVX512_NAME "avx512"
#endif

#if defined(NIVREL_AVX512_KERNEL)

namespace {

// Compiled for the processor at large, like the program's other code: it decides whether
// the code below may run. The compiler's check also asks whether the system saves the
// 512-bit registers.
bool can_run_avx512() {
#if defined(NIVREL_AVX512_EMULATION)
    return true;
#else
    return __builtin_cpu_supports("avx512bw") && __builtin_cpu_supports("avx512vbmi2") &&
           __builtin_cpu_supports("bmi2") && __builtin_cpu_supports("popcnt");
#endif
}

} // namespace

// Compiled for AVX-512 (the emulation for the processor at large). Counting bits is the
// compiler's builtin, not an inline library function that could be emitted once for
// every caller.
#if !defined(NIVREL_AVX512_EMULATION)
#define NIVREL_TARGET "avx512bw,avx512vbmi2,bmi2,popcnt"
#include "kernels/target_begin.h"
#endif

#include "kernels/block_loop.h"

namespace {

// Of the 64 lanes a half block widens into, those its 32 bytes fill, in order, given the
// bytes marked for an LF after them: each byte is given two slots (bit 2k for the byte, bit
// 2k+1 for an LF), the LF slot is kept only after a marked byte, and the kept slots are
// closed up, their byte slots making the mask.
inline uint64_t byte_lanes(uint32_t marked) {
    constexpr uint64_t byte_slots = 0x5555555555555555;
    const uint64_t kept_slots = byte_slots | _pdep_u64(marked, ~byte_slots);
    return _pext_u64(byte_slots, kept_slots);
}

// Writes the 32 bytes in the low lanes of half with an LF after each byte marked in marked
// (32 bits) and returns the count written; stores 64 bytes. (A store of all 64 lanes costs
// less than one masked to the count.)
inline size_t widen_half(__m512i half, uint32_t marked, byte *out) {
    const __m512i lfs = _mm512_set1_epi8(static_cast<char>(LF));
    _mm512_storeu_si512(out, _mm512_mask_expand_epi8(lfs, byte_lanes(marked), half));
    return 32 + static_cast<size_t>(__builtin_popcount(marked));
}

struct avx512 {
    struct block {
        __m512i bytes;
    };

    static block load(const byte *p) {
        return {_mm512_loadu_si512(p)};
    }

    static void store(const block &b, byte *out) {
        _mm512_storeu_si512(out, b.bytes);
    }

    static uint64_t matches(const block &b, byte target) {
        return _mm512_cmpeq_epi8_mask(b.bytes, _mm512_set1_epi8(static_cast<char>(target)));
    }

    // Stores 64 bytes: the kept ones, then zeros.
    static size_t pack(const block &b, uint64_t drop, byte *out) {
        _mm512_storeu_si512(out, _mm512_maskz_compress_epi8(~drop, b.bytes));
        return 64 - static_cast<size_t>(__builtin_popcountll(drop));
    }

    // Each marked byte becomes the CR of its CR LF (a no-op for CR), then each half block
    // is widened on its own: 32 bytes give at most 64.
    static size_t widen(const block &b, uint64_t marked, byte, byte *out) {
        const __m512i crs =
            _mm512_mask_blend_epi8(marked, b.bytes, _mm512_set1_epi8(static_cast<char>(CR)));
        // Bytes 32 to 63 moved down to lanes 0 to 31.
        const __m512i high = _mm512_maskz_compress_epi8(~uint64_t(0) << 32, crs);
        const size_t low = widen_half(crs, static_cast<uint32_t>(marked), out);
        return low + widen_half(high, static_cast<uint32_t>(marked >> 32), out + low);
    }
};

// The modes that leave every byte where it is: a block at a time, each byte equal to from
// replaced by the other line end.
size_t replace_blocks(const byte *in, size_t n, byte from, byte *out) {
    const __m512i target = _mm512_set1_epi8(static_cast<char>(from));
    const __m512i other = _mm512_set1_epi8(static_cast<char>(from ^ CR ^ LF));
    size_t i = 0;
    for (; n - i >= block_bytes; i += block_bytes) {
        const __m512i b = _mm512_loadu_si512(in + i);
        _mm512_storeu_si512(out + i,
                            _mm512_mask_blend_epi8(_mm512_cmpeq_epi8_mask(b, target), b, other));
    }
    return i;
}

} // namespace

extern const kernel NIVREL_AVX512_KERNEL = {NIVREL_AVX512_NAME, convert_blocks_for<avx512>,
                                            can_run_avx512, replace_blocks};

#if !defined(NIVREL_AVX512_EMULATION)
#include "kernels/target_end.h"
#endif

#endif
