// The block rules 16 bytes at a time, on 64-bit ARM, whose every processor has NEON.
#include "blocks.h"

#include "kernels.h"
#include "modes.h"
#include "shuffle_tables.h"

#include <array>
#include <cstddef>
#include <cstdint>

#if defined(__aarch64__)
#include <arm_neon.h>

#include "block_loop.h"

namespace {

// Writes the bytes of half not marked in drop (8 bits) and returns their count; stores 8.
inline size_t pack_half(uint8x8_t half, unsigned drop, byte *out) {
    vst1_u8(out, vtbl1_u8(half, vcreate_u8(pack_table[drop])));
    return 8 - bit_counts[drop];
}

// Writes half with an LF after each byte marked in mask (8 bits) and returns the count
// written; stores 16.
inline size_t spread_half(uint8x8_t half, unsigned mask, byte *out) {
    const uint8x16_t control = vld1q_u8(spread_table[mask].data());
    const uint8x16_t gaps = vceqq_u8(control, vdupq_n_u8(0x80));
    const uint8x16_t spread =
        vorrq_u8(vqtbl1q_u8(vcombine_u8(half, half), control), vandq_u8(gaps, vdupq_n_u8(LF)));
    vst1q_u8(out, spread);
    return 8 + bit_counts[mask];
}

// The eight 8-byte halves of a block.
inline uint8x8_t half_of(const uint8x16x4_t &b, int h) {
    return h % 2 ? vget_high_u8(b.val[h / 2]) : vget_low_u8(b.val[h / 2]);
}

struct neon {
    typedef uint8x16x4_t block;

    static block load(const byte *p) {
        return vld1q_u8_x4(p);
    }

    static void store(const block &b, byte *out) {
        vst1q_u8_x4(out, b);
    }

    // NEON has no movemask: each match keeps its own bit of a byte, and pairwise adds
    // gather the 64 bits.
    static uint64_t matches(const block &b, byte target) {
        static const uint8_t bit_of[16] = {1, 2, 4, 8, 16, 32, 64, 128,
                                           1, 2, 4, 8, 16, 32, 64, 128};
        const uint8x16_t bits = vld1q_u8(bit_of), t = vdupq_n_u8(target);
        uint8x16_t m[4];
        for (int k = 0; k < 4; k++)
            m[k] = vandq_u8(vceqq_u8(b.val[k], t), bits);
        const uint8x16_t sum = vpaddq_u8(vpaddq_u8(m[0], m[1]), vpaddq_u8(m[2], m[3]));
        return vgetq_lane_u64(vreinterpretq_u64_u8(vpaddq_u8(sum, sum)), 0);
    }

    // A chunk of text seldom has more than one byte to drop, and one with none or one
    // takes a single lookup.
    static size_t pack(const block &b, uint64_t drop, byte *out) {
        size_t len = 0;
        for (int k = 0; k < 4; k++) {
            const unsigned chunk_drop = (drop >> (16 * k)) & 0xFFFF;
            if (chunk_drop & (chunk_drop - 1)) {
                len += pack_half(half_of(b, 2 * k), chunk_drop & 0xFF, out + len);
                len += pack_half(half_of(b, 2 * k + 1), chunk_drop >> 8, out + len);
                continue;
            }
            const unsigned at = static_cast<unsigned>(__builtin_ctz(chunk_drop | 0x10000));
            vst1q_u8(out + len, vqtbl1q_u8(b.val[k], vld1q_u8(squeeze_table[at].data())));
            len += 16 - (chunk_drop != 0);
        }
        return len;
    }

    static size_t widen(const block &b, uint64_t marked, byte target, byte *out) {
        block c = b;
        if (target == LF)
            for (int k = 0; k < 4; k++)
                c.val[k] = veorq_u8(
                    c.val[k], vandq_u8(vceqq_u8(c.val[k], vdupq_n_u8(LF)), vdupq_n_u8(LF ^ CR)));
        size_t len = 0;
        for (int h = 0; h < 8; h++)
            len += spread_half(half_of(c, h), (marked >> (8 * h)) & 0xFF, out + len);
        return len;
    }
};

} // namespace

size_t convert_blocks_neon(convert_mode mode, convert_state *state, const byte *in, size_t n,
                           byte *out, size_t *written) {
    return convert_blocks_for<neon>(mode, state, in, n, out, written);
}

#endif
