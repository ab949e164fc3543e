// The in-place run against crashes, stray signals, full disks and resource limits: the
// old text is always whole in the file or in the backup, and a later run never throws
// the only whole copy away.
#include "hold.h"
#include "in_place_fixture.h"

#include <csignal>
#include <fcntl.h>
#include <iostream>
#include <string>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

static off_t allocated_bytes(const std::string &path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? st.st_blocks * 512 : -1;
}

// Old text with a hole of hole_size bytes between two runs of CR LF lines.
static std::string write_sparse(const std::string &path, size_t data_size, off_t hole_size) {
    std::string lines;
    while (lines.size() < data_size)
        lines += "ab\r\n";
    write_file(path, lines);
    const int fd = open(path.c_str(), O_WRONLY);
    const ssize_t put =
        pwrite(fd, lines.data(), lines.size(), static_cast<off_t>(lines.size()) + hole_size);
    EXPECT_EQ(put, static_cast<ssize_t>(lines.size()));
    close(fd);
    return lines + std::string(static_cast<size_t>(hole_size), '\0') + lines;
}

// Killed while the file is half rewritten: the next run refuses and keeps the backup, until
// the user has put the text back and cleared the mark, as the manual page says.
TEST_F(in_place, KillDuringTheRewriteThenRunAgain) {
    SKIP_UNLESS(strace_works);
    write_file(dir / "f.txt", text);
    // Written over but not yet cut to its new length.
    run_traced(under_strace("-P f.txt -e inject=?ftruncate,?ftruncate64:signal=SIGKILL:when=1",
                            "-k f.txt"));
    const std::string damaged = read_file(dir / "f.txt");
    ASSERT_NE(damaged, text);
    ASSERT_EQ(read_file(dir / "f.bak"), text);
    if (!has_mark(dir / "f.bak"))
        GTEST_SKIP() << "the file system here takes no user extended attributes";

    run_result r = run({"-k", "f.txt"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "f.txt: An earlier run was stopped while rewriting it; its old text is in "
                     "f.bak\n");
    EXPECT_EQ(read_file(dir / "f.txt"), damaged);
    EXPECT_EQ(read_file(dir / "f.bak"), text);
    EXPECT_TRUE(has_mark(dir / "f.bak"));

    ASSERT_EQ(system(("cd " + dir.path() + " && cat f.bak > f.txt").c_str()), 0);
    ASSERT_EQ(removexattr((dir / "f.bak").c_str(), rewrite_mark), 0);
    EXPECT_EQ(run({"-k", "f.txt"}).status, 0);
    EXPECT_EQ(read_file(dir / "f.txt"), unix_text);
    EXPECT_FALSE(has_mark(dir / "f.bak"));
}

// A signal during the rewrite waits until the file is whole; one before the backup is in
// place ends the run with nothing of it left.
TEST_F(in_place, StraySignalsNeverLeaveAHalfWrittenFile) {
    SKIP_UNLESS(strace_works);
    // 32 and 33 are the real-time signals the C library keeps for itself.
    const char *signals[] = {"SIGPIPE", "SIGUSR1", "SIGUSR2", "SIGXCPU", "SIGALRM", "SIGVTALRM",
                             "SIGPROF", "SIGHUP",  "SIGTERM", "32",      "33",      "40"};
    for (const char *sig : signals) {
        write_file(dir / "f.txt", text);
        unlink((dir / "f.bak").c_str());
        run_traced(under_strace(std::string("-P f.txt -e inject=?ftruncate,?ftruncate64:signal=") +
                                    sig + ":when=1",
                                "-k f.txt"));
        EXPECT_EQ(read_file(dir / "f.txt"), unix_text) << sig << " during the rewrite";
        EXPECT_EQ(read_file(dir / "f.bak"), text) << sig;
        EXPECT_FALSE(has_mark(dir / "f.bak")) << sig;

        if (sig[0] == '3')
            continue; // those two end the run unhandled before the backup is in place
        write_file(dir / "f.txt", text);
        unlink((dir / "f.bak").c_str());
        // The backup's one flush, before it is renamed into place.
        run_traced(
            under_strace(std::string("-e inject=fsync:signal=") + sig + ":when=1", "-k f.txt"));
        EXPECT_EQ(read_file(dir / "f.txt"), text) << sig << " before the backup";
        EXPECT_FALSE(file_exists(dir / "f.bak")) << sig;
        EXPECT_EQ(partial_backups().size(), 0u) << sig;
        EXPECT_EQ(temp_files().size(), 0u) << sig;
    }
}

// Under ulimit -f a write past the limit is an error line, not a silent death.
TEST_F(in_place, FileSizeLimitIsAnErrorLine) {
    std::string old;
    while (old.size() < 90 * 1024)
        old += "ab\r\n";
    write_file(dir / "f.txt", old);
    write_file(dir / "f.bak", "the old backup");
    // The converted 67.5 KiB fit under 80 KiB; the 90 KiB backup does not.
    run_result r = run_nivrel({}, {.cwd = dir.path(),
                                   .env = {"TMP=" + tmp.path()},
                                   .shell = "exec prlimit --fsize=81920 \"$NIVREL\" -k f.txt"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "f.bak: File too large\n");
    EXPECT_EQ(read_file(dir / "f.txt"), old);
    EXPECT_EQ(read_file(dir / "f.bak"), "the old backup");
    EXPECT_EQ(partial_backups().size(), 0u);
}

// A sparse file whose converted text cannot fit: the space is reserved before the file is
// touched, so it stays whole, and its backup keeps the hole.
TEST_F(in_place, SparseFileOnAFullDiskStaysWhole) {
    small_disk disk("4m");
    if (!disk.ok())
        GTEST_SKIP() << disk.why();
    const std::string old = write_sparse(disk / "f.txt", 512 * 1024, 10 << 20);
    for (int round = 0; round < 2; round++) {
        run_result r = run({"-k", disk / "f.txt"});
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, disk / "f.txt" + ": No space left on device\n") << "round " << round;
        EXPECT_TRUE(read_file(disk / "f.txt") == old);
        EXPECT_TRUE(read_file(disk / "f.bak") == old);
        EXPECT_LT(allocated_bytes(disk / "f.bak"), 2 << 20);
        EXPECT_EQ(entries_with_prefix(disk / "", ".nivrel.").size(), 0u);
    }
}

// A failed rewrite of a sparse file is restored with its hole.
TEST_F(in_place, RestoreKeepsHoles) {
    SKIP_UNLESS(strace_works);
    const std::string old = write_sparse(dir / "f.txt", 64 * 1024, 8 << 20);
    if (allocated_bytes(dir / "f.txt") > 1 << 20)
        GTEST_SKIP() << "the file system here keeps no holes";
    const run_result r =
        run_traced(under_strace("-P f.txt -e inject=fdatasync:error=EIO:when=1", "-k f.txt"));
    EXPECT_EQ(r.err, "f.txt: Input/output error\n");
    EXPECT_TRUE(read_file(dir / "f.txt") == old);
    EXPECT_LT(allocated_bytes(dir / "f.txt"), 1 << 20);
    EXPECT_LT(allocated_bytes(dir / "f.bak"), 1 << 20);
    EXPECT_FALSE(has_mark(dir / "f.bak"));
}

// When the rewrite could not even open the file, the restore does not write over what
// another program wrote meanwhile.
TEST_F(in_place, RestoreAfterAFailedOpenKeepsAnotherWritersLine) {
    SKIP_UNLESS(strace_works);
    write_file(dir / "f.txt", text);
    // The second and third opens of f.txt (for writing before anything is made, and again
    // for the rewrite) fail, and the run stops after each, the second time before the
    // restore opens the file again and looks at it.
    const tracer strace =
        start_traced(under_strace("-P f.txt " + stop_after("openat", "2..3", "EIO"), "-k f.txt"));
    const pid_t first = wait_for_stop(strace, 1);
    if (first > 0)
        kill(first, SIGCONT);
    const pid_t held = wait_for_stop(strace, 2);
    ASSERT_GT(held, 0);
    append_file(dir / "f.txt", "three\r\n");
    const run_result end = finish_traced(strace, held);
    EXPECT_EQ(end.status, 1);
    EXPECT_EQ(end.err, "f.txt: Input/output error\nf.txt: Changed by another program during the "
                       "conversion; left as it is\n");
    EXPECT_EQ(read_file(dir / "f.txt"), text + "three\r\n");
    EXPECT_FALSE(has_mark(dir / "f.bak"));
}

// A restore that fails too says the file is damaged and where its old text is, and the
// backup keeps its mark for the next run, which looks at the file.
TEST_F(in_place, FailedRestoreNamesTheBackup) {
    SKIP_UNLESS(strace_works);
    write_file(dir / "f.txt", text);
    const run_result r =
        run_traced(under_strace("-P f.txt -e inject=fdatasync:error=EIO:when=1+", "-k f.txt"));
    EXPECT_EQ(r.err, "f.txt: Input/output error\nf.txt: Input/output error\n"
                     "f.txt: Left damaged by a failed rewrite; its old text is in f.bak\n");
    EXPECT_EQ(read_file(dir / "f.bak"), text);
    // Only the restore's flush failed: the file reads as its backup again, whole, so the
    // next run clears the mark and goes on.
    if (has_mark(dir / "f.bak")) {
        EXPECT_EQ(read_file(dir / "f.txt"), text);
        run_result r = run({"-k", "f.txt"});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(read_file(dir / "f.txt"), unix_text);
        EXPECT_FALSE(has_mark(dir / "f.bak"));
    }
}

// No static buffers: the program starts under a small address-space limit, and where the
// limit is too small for its buffers it says so in one line.
TEST_F(in_place, TightAddressSpaceLimit) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "AddressSanitizer needs far more address space than any limit here";
#endif
    if (getenv("NIVREL_TEST_EMULATED"))
        GTEST_SKIP() << "an emulator needs far more address space than any limit here";
    std::string old;
    while (old.size() < 3 << 20)
        old += "some words\r\n";
    write_file(dir / "f.txt", old);
    const std::string doubled = [&] {
        std::string s;
        for (char c : old)
            s += c == '\r' ? std::string("\r\n") : std::string(1, c);
        return s;
    }();
    int out_of_memory = 0;
    for (int kib = 2048; kib <= 8192; kib += 512) {
        unlink((dir / "out.txt").c_str());
        run_result r = run_nivrel({}, {.cwd = dir.path(),
                                       .shell = "exec prlimit --as=" + std::to_string(kib << 10) +
                                                " \"$NIVREL\" -a f.txt out.txt"});
        if (r.status == 127)
            continue; // the loader itself found no room: the program never ran
        if (r.status == 1) {
            EXPECT_EQ(r.err, "f.txt: Cannot allocate memory\n") << kib << " KiB";
            out_of_memory++;
            continue;
        }
        EXPECT_EQ(r.status, 0) << kib << " KiB: " << r.err;
        EXPECT_TRUE(read_file(dir / "out.txt") == doubled) << kib << " KiB";
    }
    run_result r = run_nivrel({}, {.cwd = dir.path(),
                                   .env = {"TMP=" + tmp.path()},
                                   .shell = "exec prlimit --as=8388608 \"$NIVREL\" -a f.txt"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(read_file(dir / "f.txt") == doubled);
    std::cout << "limits at which memory ran out: " << out_of_memory << "\n";
}
