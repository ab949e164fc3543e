// Interruptions against a run that waits: on another process's lease, on a full standard
// error, and signals that dump core, sent from outside.
#include "hold.h"
#include "in_place_fixture.h"

#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

// Starts nivrel -vv -k f.txt in dir, its standard error the descriptor err.
static pid_t start_with_err(const std::string &dir, const std::string &tmp, int err) {
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(err, 2);
        const int null = open("/dev/null", O_RDWR);
        dup2(null, 0);
        dup2(null, 1);
        close_range(3, ~0U, 0);
        if (chdir(dir.c_str()) != 0)
            _exit(125);
        setenv("TMP", tmp.c_str(), 1);
        execl(NIVREL_BINARY, NIVREL_BINARY, "-vv", "-k", "f.txt", static_cast<char *>(nullptr));
        _exit(127);
    }
    return pid;
}

// Waits, within a bound that only a run that cannot be ended reaches, for pid to end;
// its wait status, or -1 when it did not end.
static int wait_for_end(pid_t pid) {
    for (int ms = 0; ms < 20 * 1000 && !has_ended(pid); ms++)
        usleep(1000);
    if (!has_ended(pid))
        return -1;
    int status;
    waitpid(pid, &status, 0);
    return status;
}

// Standard error, a pipe no one reads, fills up as the run reports what it does at -vv:
// a run that waits there, at any report, still ends at SIGTERM, and never leaves a mark
// on the backup of a file it did not touch.
TEST_F(in_place, FullStandardErrorNeverHoldsOffSigterm) {
    // The test sees the run block in its write to standard error through /proc.
    if (getenv("NIVREL_TEST_EMULATED"))
        GTEST_SKIP() << "under an emulator, /proc shows the emulator's system calls";
    const std::string temp_name = tmp.path() + "/nivrel.1234567890123456789";
    const std::string blocks[] = {
        verbose_block("f.txt", temp_name, "Kill all CR characters"),
        verbose_block("f.txt", "f.bak", "No conversion"),
        verbose_block(temp_name, "f.txt", "No conversion"),
    };
    size_t room = 0;
    for (const std::string &block : blocks) {
        write_file(dir / "f.txt", text);
        write_file(dir / "f.bak", "the old backup");
        int p[2];
        ASSERT_EQ(pipe(p), 0);
        const int capacity = fcntl(p[1], F_GETPIPE_SZ);
        fcntl(p[1], F_SETFL, O_NONBLOCK);
        const std::string filler(static_cast<size_t>(capacity) - room, '.');
        ASSERT_EQ(write(p[1], filler.data(), filler.size()), static_cast<ssize_t>(filler.size()));
        fcntl(p[1], F_SETFL, 0);
        const pid_t pid = start_with_err(dir.path(), tmp.path(), p[1]);
        close(p[1]);
        ASSERT_TRUE(wait_until_blocked_in(pid, SYS_write, 2)) << room;
        kill(pid, SIGTERM);
        const int status = wait_for_end(pid);
        if (status < 0) {
            // Let it go on, to end the test.
            char buf[65536];
            while (read(p[0], buf, sizeof buf) > 0) {
            }
            waitpid(pid, nullptr, 0);
        }
        close(p[0]);
        ASSERT_TRUE(status >= 0 && WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM)
            << "blocked after " << room << " bytes of reports";
        // Stopped before it began, or after it ended, never in between.
        const bool converted = read_file(dir / "f.txt") == unix_text;
        EXPECT_EQ(read_file(dir / "f.bak"), converted ? text : "the old backup") << room;
        EXPECT_FALSE(has_mark(dir / "f.bak")) << room;
        EXPECT_EQ(partial_backups().size(), 0u) << room;
        EXPECT_EQ(temp_files().size(), 0u) << room;
        EXPECT_EQ(run({"-k", "f.txt"}).status, 0) << room;
        room += block.size();
    }
}

