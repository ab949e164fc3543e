#include "checked_kernels.h"
#include "files.h"
#include "kernels/kernels.h"
#include "model.h"
#include "pieces.h"

#include <gtest/gtest.h>
#include <iostream>
#include <random>
#include <vector>

// Runs source through convert (convert_bytes by default) in pieces of the given sizes,
// then the rest in one piece.
template <class Convert = decltype(&convert_bytes)>
static std::string convert_split(const std::string &source, convert_mode mode,
                                 const std::vector<size_t> &sizes, Convert convert = convert_bytes,
                                 bool in_place = true) {
    size_t i = 0;
    const auto next_size = [&] { return i < sizes.size() ? sizes[i++] : source.size(); };
    return convert_in_pieces(source, mode, convert, next_size, in_place);
}

static std::string whole(const std::string &source, convert_mode mode) {
    return convert_split(source, mode, {});
}

struct rule_case {
    convert_mode mode;
    std::string in, out;
};

TEST(Kernels, ByteRules) {
    const rule_case cases[] = {
        {MODE_COPY, "a\r\nb\rc\n", "a\r\nb\rc\n"},
        {MODE_CR_ADD_LF, "\r\n", "\r\n\n"},
        {MODE_CR_ADD_LF, "a\r", "a\r\n"},
        {MODE_CR_ADD_LF, "\r\r", "\r\n\r\n"},
        {MODE_LF_ADD_CR, "\r\n", "\r\r\n"},
        {MODE_LF_ADD_CR, "\n", "\r\n"},
        {MODE_LF_ADD_CR, "a\nb\n", "a\r\nb\r\n"},
        {MODE_KILL_CR, "\r\n", "\n"},
        {MODE_KILL_CR, "\r\r\ra\r", "a"},
        {MODE_KILL_LF, "\r\n", "\r"},
        {MODE_KILL_LF, "\n\na\n", "a"},
        {MODE_CR_TO_LF, "\r\n", "\n\n"},
        {MODE_LF_TO_CR, "\r\n", "\r\r"},
        {MODE_UNDOUBLE_CR, "\r\r\r\r\r", "\r\r\r"},
        {MODE_UNDOUBLE_CR, "\r\r\n\r\r\n", "\r\n\r\n"},
        {MODE_UNDOUBLE_CR, "\r\n\r\n", "\r\n\r\n"},
        {MODE_UNDOUBLE_CR, "\r\r\r\r", "\r\r"},
        {MODE_UNDOUBLE_CR, "\rx\r", "\rx\r"},
        {MODE_UNDOUBLE_LF, "\n\n\n\n", "\n\n"},
        {MODE_UNDOUBLE_LF, "\n\n\n", "\n\n"},
        {MODE_UNDOUBLE_LF, "\n\r\n", "\n\r\n"},
    };
    for (const rule_case &c : cases) {
        EXPECT_EQ(whole(c.in, c.mode), c.out) << "mode " << c.mode;
        EXPECT_EQ(model_convert(c.in, c.mode), c.out) << "model, mode " << c.mode;
    }
}

TEST(Kernels, OtherBytesPassThroughEveryMode) {
    const std::string data("\x00\x1a\xff\x80\x7f\x09 z", 8);
    for (const convert_mode mode : all_modes)
        EXPECT_EQ(whole(data, mode), data) << "mode " << mode;
}

TEST(Kernels, EmptyInputGivesNothing) {
    for (const convert_mode mode : all_modes)
        EXPECT_EQ(whole("", mode), "") << "mode " << mode;
}

// Text with line ends now dense, now sparse, so that runs both shorter and longer than
// a processor chunk occur.
static std::string mixed_noise(size_t n, std::mt19937 &gen) {
    std::string s = line_end_noise(n, gen());
    const unsigned sparseness = gen() % 4 == 0 ? 1 : 1 + gen() % 60;
    for (char &c : s)
        if (gen() % sparseness != 0)
            c = 'a' + gen() % 26;
    return s;
}

