/*
 * Runs scan_option over a table of command lines. Each case builds an argv, resets the scanner's
 * position, and calls until the scan ends with -1 or reports '?'. The letters returned, the
 * captured standard error and the final next_arg are then compared with the row.
 */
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
    };
    for (const scan_case &c : cases) {
        std::vector<char *> argv{const_cast<char *>("nivrel")};
        for (const char *w : c.words)
            argv.push_back(const_cast<char *>(w));
        argv.push_back(nullptr);
        // The scanner keeps its place here between calls, so without the reset a row would start
        // where the previous one stopped.
        next_arg = char_pos = 1;
        std::string results;
        CaptureStderr();
        for (;;) {
            // The closing null is not counted: "-kv", "f" gives four elements and an argc of 3.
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
