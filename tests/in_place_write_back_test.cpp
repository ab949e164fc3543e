// The write-back against other programs and file systems that do not play along: a line
// appended meanwhile, a source that ends before its size, a write that fails before any
// byte is written.
#include "hold.h"
#include "in_place_fixture.h"
#include "mounts.h"

#include <sys/xattr.h>
#include <unistd.h>

// The places the tests run in: the scratch directory (ext4 here) and, for root, a tmpfs.
// An ordinary user's tmpfs lies in a mount namespace of its own, reached through /proc,
// where strace -P cannot tell the file's calls by its name.
struct places {
    small_disk tmpfs{"8M"};
    std::vector<std::string> list;
    explicit places(const scratch_dir &dir) : list{dir.path()} {
        if (geteuid() == 0 && tmpfs.ok())
            list.push_back(tmpfs / "");
    }
};

// Another program appends a line once the converted text is written, before the file is
// cut: the line stays, nothing is cut, and the run says where the old text is.
TEST_F(in_place, LineAppendedDuringTheWriteBackIsKept) {
    SKIP_UNLESS(strace_works);
    struct {
        const char *option, *converted;
    } cases[] = {{"-k", "one\ntwo\n\r\n"},      // shorter: the old text's last bytes stay uncut
                 {"-r", "one\n\ntwo\n\n"},      // as long
                 {"-A", "one\r\r\ntwo\r\r\n"}}; // longer
    places where(dir);
    for (const std::string &place : where.list) {
        const bool marks = keeps_user_attributes(place);
        for (const auto &c : cases) {
            const std::string what = place + " " + c.option;
            write_file(place + "/f.txt", text);
            write_file(place + "/f.bak", "the old backup");
            // The converted text is written over f.txt, and the kernel asked to start
            // writing it to the disk.
            const tracer strace =
                start_traced({.cwd = place,
                              .tmp = tmp.path(),
                              .injections = "-P f.txt " + stop_after("sync_file_range"),
                              .args = std::string(c.option) + " f.txt"});
            const pid_t held = wait_for_stop(strace);
            ASSERT_GT(held, 0) << what;
            append_file(place + "/f.txt", "three\r\n");
            const run_result end = finish_traced(strace, held);
            EXPECT_EQ(end.status, 1) << what;
            EXPECT_EQ(end.err,
                      "f.txt: Written by another program during the rewrite, so not cut to its "
                      "new length; its old text is in f.bak\n")
                << what;
            EXPECT_EQ(read_file(place + "/f.txt"), std::string(c.converted) + "three\r\n") << what;
            EXPECT_EQ(read_file(place + "/f.bak"), text) << what;
            // The backup is the only whole copy of the old text: the next run leaves it be.
            EXPECT_EQ(has_mark(place + "/f.bak"), marks) << what;
            EXPECT_EQ(has_mark(place + "/f.txt"), marks) << what;
            removexattr((place + "/f.bak").c_str(), rewrite_mark);
            removexattr((place + "/f.txt").c_str(), rewrite_mark);
        }
    }
}

// A file that ends before its size (cut by another program, or a file system that gives
// less than it says) is an error wherever it is copied, never padded with zeros.
TEST_F(in_place, SourceEndingBeforeItsSizeIsAnError) {
    SKIP_UNLESS(strace_works);
    static const char ended[] = ": Ended before its size when read; cut by another program, or "
                                "its file system gives less than it says\n";
    enum cut_file { the_file, the_temp };
    struct {
        const char *what, *injections;
        cut_file cut;
        off_t length;
        bool restored; // f.txt has its old text again
    } cases[] = {
        // The backup's copy has looked for the file's data: f.txt is cut before it reads.
        {"backup, emptied", "?lseek,?_llseek", the_file, 0, false},
        {"backup, halved", "?lseek,?_llseek", the_file, 5, false},
        // The space for the write-back is reserved, the temporary file's size taken.
        {"write-back, emptied", "fallocate", the_temp, 0, true},
        {"write-back, halved", "fallocate", the_temp, 4, true},
    };
    places where(dir);
    for (const std::string &place : where.list) {
        for (const auto &c : cases) {
            const std::string what = place + " " + c.what;
            write_file(place + "/f.txt", text);
            write_file(place + "/f.bak", "the old backup");
            const tracer strace =
                start_traced({.cwd = place,
                              .tmp = tmp.path(),
                              .injections = "-P f.txt " + stop_after(c.injections),
                              .args = "-k f.txt"});
            const pid_t held = wait_for_stop(strace);
            ASSERT_GT(held, 0) << what;
            const std::string cut = c.cut == the_file ? place + "/f.txt" : only_temp_file();
            ASSERT_EQ(truncate(cut.c_str(), c.length), 0) << what;
            const run_result end = finish_traced(strace, held);
            EXPECT_EQ(end.status, 1) << what;
            const std::string shown = c.cut == the_file ? "f.txt" : cut;
            EXPECT_EQ(end.err, shown + ended) << what;
            if (c.restored) {
                EXPECT_EQ(read_file(place + "/f.txt"), text) << what;
                EXPECT_EQ(read_file(place + "/f.bak"), text) << what;
                EXPECT_FALSE(has_mark(place + "/f.bak")) << what;
            } else {
                EXPECT_EQ(read_file(place + "/f.txt"), text.substr(0, c.length)) << what;
                EXPECT_EQ(read_file(place + "/f.bak"), "the old backup") << what;
                EXPECT_EQ(entries_with_prefix(place, ".nivrel.").size(), 0u) << what;
            }
            for (const std::string &t : temp_files())
                unlink(t.c_str());
        }
    }
}