// Every kernel this processor can take, and the emulated AVX-512 one.
static std::vector<const kernel *> runnable_kernels() {
    return checked_kernels([](const kernel &k) {
        std::cout << "skipped: this processor cannot take the " << k.name << " kernel\n";
    });
}

// convert_split through the kernel k.
static std::string convert_with(const kernel &k, const std::string &source, convert_mode mode,
                                const std::vector<size_t> &sizes) {
    const auto convert = [&k](convert_mode m, convert_state *state, const unsigned char *in,
                              size_t n, unsigned char *out) {
        return convert_bytes_with(k, m, state, in, n, out);
    };
    return convert_split(source, mode, sizes, convert);
}

// Runs of one target byte of every length up to two blocks, starting at every offset
// within a block, whole and cut into 64-byte and 100-byte pieces: the undoubling modes
// pair a run's bytes across block edges, and the others must not lose a byte there.
TEST(Kernels, LongRunsAcrossBlockEdges) {
    const auto kernels = runnable_kernels();
    for (const char target : {'\r', '\n'})
        for (size_t offset = 0; offset < 64; offset += 7)
            for (size_t run = 1; run <= 130; run++) {
                const std::string source = std::string(offset, 'a') + std::string(run, target) +
                                           "b" + std::string(run % 3, target);
                for (const convert_mode mode : all_modes) {
                    const std::string expected = model_convert(source, mode);
                    for (const kernel *k : kernels)
                        for (const std::vector<size_t> &sizes :
                             {std::vector<size_t>{}, std::vector<size_t>(5, 64),
                              std::vector<size_t>(5, 100)})
                            ASSERT_EQ(convert_with(*k, source, mode, sizes), expected)
                                << k->name << ", mode " << mode << ", offset " << offset << ", run "
                                << run;
                }
            }
}

// Every pattern of targets within 8 bytes (the portable kernel's word, half of a 16-byte
// chunk), at two offsets in the block, through every kernel in every mode.
TEST(Kernels, EveryPatternOfTargetsInEightBytes) {
    const auto kernels = runnable_kernels();
    for (const char target : {'\r', '\n'})
        for (const size_t offset : {0, 3}) {
            std::string source(offset, 'x');
            for (unsigned pattern = 0; pattern < 256; pattern++)
                for (unsigned k = 0; k < 8; k++)
                    source += (pattern >> k) & 1 ? target : char('a' + k);
            for (const convert_mode mode : all_modes) {
                const std::string expected = model_convert(source, mode);
                for (const kernel *k : kernels)
                    ASSERT_EQ(convert_with(*k, source, mode, {}), expected)
                        << k->name << ", mode " << mode << ", offset " << offset;
            }
        }
}

// The kernels, every one, against the byte-at-a-time model, on random
// inputs cut into random blocks, so that pairs and runs straddle block edges every way.
TEST(Kernels, MatchModelOnRandomInputAndSplits) {
    const auto kernels = runnable_kernels();
    std::cout << "kernels:";
    for (const kernel *k : kernels)
        std::cout << " " << k->name;
    std::cout << "\n";
    std::mt19937 gen(20261221);
    for (int round = 0; round < 600; round++) {
        const std::string source = mixed_noise(gen() % 600, gen);
        std::vector<size_t> sizes;
        const size_t largest = round % 3 == 0 ? 3 : round % 3 == 1 ? 40 : 700;
        for (size_t total = 0; total < source.size(); total += sizes.back())
            sizes.push_back(1 + gen() % largest);
        for (const convert_mode mode : all_modes) {
            const std::string expected = model_convert(source, mode);
            ASSERT_EQ(convert_split(source, mode, sizes), expected)
                << "mode " << mode << ", round " << round;
            ASSERT_EQ(convert_split(source, mode, sizes, convert_bytes, false), expected)
                << "separate output, mode " << mode << ", round " << round;
            for (const kernel *k : kernels)
                ASSERT_EQ(convert_with(*k, source, mode, sizes), expected)
                    << k->name << ", mode " << mode << ", round " << round;
        }
    }
}
