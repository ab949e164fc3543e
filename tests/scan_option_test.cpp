#include "cli/scan_option.h"

#include <gtest/gtest.h>
#include <vector>

using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;

struct scan_case {
    std::vector<const char *> words; // after the program name
    std::string results;             // letters returned, '.' for the final -1
    // Compared only when the scan ended with -1; in the rows that end in '?' the number is not
    // checked.
    int first_file;                  // next_arg at the end
    std::string diagnostics;
};

TEST(ScanOption, Table) {
    const scan_case cases[] = {
        {{"-kv", "f"}, "kv.", 2, ""},
        {{"-k", "file", "-v"}, "k.", 2, ""},
        {{"-"}, ".", 1, ""},
        {{"--", "-k"}, ".", 2, ""},
        {{"-x"}, "?", 2, "Illegal option -x\n"},
        {{"-:"}, "?", 2, "Illegal option -:\n"},
        {{"-kx"}, "k?", 2, "Illegal option -x\n"},
        {{}, ".", 1, ""},
        {{"--v"}, "?", 1, "Illegal option --\n"},
        {{"", "-k"}, ".", 1, ""},
        {{"-?"}, "?", 2, "Illegal option -?\n"},
        {{"-a", "-Uu", "x"}, "aUu.", 3, ""},
        // A character of UTF-8 is one letter, shown whole; a byte that starts none, or
        // whose sequence is cut short, is a letter of its own.
        {{"-é", "f"}, "?", 2, "Illegal option -é\n"},
        {{"-k名"}, "k?", 2, "Illegal option -名\n"},
        {{"-😀"}, "?", 2, "Illegal option -😀\n"},
        {{"-\xC3"}, "?", 2, "Illegal option -\xC3\n"},
        {{"-\xA9"}, "?", 2, "Illegal option -\xA9\n"},
        {{"-\xE5\x90"}, "?", 1, "Illegal option -\xE5\n"},
        {{"-\xC0\x80"}, "?", 1, "Illegal option -\xC0\n"},
    };
    for (const scan_case &c : cases) {
        std::vector<char *> argv{const_cast<char *>("nivrel")};
        for (const char *w : c.words)
            argv.push_back(const_cast<char *>(w));
        argv.push_back(nullptr);
        next_arg = char_pos = 1;
        std::string results;
        CaptureStderr();
        for (;;) {
            int r = scan_option(int(argv.size() - 1), argv.data(), "aAkKrRuUv");
            results += r == -1 ? '.' : char(r);
            if (r == -1 || r == '?')
                break;
        }
        const std::string diagnostics = GetCapturedStderr();
        const std::string label = c.words.empty() ? "(none)" : c.words[0];
        EXPECT_EQ(results, c.results) << label;
        EXPECT_EQ(diagnostics, c.diagnostics) << label;
        if (results.back() == '.') {
            EXPECT_EQ(next_arg, c.first_file) << label;
        }
    }
}

// The scan goes on behind the whole character, never at one of its continuation bytes.
TEST(ScanOption, CharacterOfUtf8ScannedPastWhole) {
    char *argv[] = {const_cast<char *>("nivrel"), const_cast<char *>("-éx"),
                    const_cast<char *>("f"), nullptr};
    next_arg = char_pos = 1;
    CaptureStderr();
    EXPECT_EQ(scan_option(3, argv, "aAkKrRuUv"), '?');
    EXPECT_EQ(scan_option(3, argv, "aAkKrRuUv"), '?');
    EXPECT_EQ(scan_option(3, argv, "aAkKrRuUv"), -1);
    EXPECT_EQ(GetCapturedStderr(), "Illegal option -é\nIllegal option -x\n");
    EXPECT_EQ(next_arg, 2);
}
