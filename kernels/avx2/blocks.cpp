// The AVX2 kernel: 32 bytes at a time, on x86 processors that have AVX2.
#include "kernels/kernels.h"
#include "kernels/list.h"

#include <cstddef>
#include <cstdint>

#if defined(NIVREL_BUILDS_AVX2)
#include <immintrin.h>

namespace {

// Compiled for every x86 processor, since it runs on each to ask.
bool can_run_avx2() {
    return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("popcnt");
}

} // namespace

#define NIVREL_TARGET "avx2,popcnt"
#include "kernels/target_begin.h"

#include "kernels/block_loop.h"
#include "kernels/x86_shuffle.h"

namespace {

// spread_table with each gap pointing at byte 8, where widen puts an LF.
constexpr std::array<std::array<byte, 16>, 256> make_spread_to_lf_table() {
    auto table = spread_table;
    for (auto &control : table)
        for (byte &from : control)
            if (from == 0x80)
                from = 8;
    return table;
}

alignas(64) constexpr auto spread_to_lf_table = make_spread_to_lf_table();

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

    // 0xFF in each byte of a register whose bit in bits (32 bits) is set.
    static __m256i bytes_of(uint32_t bits) {
        const __m256i spread =
            _mm256_shuffle_epi8(_mm256_set1_epi32(static_cast<int>(bits)),
                                _mm256_setr_epi8(0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 1, 1, 1, 1, 2,
                                                 2, 2, 2, 2, 2, 2, 2, 3, 3, 3, 3, 3, 3, 3, 3));
        const __m256i bit = _mm256_set1_epi64x(static_cast<long long>(0x8040201008040201));
        return _mm256_cmpeq_epi8(_mm256_and_si256(spread, bit), bit);
    }

    // The two chunks of half with the bytes marked 0xFF in drop closed up, each at the front
    // of its lane, given that neither has more than two; marks in *crowded a chunk that
    // has more. Output byte j comes from byte j + c, where c counts the dropped bytes up to
    // there: c is first taken as those up to byte j, then as those up to byte j + c, which
    // is exact for two.
    static __m256i close_up(__m256i half, __m256i drop, __m256i *crowded) {
        // Minus the dropped bytes up to each byte of its lane.
        __m256i upto = _mm256_add_epi8(drop, _mm256_slli_si256(drop, 1));
        upto = _mm256_add_epi8(upto, _mm256_slli_si256(upto, 2));
        upto = _mm256_add_epi8(upto, _mm256_slli_si256(upto, 4));
        upto = _mm256_add_epi8(upto, _mm256_slli_si256(upto, 8));
        *crowded = _mm256_or_si256(*crowded, _mm256_cmpgt_epi8(_mm256_set1_epi8(-2), upto));
        const __m256i places =
            _mm256_setr_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 0, 1, 2, 3, 4, 5,
                             6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
        const __m256i first = _mm256_sub_epi8(places, upto);
        return _mm256_shuffle_epi8(half, _mm256_sub_epi8(places, _mm256_shuffle_epi8(upto, first)));
    }

    // pack, a shuffle from a table for each chunk: any number of bytes dropped.
    static size_t pack_by_table(const block &b, uint64_t drop, byte *out) {
        __m128i chunks[4];
        split(b, chunks);
        return pack_chunks<x86_shuffle>(chunks, drop, out);
    }

    // How many of the first bytes of a block are marked in mask.
    static size_t marked_below(uint64_t mask, int bytes) {
        return static_cast<size_t>(__builtin_popcountll(mask & ((1ull << bytes) - 1)));
    }

