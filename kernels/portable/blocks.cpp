// The portable kernel: 64-bit words, two at a time in the compiler's vectors, with no
// processor-specific code; the kernel of every processor that has no faster one.
#include "kernels/kernels.h"

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "kernels/block_loop.h"

namespace {

// Byte k of memory is bits 8k to 8k+7 of a word, whatever the processor's byte order.
inline uint64_t load_word(const byte *p) {
    uint64_t w;
    memcpy(&w, p, 8);
    return std::endian::native == std::endian::big ? __builtin_bswap64(w) : w;
}

inline void store_word(uint64_t w, byte *p) {
    if (std::endian::native == std::endian::big)
        w = __builtin_bswap64(w);
    memcpy(p, &w, 8);
}

// 0x80 in each byte of w that equals target, 0 in every other: exact, with no carry
// from one byte into the next.
inline uint64_t target_bytes(uint64_t w, byte target) {
    constexpr uint64_t low7 = 0x7F7F7F7F7F7F7F7F;
    const uint64_t y = w ^ (0x0101010101010101 * target);
    return ~(((y & low7) + low7) | y | low7);
}

// The top bit of each byte of m gathered into 8 bits, byte k to bit k: the multiply moves
// each one to bit 56 + k without any two meeting.
inline unsigned byte_bits(uint64_t m) {
    return static_cast<unsigned>(((m >> 7) * 0x0102040810204080) >> 56);
}

// The bytes of w below byte at (0 to 8), as a mask; in two shifts, as one of 64 bits
// would be undefined.
inline uint64_t below(unsigned at) {
    return ((uint64_t(1) << (4 * at)) << (4 * at)) - 1;
}

// Writes the bytes of w not marked in drop (8 bits) and returns their count; they are put
// together in a register and stored as one word. Most words of text have none marked, or
// one.
inline size_t pack_word(uint64_t w, unsigned drop, byte *out) {
    if (drop == 0) {
        store_word(w, out);
        return 8;
    }
    if (drop & (drop - 1)) {
        uint64_t packed = 0;
        unsigned put = 0, left = 8;
        while (drop) {
            const unsigned at = static_cast<unsigned>(__builtin_ctz(drop));
            packed |= (w & below(at)) << (8 * put);
            put += at;
            w = (w >> (8 * at)) >> 8;
            drop >>= at + 1;
            left -= at + 1;
        }
        store_word(packed | w << (8 * put), out);
        return put + left;
    }
    // Exactly one byte dropped here, so ctz has a bit to find: the bytes above it move
    // down one.
    const uint64_t kept = below(static_cast<unsigned>(__builtin_ctz(drop)));
    store_word((w & kept) | ((w >> 8) & ~kept), out);
    return 7;
}

struct words {
    struct block {
        uint64_t w[8];
    };

    static block load(const byte *p) {
        block b;
        for (int k = 0; k < 8; k++)
            b.w[k] = load_word(p + 8 * k);
        return b;
    }

    static void store(const block &b, byte *out) {
        for (int k = 0; k < 8; k++)
            store_word(b.w[k], out + 8 * k);
    }

    static uint64_t matches(const block &b, byte target) {
        uint64_t found[8], any = 0;
        for (int k = 0; k < 8; k++)
            any |= found[k] = target_bytes(b.w[k], target);
        if (any == 0)
            return 0;
        uint64_t hits = 0;
        for (int k = 0; k < 8; k++)
            hits |= uint64_t(byte_bits(found[k])) << (8 * k);
        return hits;
    }

