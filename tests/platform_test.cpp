// The platform's shared code over Linux's steps: what the copy that keeps holes says of
// the file it copies over, holds of interruptions and of reports that nest, and a
// directory's listing.
#include "files.h"
#include "platform/directory.h"
#include "platform/files.h"
#include "platform/interruptions.h"
#include "platform/report.h"
#include "platform/walk.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

// Writes to the file at path length bytes of data at offset at, its size length + at: a
// hole before the data.
static void write_sparse(const std::string &path, off_t at, size_t length) {
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    const std::string data(length, 'x');
    ASSERT_EQ(pwrite(fd, data.data(), data.size(), at), static_cast<ssize_t>(data.size()));
    close(fd);
}

// The copy says it changed the file it copies over once a write of it wrote, and only
// then: a write that wrote nothing, or a length that could not be set, leaves the file as
// it was, and the in-place run then has nothing to put back. The file size limit (ulimit
// -f) makes the writes past it fail.
TEST(CopyKeepingHoles, SaysWhetherItChangedTheFile) {
    const struct {
        const char *what;
        off_t data_at;
        size_t data_length;
        off_t size; // of the copy
        copy_failure failed;
        bool wrote;
    } cases[] = {
        {"data within the limit", 0, 1000, 1000, copy_failure::none, true},
        {"data across the limit: part written", 0, 8192, 8192, copy_failure::writing, true},
        {"data past the limit: nothing written", 8192, 100, 8292, copy_failure::writing, false},
        {"a hole past the limit: no length set", 0, 0, 1 << 20, copy_failure::writing, false},
    };
    ignore_file_size_limit();
    struct rlimit old;
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
    for (const auto &c : cases) {
        scratch_dir dir;
        if (c.data_length > 0) {
            write_sparse(dir / "in", c.data_at, c.data_length);
        } else {
            write_file(dir / "in", "");
            ASSERT_EQ(truncate((dir / "in").c_str(), c.size), 0);
        }
        const int in = open((dir / "in").c_str(), O_RDONLY);
        const int out = open((dir / "out").c_str(), O_WRONLY | O_CREAT, 0644);
        ASSERT_GE(in, 0);
        ASSERT_GE(out, 0);
        struct rlimit limit = old;
        limit.rlim_cur = 4096;
        ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limit), 0);
        bool wrote = !c.wrote;
        int64_t length = -1;
        const copy_failure failed = copy_keeping_holes(in, out, c.size, false, &wrote, &length);
        ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &old), 0);
        EXPECT_EQ(failed, c.failed) << c.what;
        EXPECT_EQ(wrote, c.wrote) << c.what;
        if (c.failed == copy_failure::none) {
            EXPECT_EQ(length, c.size) << c.what;
        }
        close(in);
        close(out);
    }
}

// A hold inside a hold keeps interruptions held until the outer one is released: a signal
// that arrives meanwhile takes effect only then, after what the run did under the hold.
TEST(Interruptions, HoldsNest) {
    int order[2];
    ASSERT_EQ(pipe(order), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        static int to_parent;
        to_parent = order[1];
        clean_up_on_interruption([] { (void)!write(to_parent, "cleaned ", 8); });
        hold_interruptions();
        hold_interruptions();
        release_interruptions();
        raise(SIGTERM);
        (void)!write(to_parent, "held ", 5);
        release_interruptions();
        (void)!write(to_parent, "not ended", 9);
        _exit(0);
    }
    close(order[1]);
    std::string said;
    char buf[64];
    for (ssize_t n; (n = read(order[0], buf, sizeof buf)) > 0;)
        said.append(buf, static_cast<size_t>(n));
    close(order[0]);
    int status;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_EQ(said, "held cleaned ");
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << status;
}

// A hold of reports inside another keeps every line until the outer one is released, then
// prints them in the order they came.
TEST(Reports, HoldsNest) {
    testing::internal::CaptureStderr();
    hold_reports();
    report("a", "first");
    hold_reports();
    report("b", "second");
    release_reports();
    report("c", "third");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    testing::internal::CaptureStderr();
    release_reports();
    report("d", "after");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "a: first\nb: second\nc: third\nd: after\n");
}

// Every name of a directory listed once, whatever their number: the listing grows by
// doubling, and one that ends just as it is full is whole, not short of memory.
TEST(ListDirectory, EveryNameWhateverTheirNumber) {
    for (const int n : {0, 1, 63, 64, 65, 128, 200}) {
        scratch_dir dir;
        std::vector<std::string> expected;
        for (int i = 0; i < n; i++) {
            char name[16];
            snprintf(name, sizeof name, "f%d", i);
            expected.push_back(name);
            write_file(dir / name, "");
        }
        file_status st;
        refusal why;
        directory *d = open_directory(dir.path().c_str(), &st, &why);
        ASSERT_NE(d, nullptr);
        char **names;
        size_t count;
        ASSERT_EQ(list_directory(*d, &names, &count), 0) << n << " names: " << strerror(errno);
        std::vector<std::string> found(names, names + count);
        free_listing(names, count);
        close_directory(d);
        std::sort(found.begin(), found.end());
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(found, expected) << n << " names";
    }
}
