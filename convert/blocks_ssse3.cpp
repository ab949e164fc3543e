// The block rules 16 bytes at a time, on x86 processors with SSSE3 (and without AVX2).
#include "blocks.h"

#include "kernels.h"
#include "modes.h"
#include "shuffle_tables.h"

#include <array>
#include <cstddef>
#include <cstdint>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>

// Everything from here on is compiled for SSSE3, and runs only where can_run(PATH_SSSE3) said yes.
#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("ssse3"))), apply_to = function)
#else
#pragma GCC target("ssse3")
#endif

#include "block_loop.h"
#include "x86_halves.h"

namespace {

// The block type and operations handed to convert_blocks_for as its template argument; chunk[0]
// holds the block's first 16 bytes.
struct ssse3 {
    struct block {
        __m128i chunk[4];
    };

    // The unaligned load takes p at any address, but all 64 bytes from p must be readable.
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

    // Sets bit i of the result when byte i of the block equals target: a match at byte 20 is bit 4
    // of chunk 1, moved up by 16 to bit 20.
    static uint64_t matches(const block &b, byte target) {
        const __m128i t = _mm_set1_epi8(static_cast<char>(target));
        uint64_t hits = 0;
        // Each 16-bit mask is widened to 64 bits before the shift, since chunk 3 moves up by 48.
        for (int k = 0; k < 4; k++)
            hits |=
                uint64_t(static_cast<uint16_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(b.chunk[k], t))))
                << (16 * k);
        return hits;
    }

    static size_t pack(const block &b, uint64_t drop, byte *out) {
        return pack_chunks(b.chunk, drop, out);
    }

    static size_t widen(const block &b, uint64_t marked, byte target, byte *out) {
        return widen_chunks(b.chunk, marked, target, out);
    }
};

} // namespace

// Mode and state pass straight through to the template; ssse3 supplies the work on one block.
size_t convert_blocks_ssse3(convert_mode mode, convert_state *state, const byte *in, size_t n,
                            byte *out, size_t *written) {
    return convert_blocks_for<ssse3>(mode, state, in, n, out, written);
}

#if defined(__clang__)
#pragma clang attribute pop
#endif

#endif