// Another process's lease on the file is waited out before anything is made, where
// SIGTERM still ends the run and leaves nothing behind.
TEST_F(in_place, LeaseIsWaitedOutBeforeAnythingIsMade) {
    write_file(dir / "f.txt", text);
    write_file(dir / "f.bak", "the old backup");
    const int fd = open((dir / "f.txt").c_str(), O_RDONLY);
    signal(SIGIO, SIG_IGN);
    if (fcntl(fd, F_SETLEASE, F_RDLCK) != 0)
        GTEST_SKIP() << "no lease can be taken here";
    const pid_t pid =
        start_nivrel({"-k", "f.txt"}, {.cwd = dir.path(), .env = {"TMP=" + tmp.path()}});
    // The lease is being broken: the run waits in its open for writing.
    wait_until([&] { return fcntl(fd, F_GETLEASE) == F_UNLCK; }, "the run to break the lease");
    ASSERT_EQ(fcntl(fd, F_GETLEASE), F_UNLCK);
    EXPECT_EQ(partial_backups().size(), 0u);
    EXPECT_EQ(temp_files().size(), 0u);
    kill(pid, SIGTERM);
    const int status = wait_for_end(pid);
    fcntl(fd, F_SETLEASE, F_UNLCK);
    close(fd);
    if (status < 0)
        waitpid(pid, nullptr, 0);
    signal(SIGIO, SIG_DFL);
    ASSERT_TRUE(status >= 0 && WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM);
    EXPECT_EQ(read_file(dir / "f.txt"), text);
    EXPECT_EQ(read_file(dir / "f.bak"), "the old backup");
    EXPECT_FALSE(has_mark(dir / "f.bak"));
    EXPECT_EQ(partial_backups().size(), 0u);
    EXPECT_EQ(temp_files().size(), 0u);
    EXPECT_EQ(run({"-k", "f.txt"}).status, 0);
    EXPECT_EQ(read_file(dir / "f.txt"), unix_text);
}

// The signals that dump core, sent from outside before the new backup is in place, end
// the run like any other: what it made is removed, and it ends by that signal, with the
// core dump of its default action.
TEST_F(in_place, CoreDumpingSignalsRemoveWhatTheRunMade) {
    SKIP_UNLESS(strace_works);
    const int signals[] = {SIGABRT, SIGBUS, SIGSEGV, SIGSYS, SIGTRAP, SIGFPE, SIGILL};
    const std::string core_pattern = read_file("/proc/sys/kernel/core_pattern");
    // A program that takes the core (a pipe) may refuse it; a file name always takes it.
    const bool dumps_here = !core_pattern.empty() && core_pattern[0] != '|';
    for (int sig : signals) {
        const std::string name = sigabbrev_np(sig);
        write_file(dir / "f.txt", text);
        write_file(dir / "f.bak", "the old backup");
        // Stopped after the new backup's one flush, before it is renamed into place. The
        // sanitizers would take the signals for faults of their own, and dump no core.
        const tracer strace = start_traced(
            {.cwd = dir.path(),
             .tmp = tmp.path(),
             .injections = stop_after("fsync"),
             .args = "-k f.txt",
             .before = "ulimit -c unlimited; ASAN_OPTIONS=detect_leaks=0:handle_segv=0:"
                       "handle_sigbus=0:handle_sigfpe=0:handle_sigill=0:handle_abort=0:"
                       "disable_coredump=0"});
        const pid_t held = wait_for_stop(strace);
        ASSERT_GT(held, 0) << name;
        kill(held, sig);
        finish_traced(strace, held);
        const std::string log = read_file(strace.log);
        EXPECT_NE(log.find("+++ killed by SIG" + name + (dumps_here ? " (core dumped)" : "")),
                  std::string::npos)
            << log;
        EXPECT_EQ(read_file(dir / "f.txt"), text) << name;
        EXPECT_EQ(read_file(dir / "f.bak"), "the old backup") << name;
        EXPECT_EQ(partial_backups().size(), 0u) << name;
        EXPECT_EQ(temp_files().size(), 0u) << name;
        for (const std::string &core : entries_with_prefix(dir.path(), "core"))
            unlink(core.c_str());
    }
}
