#include "convert/kernels.h"
#include "files.h"
#include "model.h"

#include <gtest/gtest.h>
#include <random>
#include <vector>

// Runs source through convert_block in blocks of the given sizes (the last one takes the
// rest), in place where the mode allows it, as convert_file does.
static std::string convert_in_blocks(const std::string &source, int mode,
                                     const std::vector<size_t> &sizes) {
    convert_state state;
    std::string out;
    size_t at = 0;
    for (size_t i = 0; at < source.size() || i == 0; i++) {
        size_t n = i < sizes.size() ? std::min(sizes[i], source.size() - at) : source.size() - at;
        std::vector<unsigned char> in(source.begin() + at, source.begin() + at + n);
        std::vector<unsigned char> grown(2 * n + 1);
        unsigned char *to = mode_grows(mode) ? grown.data() : in.data();
        size_t len = convert_block(mode, &state, in.data(), n, to);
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

// The block-wise kernels against the byte-at-a-time model, on random inputs cut into
// random blocks, so that pairs and runs straddle block edges in every way.
TEST(Kernels, MatchModelOnRandomInputAndSplits) {
    std::mt19937 gen(20261221);
    for (int round = 0; round < 400; round++) {
        const std::string source = line_end_noise(gen() % 300, gen());
        std::vector<size_t> sizes;
        for (size_t total = 0; total < source.size(); total += sizes.back())
            sizes.push_back(1 + gen() % (round % 2 ? 3 : 40));
        for (int mode = 0; mode <= 8; mode++)
            ASSERT_EQ(convert_in_blocks(source, mode, sizes), model_convert(source, mode))
                << "mode " << mode << ", round " << round;
    }
}