// The restore reads a backup cut meanwhile: it stops there and says the file is damaged.
TEST_F(in_place, RestoreFromABackupEndingBeforeItsSizeIsAnError) {
    SKIP_UNLESS(strace_works);
    write_file(dir / "f.txt", text);
    // The write-back's flush fails; the restore tries to share the backup's blocks (the
    // second ioctl on f.txt, after the one that asks for its generation), then copies it,
    // cut to 4 bytes in between.
    const tracer strace = start_traced(under_strace(
        "-P f.txt -e inject=fdatasync:error=EIO:when=1 " + stop_after("ioctl", "2"), "-k f.txt"));
    const pid_t held = wait_for_stop(strace);
    ASSERT_GT(held, 0);
    ASSERT_EQ(truncate((dir / "f.bak").c_str(), 4), 0);
    const run_result end = finish_traced(strace, held);
    EXPECT_EQ(end.status, 1);
    EXPECT_EQ(end.err,
              "f.txt: Input/output error\nf.bak: Ended before its size when read; cut by another "
              "program, or its file system gives less than it says\nf.txt: Left damaged by a "
              "failed rewrite; its old text is in f.bak\n");
    EXPECT_TRUE(has_mark(dir / "f.bak"));
}

// A write-back whose first write fails has changed nothing: the file is not called
// damaged, no restore is tried, and the backup is not left marked.
TEST_F(in_place, WriteBackFailingBeforeAnyByteLeavesTheFileAsItWas) {
    SKIP_UNLESS(strace_works);
    struct {
        const char *error, *text;
    } cases[] = {{"ENOSPC", "No space left on device"},
                 {"EDQUOT", "Disk quota exceeded"},
                 {"EIO", "Input/output error"}};
    for (const auto &c : cases) {
        write_file(dir / "f.txt", text);
        // The first copy touching f.txt reads it for the backup; every later one, by the
        // kernel or through a buffer, fails.
        const std::string e = c.error;
        const run_result end =
            run_traced(under_strace("-P f.txt -e inject=copy_file_range:error=" + e +
                                        ":when=2+ -e inject=pwrite64:error=" + e + ":when=1+",
                                    "-k f.txt"));
        EXPECT_EQ(end.status, 1) << e;
        EXPECT_EQ(end.err, "f.txt: " + std::string(c.text) + "\n") << e;
        EXPECT_EQ(read_file(dir / "f.txt"), text) << e;
        EXPECT_EQ(read_file(dir / "f.bak"), text) << e;
        EXPECT_FALSE(has_mark(dir / "f.bak")) << e;
        for (const std::string &t : temp_files())
            unlink(t.c_str());
    }
}

// A file system that answers every write with "interrupted" while the run holds its
// interruptions (when no signal can have interrupted it) is given up on, as any failed
// write: the file is left as it was where nothing was written yet, else restored. Each
// injection stops after many more calls than the run makes, so that a run retrying
// without end still ends, with the file converted.
TEST_F(in_place, InterruptedWritesWhileHeldAreGivenUp) {
    SKIP_UNLESS(strace_works);
    std::string big;
    while (big.size() < 3 << 20)
        big += "a line of " + std::to_string(big.size()) + "\r\n";
    const struct {
        const char *what, *injections;
        const std::string &old_text;
    } cases[] = {
        // Every copy after the backup's, by the kernel or through a buffer.
        {"before any byte",
         "-e inject=copy_file_range:error=EINTR:when=2..1000 "
         "-e inject=pwrite64:error=EINTR:when=1..1000",
         text},
        // The kernel's copy refused, so that the write-back goes through a buffer (of a
        // megabyte) and is interrupted after its first write; the restore's copy is the
        // kernel's.
        {"halfway",
         "-e inject=copy_file_range:error=EXDEV:when=2 "
         "-e inject=pwrite64:error=EINTR:when=2..1000",
         big},
    };
    for (const auto &c : cases) {
        write_file(dir / "f.txt", c.old_text);
        const run_result end =
            run_traced(under_strace(std::string("-P f.txt ") + c.injections, "-k f.txt"));
        EXPECT_EQ(end.status, 1) << c.what;
        EXPECT_EQ(end.err, "f.txt: Interrupted system call\n") << c.what;
        // Compared whole: a diff of megabytes would take the test minutes.
        EXPECT_TRUE(read_file(dir / "f.txt") == c.old_text) << c.what;
        EXPECT_TRUE(read_file(dir / "f.bak") == c.old_text) << c.what;
        EXPECT_FALSE(has_mark(dir / "f.bak")) << c.what;
        for (const std::string &t : temp_files())
            unlink(t.c_str());
    }
}
