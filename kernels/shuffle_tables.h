// The byte shuffles that the fast paths of every processor use: for each 8-bit mask of
// marked bytes in an 8-byte half, where each byte goes. An index of 0x80 (out of range)
// gives a zero byte, on x86 (pshufb) and on ARM (tbl) alike.
#pragma once

#include "kernels.h"

#include <array>
#include <bit>
#include <cstdint>

// For each 8-bit mask of bytes to drop: the shuffle that packs the kept bytes of an
// 8-byte half to its front.
static constexpr std::array<uint64_t, 256> make_pack_table() {
    std::array<uint64_t, 256> table{};
    for (unsigned mask = 0; mask < 256; mask++) {
        uint64_t control = 0;
        int out = 0;
        for (int i = 0; i < 8; i++)
            if (!(mask & (1u << i)))
                control |= uint64_t(i) << (8 * out++);
        for (; out < 8; out++)
            control |= uint64_t(0x80) << (8 * out);
        table[mask] = control;
    }
    return table;
}

// For each 8-bit mask of marked bytes: the shuffle that spreads an 8-byte half over 16
// bytes with a gap (0x80) after each marked byte.
static constexpr std::array<std::array<byte, 16>, 256> make_spread_table() {
    std::array<std::array<byte, 16>, 256> table{};
    for (unsigned mask = 0; mask < 256; mask++) {
        int out = 0;
        for (int i = 0; i < 8; i++) {
            table[mask][out++] = static_cast<byte>(i);
            if (mask & (1u << i))
                table[mask][out++] = 0x80;
        }
        for (; out < 16; out++)
            table[mask][out] = 0x80;
    }
    return table;
}

// For each place 0 to 15 of the one byte to drop from a 16-byte chunk, and 16 for none:
// the shuffle that closes the gap.
static constexpr std::array<std::array<byte, 16>, 17> make_squeeze_table() {
    std::array<std::array<byte, 16>, 17> table{};
    for (unsigned at = 0; at <= 16; at++)
        for (unsigned i = 0; i < 16; i++)
            table[at][i] = static_cast<byte>(i < at ? i : i + 1 < 16 ? i + 1 : 0x80);
    return table;
}

// How many bits each 8-bit mask has.
static constexpr std::array<byte, 256> make_bit_counts() {
    std::array<byte, 256> counts{};
    for (unsigned mask = 0; mask < 256; mask++)
        counts[mask] = static_cast<byte>(std::popcount(mask));
    return counts;
}

alignas(64) inline constexpr std::array<uint64_t, 256> pack_table = make_pack_table();
alignas(64) inline constexpr std::array<byte, 256> bit_counts = make_bit_counts();
alignas(64) inline constexpr auto spread_table = make_spread_table();
alignas(64) inline constexpr auto squeeze_table = make_squeeze_table();
