// The portable kernel: eight bytes at a time in 64-bit words, with no processor-specific
// code; the kernel of every processor that has no faster one.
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
    const uint64_t kept = below(static_cast<unsigned>(__builtin_ctz(drop | 0x100)));
    store_word((w & kept) | ((w >> 8) & ~kept), out);
    return 8 - (drop != 0);
}

// Writes w with CR LF in place of each byte marked in mask (8 bits) and returns the count
// written; stores up to 8 bytes past it.
inline size_t widen_word(uint64_t w, unsigned mask, byte *out) {
    if (mask == 0) {
        store_word(w, out);
        return 8;
    }
    size_t len = 0;
    unsigned left = 8;
    while (mask & (mask - 1)) {
        const unsigned at = static_cast<unsigned>(__builtin_ctz(mask));
        store_word(w, out + len);
        len += at;
        out[len++] = CR;
        out[len++] = LF;
        w = (w >> (8 * at)) >> 8;
        mask >>= at + 1;
        left -= at + 1;
    }
    const unsigned at = static_cast<unsigned>(__builtin_ctz(mask));
    store_word(w, out + len);
    out[len + at] = CR;
    out[len + at + 1] = LF;
    store_word((w >> (8 * at)) >> 8, out + len + at + 2);
    return len + left + 1;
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

    static size_t widen(const block &b, uint64_t marked, byte, byte *out) {
        size_t len = 0;
        for (int k = 0; k < 8; k++)
            len += widen_word(b.w[k], (marked >> (8 * k)) & 0xFF, out + len);
        return len;
    }
};

bool can_run_anywhere() {
    return true;
}

} // namespace

extern const kernel portable_kernel = {"portable", convert_blocks_for<words>, can_run_anywhere, 0};
