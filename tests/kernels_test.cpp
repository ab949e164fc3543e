#include "convert/kernels.h"
#include "files.h"
#include "model.h"

#include <gtest/gtest.h>
#include <iostream>
#include <random>
#include <vector>

typedef size_t (*block_converter)(int, convert_state *, const unsigned char *, size_t,
                                  unsigned char *);

// Runs source through convert in blocks of the given sizes (the last one takes the rest),
// each block in a buffer of its own exact size, so that reading or writing past it shows;
// in place where the mode allows it, as convert_file does.
static std::string convert_in_blocks(const std::string &source, int mode,
                                     const std::vector<size_t> &sizes,
                                     block_converter convert = convert_block,
                                     bool in_place = true) {
    convert_state state;
    std::string out;
    size_t at = 0;
    for (size_t i = 0; at < source.size() || i == 0; i++) {
        size_t n = i < sizes.size() ? std::min(sizes[i], source.size() - at) : source.size() - at;
        std::vector<unsigned char> in(source.begin() + at, source.begin() + at + n);
        std::vector<unsigned char> converted(converted_room(n));
        unsigned char *to = in_place && mode != MODE_CR_ADD_LF && mode != MODE_LF_ADD_CR
                                ? in.data()
                                : converted.data();
        size_t len = convert(mode, &state, in.data(), n, to);
        out.append(reinterpret_cast<char *>(to), len);
        at += n;
    }
    return out;
}

static std::string whole(const std::string &source, int mode) {
    return convert_in_blocks(source, mode, {});
}

struct rule_case {
    int mode;
    std::string in, out;
};

TEST(Kernels, ByteRules) {
    const rule_case cases[] = {
        {0, "a\r\nb\rc\n", "a\r\nb\rc\n"},
        {1, "\r\n", "\r\n\n"},
        {1, "a\r", "a\r\n"},
        {1, "\r\r", "\r\n\r\n"},
        {2, "\r\n", "\r\r\n"},
        {2, "\n", "\r\n"},
        {2, "a\nb\n", "a\r\nb\r\n"},
        {3, "\r\n", "\n"},
        {3, "\r\r\ra\r", "a"},
        {4, "\r\n", "\r"},
        {4, "\n\na\n", "a"},
        {5, "\r\n", "\n\n"},
        {6, "\r\n", "\r\r"},
        {7, "\r\r\r\r\r", "\r\r\r"},
        {7, "\r\r\n\r\r\n", "\r\n\r\n"},
        {7, "\r\n\r\n", "\r\n\r\n"},
        {7, "\r\r\r\r", "\r\r"},
        {7, "\rx\r", "\rx\r"},
        {8, "\n\n\n\n", "\n\n"},
        {8, "\n\n\n", "\n\n"},
        {8, "\n\r\n", "\n\r\n"},
    };
    for (const rule_case &c : cases) {
        EXPECT_EQ(whole(c.in, c.mode), c.out) << "mode " << c.mode;
        EXPECT_EQ(model_convert(c.in, c.mode), c.out) << "model, mode " << c.mode;
    }
}

TEST(Kernels, OtherBytesPassThroughEveryMode) {
    const std::string data("\x00\x1a\xff\x80\x7f\x09 z", 8);
    for (int mode = 0; mode <= 8; mode++)
        EXPECT_EQ(whole(data, mode), data) << "mode " << mode;
}

TEST(Kernels, EmptyInputGivesNothing) {
    for (int mode = 0; mode <= 8; mode++)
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

template <kernel_path path>
static size_t on_path(int mode, convert_state *state, const unsigned char *in, size_t n,
                      unsigned char *out) {
    return convert_block_on(path, mode, state, in, n, out);
}

// Every path this processor can take, each as a block_converter.
static std::vector<std::pair<const char *, block_converter>> runnable_paths() {
    const block_converter all[PATH_COUNT] = {on_path<PATH_PORTABLE>, on_path<PATH_SSSE3>,
                                             on_path<PATH_AVX2>, on_path<PATH_NEON>};
    std::vector<std::pair<const char *, block_converter>> paths;
    for (int p = 0; p < PATH_COUNT; p++)
        if (can_run(static_cast<kernel_path>(p)))
            paths.push_back({kernel_path_names[p], all[p]});
    return paths;
}

// Runs of one target byte of every length up to two blocks, starting at every offset
// within a block, whole and cut into 64-byte and 100-byte pieces: the undoubling modes
// pair a run's bytes across block edges, and the others must not lose a byte there.
TEST(Kernels, LongRunsAcrossBlockEdges) {
    const auto paths = runnable_paths();
    for (const char target : {'\r', '\n'})
        for (size_t offset = 0; offset < 64; offset += 7)
            for (size_t run = 1; run <= 130; run++) {
                const std::string source = std::string(offset, 'a') + std::string(run, target) +
                                           "b" + std::string(run % 3, target);
                for (int mode = 1; mode <= 8; mode++) {
                    const std::string expected = model_convert(source, mode);
                    for (const auto &[name, convert] : paths)
                        for (const std::vector<size_t> &sizes :
                             {std::vector<size_t>{}, std::vector<size_t>(5, 64),
                              std::vector<size_t>(5, 100)})
                            ASSERT_EQ(convert_in_blocks(source, mode, sizes, convert), expected)
                                << name << ", mode " << mode << ", offset " << offset << ", run "
                                << run;
                }
            }
}

// The block-wise kernels, every path, against the byte-at-a-time model, on random
// inputs cut into random blocks, so that pairs and runs straddle block edges every way.
TEST(Kernels, MatchModelOnRandomInputAndSplits) {
    const auto paths = runnable_paths();
    std::cout << "paths:";
    for (const auto &p : paths)
        std::cout << " " << p.first;
    std::cout << "\n";
    std::mt19937 gen(20261221);
    for (int round = 0; round < 600; round++) {
        const std::string source = mixed_noise(gen() % 600, gen);
        std::vector<size_t> sizes;
        const size_t largest = round % 3 == 0 ? 3 : round % 3 == 1 ? 40 : 700;
        for (size_t total = 0; total < source.size(); total += sizes.back())
            sizes.push_back(1 + gen() % largest);
        for (int mode = 0; mode <= 8; mode++) {
            const std::string expected = model_convert(source, mode);
            ASSERT_EQ(convert_in_blocks(source, mode, sizes), expected)
                << "mode " << mode << ", round " << round;
            ASSERT_EQ(convert_in_blocks(source, mode, sizes, convert_block, false), expected)
                << "separate output, mode " << mode << ", round " << round;
            for (const auto &[name, convert] : paths)
                ASSERT_EQ(convert_in_blocks(source, mode, sizes, convert), expected)
                    << name << ", mode " << mode << ", round " << round;
        }
    }
}
