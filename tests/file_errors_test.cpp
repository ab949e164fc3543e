// File errors of the two-file run: one line naming the path, status 1, and nothing lost.
#include "files.h"
#include "run.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

static const std::string text = "one\r\ntwo\r\n";

// Each target reaches the same inode another way: plain name, dot, a detour through sub (which
// must exist for the path to resolve), hard link, symbolic link and absolute path. Comparing names
// alone would miss the hard link.
TEST(FileErrors, SameFileUnderAnyNameIsRefused) {
    scratch_dir dir;
    write_file(dir / "a", text);
    mkdir((dir / "sub").c_str(), 0755);
    ASSERT_EQ(link((dir / "a").c_str(), (dir / "hard").c_str()), 0);
    ASSERT_EQ(symlink("a", (dir / "soft").c_str()), 0);
    const std::vector<std::string> targets = {"a", "./a", "sub/../a", "hard", "soft", dir / "a"};
    for (const std::string &target : targets) {
        run_result r = run_nivrel({"-k", "a", target}, {.cwd = dir.path()});
        EXPECT_EQ(r.status, 1) << target;
        EXPECT_EQ(r.err, target + ": Permission denied\n");
        // The text has CR LF line ends, so both an emptied file and a converted one would show
        // here.
        EXPECT_EQ(read_file(dir / "a"), text) << target;
    }
}

TEST(FileErrors, Directories) {
    scratch_dir dir;
    write_file(dir / "a", text);
    mkdir((dir / "d").c_str(), 0755);
    run_result r = run_nivrel({"-k", "d", "b"}, {.cwd = dir.path()});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "d: Is a directory\n");
    // A refused source must not leave an empty destination behind.
    EXPECT_FALSE(file_exists(dir / "b"));

    r = run_nivrel({"-k", "a", "d"}, {.cwd = dir.path()});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "d: Is a directory\n");
}

// Root passes over permission bits, so these refusals show only when the program runs as an
// ordinary user.
TEST(FileErrors, UnwritableDestinationAsOrdinaryUser) {
    SKIP_UNLESS(ordinary_user_can_run);
    scratch_dir dir;
    give_to_ordinary_user(dir.path());
    write_file(dir / "a", text);
    write_file(dir / "ro", "keep", 0444);
    give_to_ordinary_user(dir / "ro");
    run_result r = run_nivrel({"-k", "a", "ro"}, {.cwd = dir.path(), .as_ordinary_user = true});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "ro: Permission denied\n");
    EXPECT_EQ(read_file(dir / "ro"), "keep");

    write_file(dir / "secret", text, 0000);
    r = run_nivrel({"-k", "secret", "b"}, {.cwd = dir.path(), .as_ordinary_user = true});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "secret: Permission denied\n");
    EXPECT_FALSE(file_exists(dir / "b"));
}

TEST(FileErrors, FullDiskKeepsWhatWasWritten) {
    small_disk disk("64k");
    if (!disk.ok())
        GTEST_SKIP() << disk.why();
    // The source lies off the small disk, so only the output uses up its 64k.
    scratch_dir dir;
    std::string big;
    while (big.size() < 1024 * 1024)
        big += "a line of text\r\n";
    write_file(dir / "big", big);
    const std::string target = disk / "out";
    run_result r = run_nivrel({"-k", dir / "big", target});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, target + ": No space left on device\n");
    std::string expected;
    // Each source line is 16 bytes and its converted form 15, so this adds lines until it is at
    // least as long as the source, far more than the disk holds, and the prefix taken below stays
    // within it.
    while (expected.size() < big.size())
        expected += "a line of text\n";
    const std::string kept = read_file(target);
    EXPECT_GT(kept.size(), 0u);
    // How much fits is not fixed, so the test asks only that the kept bytes are an exact beginning
    // of the right output.
    EXPECT_EQ(kept, expected.substr(0, kept.size()));

    // Without an option the bytes are copied as they are, so the kept part is compared with the
    // source itself, CRs included.
    r = run_nivrel({dir / "big", target});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, target + ": No space left on device\n");
    const std::string copied = read_file(target);
    EXPECT_EQ(copied, big.substr(0, copied.size()));
}
