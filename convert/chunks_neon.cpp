#include "chunks_neon.h"

#include "mode_dispatch.h"
#include "modes.h"
#include "shuffle_tables.h"

#if defined(__aarch64__)
#include <arm_neon.h>

bool have_neon() {
    return true;
}

// The target bytes of an 8-byte half as an 8-bit mask: NEON has no movemask, so each
// match keeps its own bit and the bits are added.
static inline unsigned half_mask(uint8x8_t half, uint8x8_t target) {
    static const uint8_t bits[8] = {1, 2, 4, 8, 16, 32, 64, 128};
    return vaddv_u8(vand_u8(vceq_u8(half, target), vld1_u8(bits)));
}

// Writes the bytes of half not marked in drop and returns their count.
static inline size_t pack_half(uint8x8_t half, unsigned drop, byte *out) {
    vst1_u8(out, vtbl1_u8(half, vcreate_u8(pack_table[drop])));
    return 8 - bit_counts[drop];
}

// Writes half with fill next to each byte marked in mask, as the table says, and returns
// the count written.
static inline size_t spread_half(uint8x8_t half, unsigned mask,
                                 const std::array<std::array<byte, 16>, 256> &table, byte fill,
                                 byte *out) {
    const uint8x16_t control = vld1q_u8(table[mask].data());
    const uint8x16_t gaps = vceqq_u8(control, vdupq_n_u8(0x80));
    const uint8x16_t spread =
        vorrq_u8(vqtbl1q_u8(vcombine_u8(half, half), control), vandq_u8(gaps, vdupq_n_u8(fill)));
    vst1q_u8(out, spread);
    return 8 + bit_counts[mask];
}

// The chunk loop for one mode, so that the choice of rule is made once per block.
template <int mode> struct neon_chunks {
    static size_t run(convert_state *state, const byte *in, size_t n, byte *out, size_t *written) {
        constexpr bool lf_mode =
            mode == MODE_LF_ADD_CR || mode == MODE_KILL_LF || mode == MODE_UNDOUBLE_LF;
        const uint8x8_t target = vdup_n_u8(lf_mode ? LF : CR);
        size_t i = 0, len = 0;
        for (; i + 16 <= n; i += 16) {
            const uint8x16_t chunk = vld1q_u8(in + i);
            const uint8x8_t low = vget_low_u8(chunk), high = vget_high_u8(chunk);
            const unsigned low_hits = half_mask(low, target), high_hits = half_mask(high, target);
            if constexpr (mode == MODE_KILL_CR || mode == MODE_KILL_LF) {
                len += pack_half(low, low_hits, out + len);
                len += pack_half(high, high_hits, out + len);
            } else if constexpr (mode == MODE_CR_ADD_LF) {
                len += spread_half(low, low_hits, gap_after_table, LF, out + len);
                len += spread_half(high, high_hits, gap_after_table, LF, out + len);
            } else if constexpr (mode == MODE_LF_ADD_CR) {
                len += spread_half(low, low_hits, gap_before_table, CR, out + len);
                len += spread_half(high, high_hits, gap_before_table, CR, out + len);
            } else {
                // Undoubling: a chunk holding a pair is left to the byte rules.
                const unsigned hits = low_hits | high_hits << 8;
                if (hits & ((hits << 1) | unsigned(state->unpaired)))
                    break;
                vst1q_u8(out + len, chunk);
                len += 16;
                state->unpaired = hits & 0x8000;
            }
        }
        *written = len;
        return i;
    }
};

size_t convert_chunks_neon(int mode, convert_state *state, const byte *in, size_t n, byte *out,
                           size_t *written) {
    return run_for_mode<neon_chunks>(mode, state, in, n, out, written);
}

#else

bool have_neon() {
    return false;
}

size_t convert_chunks_neon(int, convert_state *, const unsigned char *, size_t, unsigned char *,
                           size_t *written) {
    *written = 0;
    return 0;
}

#endif
