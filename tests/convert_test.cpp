#include "files.h"
#include "kernels/kernels.h"
#include "model.h"
#include "pieces.h"
#include "transfer/convert.h"
#include "transfer/gather.h"
#include "transfer/pipeline.h"

#include <algorithm>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <iostream>
#include <poll.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;

static const size_t B = read_size;

// Noise of the given size with the pattern written so that its middle falls on every
// block edge: each pattern straddles the edge in its own way.
static std::string with_pattern_at_edges(size_t size, const std::string &pattern, unsigned seed) {
    std::string s = line_end_noise(size, seed);
    for (size_t edge = B; edge < size; edge += B)
        s.replace(edge - pattern.size() / 2, pattern.size(), pattern);
    return s;
}

// Converts with one thread, with two, and with two that hand over to one while the second
// thread's gathering waits to be written, checking each against the model.
static void expect_both_paths_match_model(const std::string &dir, const std::string &source,
                                          const std::string &label) {
    write_file(dir + "/src", source);
    for (const char *pipeline : {"0", "1", "2"}) {
        setenv("NIVREL_TEST_PIPELINE", pipeline, 1);
        for (const convert_mode mode : all_modes) {
            ASSERT_TRUE(convert_file((dir + "/src").c_str(), (dir + "/dst").c_str(), mode));
            ASSERT_TRUE(read_file(dir + "/dst") == model_convert(source, mode))
                << "mode " << mode << ", " << label << ", two threads: " << pipeline;
        }
    }
    unsetenv("NIVREL_TEST_PIPELINE");
}

TEST(ConvertFile, MatchesModelAcrossBlockEdges) {
    scratch_dir dir;
    const std::string patterns[] = {"\r\n", "\r\r", "\n\n", "\r\r\r", "\n\n\n\n", "x\r", "\nx"};
    const size_t sizes[] = {0, 1, B - 1, B, B + 1, 2 * B + 3, 3 * B};
    unsigned seed = 1;
    for (const std::string &pattern : patterns)
        for (size_t size : sizes)
            expect_both_paths_match_model(dir.path(), with_pattern_at_edges(size, pattern, seed++),
                                          "size " + std::to_string(size));
}

// Past the size where output is written out, and round the two-thread ring more than once.
TEST(ConvertFile, MatchesModelOnLargeInputs) {
    scratch_dir dir;
    const size_t sizes[] = {8 * B - 1, 8 * B + 1, 45 * B + 7};
    unsigned seed = 100;
    for (size_t size : sizes)
        expect_both_paths_match_model(dir.path(), with_pattern_at_edges(size, "\r\r\n", seed++),
                                      "size " + std::to_string(size));
}

// Gatherings grow as a file goes on, and what is read from a regular file is written in
// whole pages, what is past the last one waiting for the next gathering: sizes that cross
// each step of the growth (for the modes that shrink the text and those that widen it).
TEST(ConvertFile, MatchesModelAcrossGatheringGrowth) {
    scratch_dir dir;
    unsigned seed = 200;
    for (size_t step = growth_ratio * first_gather_size; step <= growth_ratio * gather_size;
         step *= 2)
        for (size_t size : {step - 1, step + step / 2 + 3})
            expect_both_paths_match_model(dir.path(), with_pattern_at_edges(size, "\r\n", seed++),
                                          "size " + std::to_string(size));
}

// Whether two threads go on, from their processor and wall times as a clock would give
// them: too soon to tell before judged_after bytes are written or while the clock has not
// run a number of the processor times' grain; else they go on where they used at least
// 1.10 times the wall time.
TEST(TwoThreads, JudgedByProcessorTimeAgainstWallTime) {
    const int64_t ms = 1000000;
    const struct {
        uint64_t written;
        int64_t cpu, wall, grain;
        two_threads verdict;
    } cases[] = {
        {judged_after - 1, 4 * ms, 2 * ms, 1, two_threads::too_soon},
        {judged_after, 3 * ms, 2 * ms, 1, two_threads::pay},              // 1.5x
        {judged_after, 2 * ms + 200 * 1000, 2 * ms, 1, two_threads::pay}, // 1.10x
        {judged_after, 2 * ms + 199 * 1000, 2 * ms, 1, two_threads::do_not_pay},
        {judged_after, 2 * ms, 2 * ms, 1, two_threads::do_not_pay}, // no second CPU free
        {judged_after, ms, 2 * ms, 1, two_threads::do_not_pay},     // not even one
        {judged_after, 0, 0, 1, two_threads::too_soon},
        // Windows: processor times in steps of 15.625 ms
        {judged_after, 0, 200 * ms, 15625000, two_threads::too_soon},
        {judged_after, 375 * ms, 250 * ms, 15625000, two_threads::pay},
        {judged_after, 250 * ms, 250 * ms, 15625000, two_threads::do_not_pay},
        // Past 4 GiB, and times past 2^32 ns
        {uint64_t(8) << 30, 12 * 1000 * ms, 10 * 1000 * ms, 1, two_threads::pay},
    };
    for (const auto &c : cases)
        EXPECT_EQ(judge_two_threads(c.written, c.cpu, c.wall, c.grain), c.verdict)
            << c.written << " bytes, " << c.cpu << " ns of " << c.wall << " grain " << c.grain;
}