    static size_t pack(const block &b, uint64_t drop, byte *out) {
        size_t len = 0;
        for (int k = 0; k < 8; k++)
            len += pack_word(b.w[k], (drop >> (8 * k)) & 0xFF, out + len);
        return len;
    }
};

// Two words side by side in the compiler's vectors: one 16-byte register where the
// processor has them (SSE2 on x86-64, VSX, z/Architecture vectors), two words elsewhere.
// Each lane holds 8 bytes of memory as load_word gives them.
typedef uint64_t word_pair __attribute__((vector_size(16)));

#if defined(__GNUC__) && !defined(__clang__)
// GCC warns that passing such a vector in and out of functions has no fixed calling
// convention on processors without vector registers (32-bit x86); these functions have
// internal linkage and are all inlined, so no calling convention is involved.
#pragma GCC diagnostic ignored "-Wpsabi"
#endif

inline word_pair load_pair(const byte *p) {
    word_pair v;
    if constexpr (std::endian::native == std::endian::little)
        memcpy(&v, p, sizeof v);
    else
        v = word_pair{load_word(p), load_word(p + 8)};
    return v;
}

// 0x01 in each byte of both lanes that equals target, 0 in every other: by comparing 16
// bytes at once where the processor has vectors to do it in, else as target_bytes does
// (the compiler would compare byte by byte).
inline word_pair target_lanes(word_pair w, byte target) {
#if defined(__SSE2__) || defined(__VSX__) || defined(__ALTIVEC__) || defined(__VX__) ||            \
    defined(__riscv_vector) || defined(__ARM_NEON) || defined(__mips_msa)
    typedef byte byte_lanes __attribute__((vector_size(16)));
    const auto equal = reinterpret_cast<byte_lanes>(w) == target;
    return reinterpret_cast<word_pair>(equal) & 0x0101010101010101;
#else
    constexpr uint64_t low7 = 0x7F7F7F7F7F7F7F7F;
    const word_pair y = w ^ (0x0101010101010101 * target);
    return ~(((y & low7) + low7) | y | low7) >> 7;
#endif
}

// Writes the two words of w (as load_pair gives them) without the bytes marked 0x01 in
// dropped, whatever their number, and returns the count written; stores up to 16 bytes
// past it. Each kept byte moves down by the number dropped below it, in three rounds of
// 1, 2 and 4 bytes (a byte moves in the rounds of the bits of its count; lowest first, no
// byte lands on one that stays), with its count riding along.
inline size_t squeeze_pair(word_pair w, word_pair dropped, byte *out) {
    constexpr uint64_t ones = 0x0101010101010101;
    // Byte k of upto: the dropped bytes up to and including byte k.
    word_pair upto = dropped + (dropped << 8);
    upto += upto << 16;
    upto += upto << 32;
    const word_pair gone = (dropped << 8) - dropped;
    word_pair shift = (upto - dropped) & ~gone;
    w &= ~gone;
    for (int round = 0; round < 3; round++) {
        const word_pair moving = (((shift >> round) & ones) << 8) - ((shift >> round) & ones);
        const int by = 8 << round;
        w = (w & ~moving) | ((w & moving) >> by);
        shift = (shift & ~moving) | ((shift & moving) >> by);
    }
    store_word(w[0], out);
    const size_t low = 8 - (upto[0] >> 56);
    store_word(w[1], out + low);
    return low + 8 - (upto[1] >> 56);
}

// Writes word with CR LF in place of each byte marked 0x01 in marked, whatever their
// number, each marked byte being target, and returns the count written; stores up to 8
// bytes past it. Each half of the word is widened in a lane of its own (4 bytes give at
// most 8): each byte moves up by the number marked below it, in two rounds of 2 and 1
// bytes (a byte moves in the rounds of the bits of its count; highest first, no byte lands
// on one that stays), with its count and its mark riding along; an LF then goes after
// each marked byte.
template <byte target> inline size_t spread_word(uint64_t word, uint64_t marked, byte *out) {
    constexpr uint64_t ones = 0x0101010101010101, low_half = 0xFFFFFFFF;
    word_pair w = {word & low_half, word >> 32}, mark = {marked & low_half, marked >> 32};
    if constexpr (target != CR)
        w ^= (mark << 3) - mark;
    // Byte k of upto: the bytes marked up to and including byte k.
    word_pair upto = mark + (mark << 8);
    upto += upto << 16;
    word_pair shift = (upto - mark) & low_half;
    for (int round = 1; round >= 0; round--) {
        const word_pair bit = (shift >> round) & ones;
        const word_pair moving = (bit << 8) - bit;
        const int by = 8 << round;
        w = (w & ~moving) | ((w & moving) << by);
        shift = (shift & ~moving) | ((shift & moving) << by);
        mark = (mark & ~moving) | ((mark & moving) << by);
    }
    // LF is 8 + 2.
    w |= (mark << 11) | (mark << 9);
    const size_t low = 4 + ((upto[0] >> 24) & 0xFF);
    store_word(w[0], out);
    store_word(w[1], out + low);
    return low + 4 + ((upto[1] >> 24) & 0xFF);
}

// Writes the two words of w (as load_pair gives them) with each target dropped, or made
// CR LF, and returns the count written; stores up to 16 bytes past it. at is
// target_lanes(w, target), in which a lane marks at most one byte: a few operations, and
// no branch.
template <byte target, bool widens>
inline size_t convert_pair(word_pair w, word_pair at, byte *out) {
    word_pair first, second = {0, 0};
    if constexpr (widens) {
        // The lane with its target made a CR, and made an LF: CR LF then takes the
        // target's byte and the next, the bytes after it move up one, and the last of
        // them (or the LF) spills into the next word.
        const word_pair to_other = (at << 3) - at;
        const word_pair as_cr = target == CR ? w : w ^ to_other;
        const word_pair as_lf = as_cr ^ to_other;
        const word_pair through = (at << 8) - 1;
        first = (as_cr & through) | ((as_lf << 8) & ~through);
        second = as_lf >> 56;
    } else {
        // The bytes below the target stay, the ones above it move down one.
        const word_pair below_target = at - 1;
        first = (w & below_target) | ((w >> 8) & ~below_target);
    }
    // 1 in each lane with no target, as at is then 0 and else at most 1 << 56 (worked out
    // so, since the compiler made at != 0 a branch).
    const word_pair no_target = (at - 1) >> 63;
    size_t len = 0;
    for (int lane = 0; lane < 2; lane++) {
        store_word(first[lane], out + len);
        if (widens)
            store_word(second[lane], out + len + 8);
        len += widens ? 9 - no_target[lane] : 7 + no_target[lane];
    }
    return len;
}

// Loads the 64-byte block at in into w, marks its targets in at, and returns the marks of
// all four pairs together (zero for a block without a target).
template <byte target>
inline word_pair load_block(const byte *in, word_pair w[4], word_pair at[4]) {
    word_pair any = {0, 0};
    for (int k = 0; k < 4; k++) {
        w[k] = load_pair(in + 16 * k);
        at[k] = target_lanes(w[k], target);
        any |= at[k];
    }
    return any;
}

// One 64-byte block at in, loaded into w with its targets marked in at, each dropped or
// made CR LF; returns the count written. A word of text seldom holds two line ends, and a
// block with such a word takes the slower way, which does any number.
template <byte target, bool widens>
inline size_t drop_or_widen_block(const word_pair w[4], const word_pair at[4], const byte *in,
                                  byte *out) {
    word_pair crowded = {0, 0};
    for (int k = 0; k < 4; k++)
        crowded |= at[k] & (at[k] - 1);
    size_t len = 0;
    if (crowded[0] | crowded[1]) {
        if constexpr (widens) {
            // Read again, so that the usual way keeps its words in registers.
            for (size_t k = 0; k < block_bytes; k += 8) {
                const uint64_t word = load_word(in + k);
                len += spread_word<target>(word, target_bytes(word, target) >> 7, out + len);
            }
        } else {
            for (int k = 0; k < 4; k++)
                len += squeeze_pair(w[k], at[k], out + len);
        }
        return len;
    }
    for (int k = 0; k < 4; k++)
        len += convert_pair<target, widens>(w[k], at[k], out + len);
    return len;
}

// The whole 64-byte blocks of in[0..n), as convert_blocks does, for the modes that drop or
// widen every target byte, without the 64-bit mask of the targets, which in words costs
// more than the conversion (doc/performance.md gives what each way measured). As in
// convert_blocks, only two blocks in a row with no target are stored as they are (text
// that has none, an LF file under -k); every other block is converted, with or without
// one.
template <byte target, bool widens>
size_t drop_or_widen_blocks(const byte *in, size_t n, byte *out, size_t *written) {
    size_t i = 0, len = 0;
    for (; n - i >= 2 * block_bytes; i += 2 * block_bytes) {
        word_pair w[8], at[8];
        const word_pair any = load_block<target>(in + i, w, at) |
                              load_block<target>(in + i + block_bytes, w + 4, at + 4);
        if ((any[0] | any[1]) == 0) {
            for (int k = 0; k < 8; k++) {
                store_word(w[k][0], out + len + 16 * k);
                store_word(w[k][1], out + len + 16 * k + 8);
            }
            len += 2 * block_bytes;
            continue;
        }
        len += drop_or_widen_block<target, widens>(w, at, in + i, out + len);
        // The second block's words are loaded again once the first block is stored (the
        // stores may alias them, so the compiler cannot keep them), instead of being held in
        // registers that the first one's conversion needs; widening, which needs the most,
        // finds its targets again too.
        if constexpr (widens)
            load_block<target>(in + i + block_bytes, w + 4, at + 4);
        else
            for (int k = 0; k < 4; k++)
                w[4 + k] = load_pair(in + i + block_bytes + 16 * k);
        len += drop_or_widen_block<target, widens>(w + 4, at + 4, in + i + block_bytes, out + len);
    }
    if (n - i >= block_bytes) {
        word_pair w[4], at[4];
        load_block<target>(in + i, w, at);
        len += drop_or_widen_block<target, widens>(w, at, in + i, out + len);
        i += block_bytes;
    }
    *written = len;
    return i;
}

// The portable block loop: the fast one above where it applies, the shared one for the
// undoubling modes.
size_t portable_blocks(convert_mode mode, convert_state *state, const byte *in, size_t n, byte *out,
                       size_t *written) {
    switch (mode) {
    case MODE_CR_ADD_LF:
        return drop_or_widen_blocks<CR, true>(in, n, out, written);
    case MODE_LF_ADD_CR:
        return drop_or_widen_blocks<LF, true>(in, n, out, written);
    case MODE_KILL_CR:
        return drop_or_widen_blocks<CR, false>(in, n, out, written);
    case MODE_KILL_LF:
        return drop_or_widen_blocks<LF, false>(in, n, out, written);
    case MODE_UNDOUBLE_CR:
        return convert_blocks<words, MODE_UNDOUBLE_CR>(state, in, n, out, written);
    case MODE_UNDOUBLE_LF:
        return convert_blocks<words, MODE_UNDOUBLE_LF>(state, in, n, out, written);
    default:
        *written = 0;
        return 0;
    }
}

bool can_run_anywhere() {
    return true;
}

} // namespace

extern const kernel portable_kernel = {"portable", portable_blocks, can_run_anywhere, nullptr};
