// The in-place run against what other users and other runs can do to it: names planted
// at the backup name, concurrent runs and writers, and names that are not regular files.
#include "hold.h"
#include "in_place_fixture.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

static const std::string lock_refusal = ": Locked by another process; try again later\n";
static const std::string changed_refusal =
    ": Changed by another program during the conversion; left as it is\n";

// The rename that puts the backup in place, whichever call the C library makes for it.
static const std::string renames = "?renameat,?renameat2,?rename";

static bool is_regular(const std::string &path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Whatever sits at the backup name is replaced, never opened, followed or written.
TEST_F(in_place, BackupNameIsReplacedNotWrittenThrough) {
    write_file(dir / "victim", "precious");
    const struct {
        const char *what;
        void (*plant)(const std::string &at, const std::string &victim);
    } cases[] = {
        {"symlink to another file",
         [](const std::string &at, const std::string &victim) {
             ASSERT_EQ(symlink(victim.c_str(), at.c_str()), 0);
         }},
        {"hard link to another file",
         [](const std::string &at, const std::string &victim) {
             ASSERT_EQ(link(victim.c_str(), at.c_str()), 0);
         }},
        {"FIFO", [](const std::string &at,
                    const std::string &) { ASSERT_EQ(mkfifo(at.c_str(), 0666), 0); }},
        {"symlink to /dev/null",
         [](const std::string &at, const std::string &) {
             ASSERT_EQ(symlink("/dev/null", at.c_str()), 0);
         }},
    };
    for (const auto &c : cases) {
        write_file(dir / "notes.txt", text);
        unlink((dir / "notes.bak").c_str());
        c.plant(dir / "notes.bak", dir / "victim");
        run_result r = run({"-k", "notes.txt"});
        EXPECT_EQ(r.status, 0) << c.what << ": " << r.err;
        EXPECT_EQ(read_file(dir / "victim"), "precious") << c.what;
        EXPECT_TRUE(is_regular(dir / "notes.bak")) << c.what;
        EXPECT_EQ(read_file(dir / "notes.bak"), text) << c.what;
        EXPECT_EQ(read_file(dir / "notes.txt"), unix_text) << c.what;
    }
    EXPECT_EQ(partial_backups().size(), 0u);
}

TEST_F(in_place, BackupNameThatIsADirectoryOrLeadsToTheFile) {
    write_file(dir / "notes.txt", text);
    mkdir((dir / "notes.bak").c_str(), 0755);
    run_result r = run({"-k", "notes.txt"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "notes.bak: Is a directory\n");
    EXPECT_EQ(read_file(dir / "notes.txt"), text);
    EXPECT_EQ(partial_backups().size(), 0u);

    write_file(dir / "self.txt", text);
    ASSERT_EQ(symlink("self.txt", (dir / "self.bak").c_str()), 0);
    r = run({"-k", "self.txt"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "self.bak: Permission denied\n");
    EXPECT_EQ(read_file(dir / "self.txt"), text);
}

// A stale backup the file's owner left, open to all, is replaced by one with the file's
// own bits and owner; one that a third user owns is theirs, not the run's to remove: the
// run refuses, naming them, and their file stays.
TEST_F(in_place, StaleBackupGetsTheFilesBitsAndOwnerOrIsAnotherUsers) {
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to give files to other users";
    write_file(dir / "secret.txt", text, 0640);
    ASSERT_EQ(chown((dir / "secret.txt").c_str(), 65534, 65534), 0);
    write_file(dir / "secret.bak", "stale", 0666);
    ASSERT_EQ(chown((dir / "secret.bak").c_str(), 65534, 65534), 0);
    EXPECT_EQ(run({"-k", "secret.txt"}).status, 0);
    struct stat st;
    ASSERT_EQ(stat((dir / "secret.bak").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    EXPECT_EQ(st.st_uid, 65534u);
    EXPECT_EQ(st.st_gid, 65534u);
    EXPECT_EQ(read_file(dir / "secret.bak"), text);

    write_file(dir / "secret.txt", text, 0640);
    write_file(dir / "secret.bak", "theirs", 0666);
    ASSERT_EQ(chown((dir / "secret.bak").c_str(), 4321, 4321), 0);
    const run_result r = run({"-k", "secret.txt"});
    EXPECT_EQ(r.status, 1);
    const passwd *pw = getpwuid(4321);
    EXPECT_EQ(r.err, "secret.txt: secret.bak belongs to user " +
                         (pw ? std::string(pw->pw_name) + " (4321)" : std::string("4321")) +
                         ", neither this file's owner nor the runner; left as it is\n");
    EXPECT_EQ(read_file(dir / "secret.bak"), "theirs");
    EXPECT_EQ(read_file(dir / "secret.txt"), text);
    EXPECT_EQ(partial_backups().size(), 0u);
}

TEST_F(in_place, FullDiskDuringBackupKeepsTheOldBackup) {
    small_disk disk("256k");
    if (!disk.ok())
        GTEST_SKIP() << disk.why();
    std::string old;
    while (old.size() < 160 * 1024)
        old += "ab\r\n";
    write_file(disk / "f.txt", old);
    write_file(disk / "f.bak", "the old backup");
    run_result r = run({"-k", disk / "f.txt"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, disk / "f.bak" + ": No space left on device\n");
    EXPECT_TRUE(read_file(disk / "f.txt") == old);
    EXPECT_EQ(read_file(disk / "f.bak"), "the old backup");
    EXPECT_EQ(entries_with_prefix(disk / "", ".nivrel.").size(), 0u);
}

TEST_F(in_place, DirectoryThatCannotTakeANewFileFailsTheBackup) {
    SKIP_UNLESS(ordinary_user_can_run);
    give_to_ordinary_user(tmp.path());
    write_file(dir / "f.txt", text, 0666);
    write_file(dir / "f.bak", "old backup", 0666);
    ASSERT_EQ(chmod(dir.path().c_str(), 0555), 0);
    run_result r = run({"-k", "f.txt"}, true);
    chmod(dir.path().c_str(), 0755);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "f.bak: Permission denied\n");
    EXPECT_EQ(read_file(dir / "f.txt"), text);
    EXPECT_EQ(read_file(dir / "f.bak"), "old backup");
}

TEST_F(in_place, LockedFileIsRefusedAtOnce) {
    write_file(dir / "f.txt", text);
    int held = open((dir / "f.txt").c_str(), O_RDONLY);
    ASSERT_EQ(flock(held, LOCK_EX), 0);
    run_result r = run({"-k", "f.txt"});
    close(held);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "f.txt" + lock_refusal);
    EXPECT_EQ(read_file(dir / "f.txt"), text);
    EXPECT_FALSE(file_exists(dir / "f.bak"));
    EXPECT_EQ(temp_files().size(), 0u);
}

// Where only a descriptor open for writing can be locked (NFS refuses the read-only one
// with EBADF), the run locks one of those; a file that cannot be opened so says why.
TEST_F(in_place, LockWhereOnlyWritersCanLock) {
    SKIP_UNLESS(strace_works);
    write_file(dir / "f.txt", text);
    EXPECT_EQ(run_traced(under_strace("-e inject=flock:error=EBADF:when=1", "-k f.txt")).status, 0);
    EXPECT_EQ(read_file(dir / "f.txt"), unix_text);

    SKIP_UNLESS(ordinary_user_can_run_from_shell);
    give_to_ordinary_user(dir.path());
    give_to_ordinary_user(tmp.path());
    write_file(dir / "ro.txt", text, 0444);
    const run_result r = run_traced({.cwd = dir.path(),
                                     .tmp = tmp.path(),
                                     .injections = "-e inject=flock:error=EBADF:when=1",
                                     .args = "-k ro.txt >&2",
                                     .as_ordinary_user = true});
    EXPECT_EQ(r.err, "ro.txt: Cannot be locked: this file system locks only files open for "
                     "writing: Permission denied\n");
    EXPECT_EQ(read_file(dir / "ro.txt"), text);
    EXPECT_FALSE(file_exists(dir / "ro.bak"));
}

// The write end of a pipe that the lease-break signal's handler writes to.
static int lease_broken = -1;

static void note_lease_break(int) {
    const char byte = 1;
    (void)!write(lease_broken, &byte, 1);
}

// Whether the process pid is blocked waiting for a lease to be given up: the kernel names
// the wait, where it shows its own symbols, else the call is an open.
static bool waits_for_lease(pid_t pid) {
    const std::string proc = "/proc/" + std::to_string(pid);
    std::string stat, wchan, call;
    try {
        stat = read_file(proc + "/stat");
        wchan = read_file(proc + "/wchan");
        call = read_file(proc + "/syscall");
    } catch (const std::exception &) {
        return false;
    }
    const size_t state = stat.rfind(')');
    const bool sleeping = state != std::string::npos && stat.compare(state, 3, ") S") == 0;
    return sleeping && (wchan.find("break_lease") != std::string::npos ||
                        (wchan == "0" && atol(call.c_str()) == SYS_openat));
}

// A file another process holds a lease on is waited for, as any open waits, not refused.
TEST_F(in_place, LeasedFileIsWaitedFor) {
    write_file(dir / "f.txt", text);
    int broken[2];
    ASSERT_EQ(pipe2(broken, O_CLOEXEC), 0);
    lease_broken = broken[1];
    struct sigaction on_break = {}, before;
    on_break.sa_handler = note_lease_break;
    on_break.sa_flags = SA_RESTART;
    sigaction(SIGIO, &on_break, &before);
    const int fd = open((dir / "f.txt").c_str(), O_RDONLY);
    if (fcntl(fd, F_SETLEASE, F_RDLCK) != 0) {
        close(fd);
        sigaction(SIGIO, &before, nullptr);
        GTEST_SKIP() << "no lease can be taken here";
    }
    // A read lease keeps writers waiting: the run's write-back open breaks it, and the
    // kernel tells the holder so with SIGIO.
    pid_t pid = start_nivrel({"-k", "f.txt"}, {.cwd = dir.path(), .env = {"TMP=" + tmp.path()}});
    pollfd signalled = {broken[0], POLLIN, 0};
    int ready;
    do
        ready = poll(&signalled, 1, 60 * 1000);
    while (ready < 0 && errno == EINTR);
    EXPECT_EQ(ready, 1) << "no lease-break signal came";
    // The run is now waiting for the lease, in its open, the file not yet written.
    wait_until([&] { return waits_for_lease(pid) || has_ended(pid); },
               "the run to wait for the lease");
    EXPECT_FALSE(has_ended(pid)) << "the run did not wait for the lease";
    EXPECT_EQ(read_file(dir / "f.txt"), text);
    EXPECT_EQ(fcntl(fd, F_SETLEASE, F_UNLCK), 0);
    close(fd);
    sigaction(SIGIO, &before, nullptr);
    close(broken[0]);
    close(broken[1]);
    int status;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(read_file(dir / "f.txt"), unix_text);
}

// Old text of 4 MiB and what -k makes of it.
static void big_text(std::string *old, std::string *converted) {
    while (old->size() < 4 << 20) {
        *old += "some words\r\n";
        *converted += "some words\n";
    }
}

// While one run on a file is held at any stage, another, by its name or through a
// symbolic link, refuses at once and makes nothing; the held run then converts it.
TEST_F(in_place, SecondRunWhileTheFirstIsHeld) {
    SKIP_UNLESS(strace_works);
    std::string old, converted;
    big_text(&old, &converted);
    ASSERT_EQ(symlink("f.txt", (dir / "g.txt").c_str()), 0);
    const struct {
        const char *stage;
        std::string stop;
    } stages[] = {
        {"file locked", stop_after("flock")},
        {"backup flushed", stop_after("fsync")},
        {"backup in place", stop_after(renames)},
        {"file flushed", stop_after("fdatasync")},
    };
    for (const auto &stage : stages) {
        for (const char *name : {"f.txt", "g.txt"}) {
            const std::string what = std::string(stage.stage) + ", second run on " + name;
            write_file(dir / "f.txt", old);
            unlink((dir / "f.bak").c_str());
            const tracer first = start_traced({.cwd = dir.path(),
                                               .tmp = tmp.path(),
                                               .injections = stage.stop,
                                               .args = "-k f.txt",
                                               .err = "a.err"});
            const pid_t held = wait_for_stop(first);
            ASSERT_GT(held, 0) << what;
            const std::vector<std::string> temps = temp_files(), partial = partial_backups();
            const bool had_backup = file_exists(dir / "f.bak");
            run_result second = run({"-k", name});
            EXPECT_EQ(second.status, 1) << what;
            EXPECT_EQ(second.err, name + lock_refusal) << what;
            EXPECT_EQ(temp_files(), temps) << what;
            EXPECT_EQ(partial_backups(), partial) << what;
            EXPECT_EQ(file_exists(dir / "f.bak"), had_backup) << what;
            EXPECT_EQ(finish_traced(first, held).status, 0) << what << ": " << read_file(first.err);
            EXPECT_TRUE(read_file(dir / "f.txt") == converted) << what;
            EXPECT_TRUE(read_file(dir / "f.bak") == old) << what;
        }
    }
}

// Two runs started together on one file, also through a symbolic link: one converts and
// the other refuses, or they ran one after the other; the text is never cut.
TEST_F(in_place, TwoRunsOnOneFile) {
    std::string old, converted;
    big_text(&old, &converted);
    ASSERT_EQ(symlink("f.txt", (dir / "g.txt").c_str()), 0);
    for (int round = 0; round < 12; round++) {
        write_file(dir / "f.txt", old);
        const auto run_saying = [&](const std::string &name, const std::string &err) {
            return start_nivrel({}, {.cwd = dir.path(),
                                     .env = {"TMP=" + tmp.path()},
                                     .shell = "exec \"$NIVREL\" -k " + name + " 2>" + err});
        };
        pid_t a = run_saying("f.txt", "a.err");
        pid_t b = run_saying(round % 2 ? "g.txt" : "f.txt", "b.err");
        int sa, sb;
        waitpid(a, &sa, 0);
        waitpid(b, &sb, 0);
        ASSERT_TRUE(WIFEXITED(sa) && WIFEXITED(sb));
        const int failed = (WEXITSTATUS(sa) != 0) + (WEXITSTATUS(sb) != 0);
        const std::string said = read_file(dir / "a.err") + read_file(dir / "b.err");
        ASSERT_LE(failed, 1) << "round " << round << ": " << said;
        EXPECT_TRUE(read_file(dir / "f.txt") == converted) << "round " << round;
        if (failed == 1) {
            // The run that converted left its backup beside the name it was given.
            const bool b_converted = WEXITSTATUS(sa) != 0;
            const std::string backup = b_converted && round % 2 ? "g.bak" : "f.bak";
            EXPECT_TRUE(read_file(dir / backup) == old) << "round " << round << ": " << said;
            EXPECT_NE(said.find(lock_refusal), std::string::npos) << "round " << round;
        }
    }
    EXPECT_EQ(temp_files().size(), 0u);
}

TEST_F(in_place, WriterDuringTheRunKeepsItsLine) {
    SKIP_UNLESS(strace_works);
    write_file(dir / "f.txt", text);
    // Stopped once the backup is in place, before the file is rewritten.
    const tracer strace = start_traced(under_strace(stop_after(renames), "-k f.txt"));
    const pid_t held = wait_for_stop(strace);
    ASSERT_GT(held, 0);
    EXPECT_EQ(read_file(dir / "f.bak"), text);
    append_file(dir / "f.txt", "three\r\n");
    EXPECT_EQ(finish_traced(strace, held).status, 1);
    EXPECT_EQ(read_file(strace.err), "f.txt" + changed_refusal);
    EXPECT_EQ(read_file(dir / "f.txt"), text + "three\r\n");
}

// The file's name swapped for a link to another file while the run is paused: the run
// refuses to write through it, and the other file is untouched.
TEST_F(in_place, NameSwappedForALinkDuringTheRun) {
    SKIP_UNLESS(strace_works);
    write_file(dir / "f.txt", text);
    write_file(dir / "victim", "precious");
    const tracer strace = start_traced(under_strace(stop_after(renames), "-k f.txt"));
    const pid_t held = wait_for_stop(strace);
    ASSERT_GT(held, 0);
    EXPECT_EQ(read_file(dir / "f.bak"), text);
    ASSERT_EQ(rename((dir / "f.txt").c_str(), (dir / "moved.txt").c_str()), 0);
    ASSERT_EQ(symlink("victim", (dir / "f.txt").c_str()), 0);
    EXPECT_EQ(finish_traced(strace, held).status, 1);
    EXPECT_EQ(read_file(strace.err), "f.txt" + changed_refusal);
    EXPECT_EQ(read_file(dir / "victim"), "precious");
    EXPECT_EQ(read_file(dir / "moved.txt"), text);
}

// a.txt and a.md share the backup a.bak: while a.txt is rewritten, a.bak is its only whole
// copy, so a.md's run leaves it alone; a.txt's failed rewrite is restored from it.
TEST_F(in_place, SharedBackupIsNotTakenDuringARewrite) {
    SKIP_UNLESS(strace_works);
    write_file(dir / "a.txt", text);
    write_file(dir / "a.md", "markdown\r\n");
    const tracer strace = start_traced(
        under_strace(stop_after(renames) + " -e inject=fdatasync:error=EIO:when=1", "-k a.txt"));
    const pid_t held = wait_for_stop(strace);
    ASSERT_GT(held, 0);
    EXPECT_EQ(read_file(dir / "a.bak"), text);
    run_result md = run({"-k", "a.md"});
    EXPECT_EQ(md.status, 1);
    EXPECT_EQ(md.err, "a.md: a.bak holds the old text of a.txt, which another run is rewriting "
                      "now; try again later\n");
    EXPECT_EQ(read_file(dir / "a.md"), "markdown\r\n");
    EXPECT_EQ(finish_traced(strace, held).status, 1);
    EXPECT_EQ(read_file(strace.err), "a.txt: Input/output error\n");
    EXPECT_EQ(read_file(dir / "a.txt"), text);
    EXPECT_EQ(read_file(dir / "a.bak"), text);
    // Restored and flushed: the mark is gone, and a.md's run goes ahead.
    EXPECT_EQ(run({"-k", "a.md"}).status, 0);
    EXPECT_EQ(read_file(dir / "a.bak"), "markdown\r\n");
}

// a.md's run holds the claim on the backup name a.bak from before it converts until it is
// done: a.txt's run, started meanwhile, refuses at once, making nothing, and converts once
// a.md's run is over (its backup then replacing a.md's, as a later run's does).
TEST_F(in_place, SharedBackupNameIsClaimedByOneRunAtATime) {
    SKIP_UNLESS(strace_works);
    write_file(dir / "a.txt", text);
    write_file(dir / "a.md", "markdown\r\n");
    // Stopped after the new backup's flush, just before its rename.
    const tracer md = start_traced({.cwd = dir.path(),
                                    .tmp = tmp.path(),
                                    .injections = stop_after("fsync"),
                                    .args = "-k a.md",
                                    .err = "md.err",
                                    .log = "md.trace"});
    const pid_t md_held = wait_for_stop(md);
    ASSERT_GT(md_held, 0);
    const std::vector<std::string> partial = partial_backups();
    ASSERT_EQ(partial.size(), 1u);
    EXPECT_EQ(read_file(partial[0]), "markdown\r\n");
    run_result txt = run({"-k", "a.txt"});
    EXPECT_EQ(txt.status, 1);
    EXPECT_EQ(txt.err, "a.txt: Another run is making a backup named a.bak now; try again later\n");
    EXPECT_EQ(read_file(dir / "a.txt"), text);
    EXPECT_EQ(partial_backups(), partial);
    EXPECT_EQ(finish_traced(md, md_held).status, 0);
    EXPECT_EQ(read_file(dir / "a.md"), "markdown\n");
    EXPECT_EQ(read_file(dir / "a.bak"), "markdown\r\n");
    txt = run({"-k", "a.txt"});
    EXPECT_EQ(txt.status, 0) << txt.err;
    EXPECT_EQ(read_file(dir / "a.txt"), unix_text);
    EXPECT_EQ(read_file(dir / "a.bak"), text);
    EXPECT_EQ(partial_backups().size(), 0u);
}

// In place needs a regular file: the text of a pipe or FIFO is not lost into nowhere, and
// no backup or temporary file appears.
TEST_F(in_place, NotARegularFile) {
    ASSERT_EQ(mkfifo((dir / "x.fifo").c_str(), 0600), 0);
    const std::string reason =
        ": Not a regular file; only a regular file can be converted in place\n";
    run_result r = run({"-k", "x.fifo"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "x.fifo" + reason);
    EXPECT_FALSE(file_exists(dir / "x.bak"));

    mkdir((dir / "d.dir").c_str(), 0755);
    r = run({"-k", "d.dir"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "d.dir: Is a directory\n");
    EXPECT_FALSE(file_exists(dir / "d.bak"));

    write_file(dir / "x.txt", text);
    r = run_nivrel({"-vv", "-k", "/dev/stdin"},
                   {.cwd = dir.path(), .env = {"TMP=" + tmp.path()}, .input = "a\r\n"});
    EXPECT_EQ(r.status, 1);
    const std::string head = "\nSource     : /dev/stdin\nDestination: " + tmp.path() + "/nivrel.";
    EXPECT_EQ(r.err.rfind(head, 0), 0u) << r.err;
    EXPECT_NE(r.err.find("Kill all CR characters\n/dev/stdin: A standard stream; only a "
                         "regular file can be converted in place\n"),
              std::string::npos)
        << r.err;
    EXPECT_FALSE(file_exists("/dev/stdin.bak"));
    EXPECT_EQ(temp_files().size(), 0u);

    // In every spelling, through links too, and with a regular file as standard input,
    // which is not converted.
    const struct {
        const char *links, *name;
    } spellings[] = {
        {"", "/dev//stdin"},
        {"", "/proc/self/fd/0"},
        {"", "/dev/fd/0"},
        {"ln -s /dev/stdin in.txt", "in.txt"},
        {"ln -s /proc/self/fd/0 in.txt", "in.txt"},
        {"ln -s /dev/fd fds && ln -s fds/0 in.txt", "in.txt"},
    };
    for (const auto &c : spellings) {
        write_file(dir / "x.txt", text);
        r = run_nivrel({}, {.cwd = dir.path(),
                            .env = {"TMP=" + tmp.path()},
                            .shell = std::string(c.links) + (*c.links ? "; " : "") +
                                     "exec \"$NIVREL\" -k " + c.name + " < x.txt"});
        const std::string what = std::string(c.links) + " " + c.name;
        EXPECT_EQ(r.status, 1) << what;
        EXPECT_EQ(r.err, std::string(c.name) + ": A standard stream; only a regular file can be "
                                               "converted in place\n")
            << what;
        EXPECT_EQ(read_file(dir / "x.txt"), text) << what;
        EXPECT_FALSE(file_exists(dir / "in.bak")) << what;
        EXPECT_FALSE(file_exists(dir / "x.bak")) << what;
        for (const char *made : {"in.txt", "fds"})
            unlink((dir / made).c_str());
    }
    EXPECT_EQ(temp_files().size(), 0u);
}

// The file's directory swapped for a link to another while the run holds the file: every
// later step goes through the directory it opened, so nothing is made in the other one.
TEST_F(in_place, DirectorySwappedDuringTheRun) {
    SKIP_UNLESS(strace_works);
    mkdir((dir / "sub").c_str(), 0755);
    mkdir((dir / "elsewhere").c_str(), 0755);
    write_file(dir / "sub/f.txt", text);
    // Stopped once it holds the file and its lock.
    const tracer strace = start_traced(under_strace(stop_after("flock"), "-k sub/f.txt"));
    const pid_t held = wait_for_stop(strace);
    ASSERT_GT(held, 0);
    ASSERT_EQ(rename((dir / "sub").c_str(), (dir / "moved").c_str()), 0);
    ASSERT_EQ(symlink("elsewhere", (dir / "sub").c_str()), 0);
    EXPECT_EQ(finish_traced(strace, held).status, 0);
    EXPECT_EQ(read_file(dir / "moved/f.txt"), unix_text);
    EXPECT_EQ(read_file(dir / "moved/f.bak"), text);
    EXPECT_FALSE(file_exists(dir / "elsewhere/f.bak"));
    EXPECT_TRUE(entries_with_prefix(dir / "elsewhere", ".nivrel.").empty());
}

// A directory the user may write and search but not read still takes the backup.
TEST_F(in_place, WriteOnlyDirectory) {
    SKIP_UNLESS(ordinary_user_can_run);
    mkdir((dir / "wo").c_str(), 0755);
    write_file(dir / "wo/f.txt", text, 0644);
    give_to_ordinary_user(dir / "wo");
    give_to_ordinary_user(dir / "wo/f.txt");
    give_to_ordinary_user(tmp.path());
    ASSERT_EQ(chmod((dir / "wo").c_str(), 0300), 0);
    run_result r = run({"-k", "wo/f.txt"}, true);
    chmod((dir / "wo").c_str(), 0755);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(read_file(dir / "wo/f.txt"), unix_text);
    EXPECT_EQ(read_file(dir / "wo/f.bak"), text);
}

// Few descriptors left: the run fails, or not, but never with the file cut, an old
// backup replaced by anything but the file's own text, or a new backup left half made.
TEST_F(in_place, FewDescriptorsLeft) {
    // Below 5 the loader itself cannot open the C library.
    for (int limit = 5; limit <= 9; limit++) {
        write_file(dir / "f.txt", text);
        write_file(dir / "f.bak", "the old backup");
        run_result r = run_nivrel({}, {.cwd = dir.path(),
                                       .env = {"TMP=" + tmp.path()},
                                       .shell = "exec prlimit --nofile=" + std::to_string(limit) +
                                                " \"$NIVREL\" -k f.txt"});
        const std::string now = read_file(dir / "f.txt"), backup = read_file(dir / "f.bak");
        if (r.status == 127)
            continue; // the program could not be loaded at all
        if (r.status == 0) {
            EXPECT_EQ(now, unix_text) << limit;
            EXPECT_EQ(backup, text) << limit;
        } else {
            EXPECT_EQ(r.status, 1) << limit;
            EXPECT_NE(r.err, "") << limit;
            EXPECT_EQ(now, text) << limit;
            EXPECT_TRUE(backup == "the old backup" || backup == text) << limit;
        }
        EXPECT_EQ(partial_backups().size(), 0u) << limit;
    }
}

// Runs in PID namespaces of their own, each with the same few process ids, share one
// temporary directory without a collision.
TEST_F(in_place, RunsInSeparatePidNamespaces) {
    const std::string unshare = geteuid() == 0
                                    ? "unshare --pid --fork --mount-proc"
                                    : "unshare --user --map-root-user --pid --fork --mount-proc";
    if (system((unshare + " true 2>/dev/null").c_str()) != 0)
        GTEST_SKIP() << "no PID namespace can be made here";
    const auto name = [](int i) {
        std::string n = "f";
        n += std::to_string(i);
        n += ".txt";
        return n;
    };
    std::vector<pid_t> pids;
    for (int i = 0; i < 24; i++) {
        write_file(dir / name(i), text);
        pids.push_back(start_nivrel(
            {}, {.cwd = dir.path(),
                 .env = {"TMP=" + tmp.path()},
                 .shell = "exec " + unshare + " \"$NIVREL\" -k f" + std::to_string(i) + ".txt"}));
    }
    for (pid_t pid : pids) {
        int status;
        waitpid(pid, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    for (int i = 0; i < 24; i++)
        EXPECT_EQ(read_file(dir / name(i)), unix_text) << i;
}
