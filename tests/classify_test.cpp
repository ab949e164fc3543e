#include "model.h"
#include "pieces.h"
#include "transfer/classify.h"

#include <gtest/gtest.h>
#include <random>
#include <string>

// The counts of text, as plainly as they can be made: each CR followed by an LF is a
// CR LF, every other CR and LF a lone one.
static line_ends model_ends(const std::string &text) {
    line_ends e;
    for (size_t i = 0; i < text.size(); i++) {
        const bool pair = text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n';
        if (pair) {
            e.crlf++;
            i++;
        } else if (text[i] == '\r') {
            e.lone_cr++;
        } else if (text[i] == '\n') {
            e.lone_lf++;
        }
    }
    return e;
}

// text counted in pieces of size piece, each in a buffer of its own exact size.
static line_ends counted(const std::string &text, size_t piece) {
    line_ends e;
    for (size_t at = 0; at < text.size(); at += piece) {
        const std::string part = text.substr(at, piece);
        std::vector<byte> own(part.begin(), part.end());
        count_line_ends(&e, own.data(), own.size());
    }
    return e;
}

TEST(Classify, KindsTable) {
    const struct {
        std::string text;
        text_kind kind;
    } cases[] = {
        {"", text_kind::none},
        {"no line end", text_kind::none},
        {"a\r\nb\r\n", text_kind::crlf},
        {"a\nb\n", text_kind::lf},
        {"a\rb\r", text_kind::cr},
        {"a\r\nb\rc\r\n", text_kind::mixed},
        {"a\r\nb\n", text_kind::mixed},
        {"a\rb\n", text_kind::mixed},
        {std::string("a\0b\r\n", 5), text_kind::binary},
        {"\xFF\xFE" + std::string("a\0\r\0\n\0", 6), text_kind::utf16},
        {"\xFE\xFF"
         "ab",
         text_kind::utf16},
        {"\xFF\xFE" + std::string("\0\0a\0\0\0", 6), text_kind::utf32},
        {std::string("\0\0\xFE\xFF\0\0\0a", 8), text_kind::utf32},
        {"\xFF", text_kind::none},
    };
    for (const auto &c : cases)
        for (size_t piece : {size_t{1}, size_t{2}, size_t{3}, size_t{64}})
            EXPECT_EQ(kind_of(counted(c.text, piece)), c.kind)
                << "text of " << c.text.size() << " bytes, pieces of " << piece;
}

// Noise of line ends, NULs rare, counted in pieces of every size across the 16-byte steps
// and the sums taken every 255 of them.
TEST(Classify, CountsMatchModelInAnyPieces) {
    std::mt19937 random(7);
    const char bytes[] = {'\r', '\n', 'x', '\r', '\n', 'y'};
    for (size_t size :
         {size_t{0}, size_t{15}, size_t{17}, size_t{33}, size_t{4100}, size_t{9000}}) {
        std::string text;
        for (size_t i = 0; i < size; i++)
            text += bytes[random() % sizeof bytes];
        const line_ends want = model_ends(text);
        for (size_t piece :
             {size_t{1}, size_t{16}, size_t{17}, size_t{4080}, size_t{4081}, size_t{100000}}) {
            const line_ends got = counted(text, piece);
            EXPECT_EQ(got.crlf, want.crlf) << size << " " << piece;
            EXPECT_EQ(got.lone_cr, want.lone_cr) << size << " " << piece;
            EXPECT_EQ(got.lone_lf, want.lone_lf) << size << " " << piece;
            EXPECT_EQ(got.bytes, text.size());
            EXPECT_FALSE(got.nul);
        }
        if (size > 40) {
            text[size - 20] = '\0';
            EXPECT_TRUE(counted(text, 16).nul);
            EXPECT_TRUE(counted(text, 100000).nul) << size;
        }
    }
}

// Whether a mode changes a text, as the counts tell it, is whether its conversion does.
TEST(Classify, ChangesAsTheConversionDoes) {
    const std::string texts[] = {"",       "plain",  "a\r\nb",   "a\nb",    "a\rb",
                                 "a\r\rb", "a\n\nb", "\r\n\r\n", "a\r\nb\n"};
    for (const std::string &text : texts)
        for (convert_mode mode : all_modes) {
            const std::string converted = model_convert(text, mode);
            EXPECT_EQ(conversion_changes(counted(text, 2), mode, converted.size()),
                      converted != text)
                << "mode " << mode << ", text of " << text.size() << " bytes";
        }
}