// Reads what a pipe has, up to n bytes, waiting at most ten seconds for each part; fewer
// when it gave no more in that time.
static std::string read_within(int fd, size_t n) {
    std::string got;
    char buf[65536];
    while (got.size() < n) {
        pollfd ready = {fd, POLLIN, 0};
        if (poll(&ready, 1, 10 * 1000) != 1)
            break;
        const ssize_t r = read(fd, buf, std::min(sizeof buf, n - got.size()));
        if (r <= 0)
            break;
        got.append(buf, static_cast<size_t>(r));
    }
    return got;
}

// A pipe that gives whole pieces at each read has all it gave written at once, with one
// thread and two: only from a regular file does a write wait to end on a page.
TEST(ConvertFile, PipeGivingWholePiecesIsWrittenAtOnce) {
    std::string source;
    while (source.size() < 2 * first_gather_size)
        source += "abc\r\n";
    source.resize(2 * first_gather_size);
    const std::string converted = model_convert(source, MODE_KILL_CR);
    ASSERT_NE(converted.size() % 4096, 0u);
    for (const char *pipeline : {"0", "1", "2"}) {
        setenv("NIVREL_TEST_PIPELINE", pipeline, 1);
        int in[2], out[2];
        ASSERT_EQ(pipe(in), 0);
        ASSERT_EQ(pipe(out), 0);
        // The whole text is in the pipe before the first read, which takes a whole piece.
        ASSERT_GE(fcntl(in[1], F_SETPIPE_SZ, 4 * first_gather_size), 0);
        ASSERT_EQ(write(in[1], source.data(), source.size()), static_cast<ssize_t>(source.size()));
        file_status in_status;
        ASSERT_EQ(status_of(in[0], &in_status), 0);
        // Converted on this thread, whose buffers stay with it to the end of the process
        // (a thread that ends leaves those it kept): the source ends only once its whole
        // text came out, or the wait for it gave up.
        std::string got;
        std::thread reading([&] {
            got = read_within(out[0], converted.size());
            close(in[1]);
        });
        const bool done = convert_descriptors(in[0], in_status, "in", out[1], "out", MODE_KILL_CR);
        reading.join();
        EXPECT_TRUE(got == converted) << "two threads: " << pipeline;
        EXPECT_TRUE(done);
        for (int fd : {in[0], out[0], out[1]})
            close(fd);
    }
    unsetenv("NIVREL_TEST_PIPELINE");
}

static mode_t permissions(const std::string &path) {
    struct stat st;
    stat(path.c_str(), &st);
    return st.st_mode & 07777;
}

TEST(ConvertFile, NewDestinationGetsNoMoreThanTheSource) {
    scratch_dir dir;
    const mode_t old_umask = umask(022);
    const struct {
        mode_t source, expected;
    } cases[] = {{0600, 0600}, {0644, 0644},  {0755, 0755},  {0444, 0644},
                 {0666, 0644}, {04755, 0755}, {01777, 0755}, {0000, 0600}};
    for (const auto &c : cases) {
        // Only root can read a source with no permission bits at all.
        if ((c.source & 0400) == 0 && geteuid() != 0) {
            std::cout << "case " << std::oct << c.source << " skipped: needs root\n";
            continue;
        }
        // Made anew: an ordinary user cannot write the read-only source of the last case.
        unlink((dir / "src").c_str());
        write_file(dir / "src", "x", c.source);
        unlink((dir / "dst").c_str());
        ASSERT_TRUE(convert_file((dir / "src").c_str(), (dir / "dst").c_str(), MODE_COPY));
        EXPECT_EQ(permissions(dir / "dst"), c.expected) << std::oct << c.source;
    }
    umask(old_umask);
}

TEST(ConvertFile, ExistingDestinationKeepsItsPermissions) {
    scratch_dir dir;
    write_file(dir / "src", "new", 0600);
    write_file(dir / "dst", "old old old", 0640);
    ASSERT_TRUE(convert_file((dir / "src").c_str(), (dir / "dst").c_str(), MODE_COPY));
    EXPECT_EQ(permissions(dir / "dst"), 0640u);
    EXPECT_EQ(read_file(dir / "dst"), "new");
}

// The counts of the line ends, taken on the way through one thread or two, are those of
// the whole source, whatever the mode (the plain copy too, which is then read and written).
TEST(ConvertFile, CountsLineEndsOnTheWay) {
    scratch_dir dir;
    const std::string source = with_pattern_at_edges(45 * B + 7, "\r\n", 3);
    write_file(dir.path() + "/src", source);
    line_ends want;
    count_line_ends(&want, reinterpret_cast<const byte *>(source.data()), source.size());
    for (const char *pipeline : {"0", "1"}) {
        setenv("NIVREL_TEST_PIPELINE", pipeline, 1);
        for (const convert_mode mode : {MODE_COPY, MODE_KILL_CR, MODE_CR_ADD_LF}) {
            const int in = open((dir.path() + "/src").c_str(), O_RDONLY);
            const int out = open((dir.path() + "/dst").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            ASSERT_GE(in, 0);
            ASSERT_GE(out, 0);
            file_status st;
            ASSERT_EQ(status_of(in, &st), 0);
            line_ends got;
            EXPECT_TRUE(convert_descriptors(in, st, "src", out, "dst", mode, &got));
            close(in);
            close(out);
            EXPECT_EQ(got.crlf, want.crlf) << "mode " << mode << ", two threads: " << pipeline;
            EXPECT_EQ(got.lone_cr, want.lone_cr);
            EXPECT_EQ(got.lone_lf, want.lone_lf);
            EXPECT_EQ(got.bytes, source.size());
            EXPECT_TRUE(read_file(dir.path() + "/dst") == model_convert(source, mode));
        }
    }
    unsetenv("NIVREL_TEST_PIPELINE");
}