    // pack, given the bytes to drop also as 0xFF in drop_low and drop_high. Stores up to 16
    // bytes past the count.
    static size_t pack_marked(const block &b, __m256i drop_low, __m256i drop_high, uint64_t drop,
                              byte *out) {
        __m256i crowded = _mm256_setzero_si256();
        const __m256i low = close_up(b.low, drop_low, &crowded);
        const __m256i high = close_up(b.high, drop_high, &crowded);
        if (!_mm256_testz_si256(crowded, crowded))
            return pack_by_table(b, drop, out);
        _mm_storeu_si128(reinterpret_cast<__m128i *>(out), _mm256_castsi256_si128(low));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(out + 16 - marked_below(drop, 16)),
                         _mm256_extracti128_si256(low, 1));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(out + 32 - marked_below(drop, 32)),
                         _mm256_castsi256_si128(high));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(out + 48 - marked_below(drop, 48)),
                         _mm256_extracti128_si256(high, 1));
        return 64 - static_cast<size_t>(__builtin_popcountll(drop));
    }

    // A block with more than eight to drop (seldom in text, always in a run of line ends)
    // goes the table's way at once.
    static bool dense(uint64_t drop) {
        return __builtin_popcountll(drop) > 8;
    }

    static size_t pack(const block &b, uint64_t drop, byte *out) {
        if (dense(drop))
            return pack_by_table(b, drop, out);
        return pack_marked(b, bytes_of(static_cast<uint32_t>(drop)),
                           bytes_of(static_cast<uint32_t>(drop >> 32)), drop, out);
    }

    // The targets are found in the block again: faster than spreading their mask.
    static size_t drop_targets(const block &b, uint64_t targets, byte target, byte *out) {
        if (dense(targets))
            return pack_by_table(b, targets, out);
        const __m256i t = _mm256_set1_epi8(static_cast<char>(target));
        return pack_marked(b, _mm256_cmpeq_epi8(b.low, t), _mm256_cmpeq_epi8(b.high, t), targets,
                           out);
    }

    // The two 8-byte halves that pair holds, one in the low 8 bytes of each 16-byte lane
    // with LFs in its high 8 bytes, each widened in its lane: an LF (where the shuffle's
    // gaps point) after each byte marked in the lane's 8 bits, low_marked or high_marked.
    static __m256i spread_halves(__m256i pair, unsigned low_marked, unsigned high_marked) {
        const __m256i control = _mm256_inserti128_si256(
            _mm256_castsi128_si256(_mm_load_si128(
                reinterpret_cast<const __m128i *>(spread_to_lf_table[low_marked].data()))),
            _mm_load_si128(
                reinterpret_cast<const __m128i *>(spread_to_lf_table[high_marked].data())),
            1);
        return _mm256_shuffle_epi8(pair, control);
    }

    static size_t widen(const block &b, uint64_t marked, byte target, byte *out) {
        const __m256i lfs = _mm256_set1_epi8(static_cast<char>(LF));
        __m256i low = b.low, high = b.high;
        if (target == LF) {
            const __m256i to_cr = _mm256_set1_epi8(static_cast<char>(LF ^ CR));
            low = _mm256_xor_si256(low, _mm256_and_si256(_mm256_cmpeq_epi8(low, lfs), to_cr));
            high = _mm256_xor_si256(high, _mm256_and_si256(_mm256_cmpeq_epi8(high, lfs), to_cr));
        }
        // Halves 0, 2 | 1, 3 | 4, 6 | 5, 7 of the block, each lane topped up with LFs.
        const __m256i halves[4] = {
            spread_halves(_mm256_unpacklo_epi64(low, lfs), marked & 0xFF, (marked >> 16) & 0xFF),
            spread_halves(_mm256_unpackhi_epi64(low, lfs), (marked >> 8) & 0xFF,
                          (marked >> 24) & 0xFF),
            spread_halves(_mm256_unpacklo_epi64(high, lfs), (marked >> 32) & 0xFF,
                          (marked >> 48) & 0xFF),
            spread_halves(_mm256_unpackhi_epi64(high, lfs), (marked >> 40) & 0xFF,
                          (marked >> 56) & 0xFF)};
        for (int h = 0; h < 8; h++) {
            const __m256i pair = halves[(h >> 2) * 2 + (h & 1)];
            const __m128i half =
                (h & 2) ? _mm256_extracti128_si256(pair, 1) : _mm256_castsi256_si128(pair);
            _mm_storeu_si128(reinterpret_cast<__m128i *>(out + 8 * h + marked_below(marked, 8 * h)),
                             half);
        }
        return 64 + static_cast<size_t>(__builtin_popcountll(marked));
    }
};

// The modes that leave every byte where it is: a block at a time, each byte equal to from
// made the other line end by flipping the bits in which CR and LF differ.
size_t replace_blocks(const byte *in, size_t n, byte from, byte *out) {
    const __m256i target = _mm256_set1_epi8(static_cast<char>(from));
    const __m256i flip = _mm256_set1_epi8(static_cast<char>(CR ^ LF));
    size_t i = 0;
    for (; n - i >= block_bytes; i += block_bytes) {
        avx2::block b = avx2::load(in + i);
        b.low = _mm256_xor_si256(b.low, _mm256_and_si256(_mm256_cmpeq_epi8(b.low, target), flip));
        b.high =
            _mm256_xor_si256(b.high, _mm256_and_si256(_mm256_cmpeq_epi8(b.high, target), flip));
        avx2::store(b, out + i);
    }
    return i;
}

} // namespace

extern const kernel avx2_kernel = {"avx2", convert_blocks_for<avx2>, can_run_avx2, replace_blocks};

#include "kernels/target_end.h"

#endif
