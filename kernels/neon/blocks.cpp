// The NEON kernel: 16 bytes at a time, on 64-bit ARM, whose every processor has NEON.
#include "kernels/kernels.h"
#include "kernels/list.h"

#include <cstddef>
#include <cstdint>

#if defined(NIVREL_BUILDS_NEON)
#include <arm_neon.h>

#include "kernels/block_loop.h"
#include "kernels/shuffle_steps.h"

namespace {

// The primitives of the shuffle steps. NEON's table lookup gives 0 for an index past the
// table, as x86's shuffle does for 0x80.
struct neon_shuffle {
    typedef uint8x16_t vec;

    static vec load(const byte *p) {
        return vld1q_u8(p);
    }
    static void store(vec v, byte *p) {
        vst1q_u8(p, v);
    }
    static vec load8(const byte *p) {
        const uint8x8_t low = vld1_u8(p);
        return vcombine_u8(low, low);
    }
    static void store8(vec v, byte *p) {
        vst1_u8(p, vget_low_u8(v));
    }
    static vec shuffle(vec v, vec control) {
        return vqtbl1q_u8(v, control);
    }
    static vec high_half(vec v) {
        return vextq_u8(v, v, 8);
    }
    static vec splat(byte b) {
        return vdupq_n_u8(b);
    }
    static vec equal(vec a, vec b) {
        return vceqq_u8(a, b);
    }
    static vec and_(vec a, vec b) {
        return vandq_u8(a, b);
    }
    static vec or_(vec a, vec b) {
        return vorrq_u8(a, b);
    }
    static vec xor_(vec a, vec b) {
        return veorq_u8(a, b);
    }
};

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

    static size_t pack(const block &b, uint64_t drop, byte *out) {
        return pack_chunks<neon_shuffle>(b.val, drop, out);
    }

    static size_t widen(const block &b, uint64_t marked, byte target, byte *out) {
        return widen_chunks<neon_shuffle>(b.val, marked, target, out);
    }
};

// Every 64-bit ARM processor has NEON.
bool can_run_neon() {
    return true;
}

} // namespace

extern const kernel neon_kernel = {"neon", convert_blocks_for<neon>, can_run_neon, nullptr};

#endif
