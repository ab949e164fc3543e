// The mark of an unfinished rewrite, on every kind of file system: where user extended
// attributes are kept (ext4, tmpfs) and where they are not (ramfs, exFAT through FUSE),
// through every name of the file, against marks another user planted or that cannot be
// read, and after a run that finished or never began its rewrite.
#include "hold.h"
#include "in_place_fixture.h"

#include <csignal>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

static const char record_suffix[] = ".nivrel-rewriting";
static const std::string unfinished = ": An earlier run was stopped while rewriting it; its old "
                                      "text is in ";

static std::string mark_of(const std::string &path) {
    char value[512];
    const ssize_t len = getxattr(path.c_str(), rewrite_mark, value, sizeof value);
    return len < 0 ? "" : std::string(value, static_cast<size_t>(len));
}

// Gives path to uid, where the file system keeps owners (exFAT shows every file as the
// mounting user's).
static void give_to(const std::string &path, uid_t uid) {
    [[maybe_unused]] const int given = chown(path.c_str(), uid, uid);
}

// The kinds of file system the tests run on: "scratch" is the test's own directory,
// wherever TMPDIR is; the others are mounted for each test (by root only).
static const char *const kinds[] = {"scratch", "ext4", "tmpfs", "ramfs", "exfat"};

// A directory on one kind of file system holding the files, and a private TMP beside the
// test's own directory that both root and the ordinary user can write.
struct marks_on : on_file_system {
    void SetUp() override {
        on_file_system::SetUp();
        if (IsSkipped())
            return;
        chmod(tmp.path().c_str(), 01777);
        chmod(dir.c_str(), 01777);
    }
    std::string at(const std::string &name) const {
        return dir + "/" + name;
    }
    std::string record_of(const std::string &backup) const {
        return at(backup + record_suffix);
    }
    // The users a test runs the program as: the tests' own, and 65534 where the tests run
    // as root and that user can run the program.
    std::vector<bool> users() const {
        std::string why;
        if (geteuid() == 0 && ordinary_user_can_run_from_shell(&why))
            return {false, true};
        return {false};
    }
    run_result run(const std::vector<std::string> &args, bool ordinary = false) {
        return run_nivrel(args, {.cwd = dir,
                                 .env = {"TMP=" + tmp.path()},
                                 .unset = {"TMPDIR"},
                                 .as_ordinary_user = ordinary});
    }
    // Runs sh script in the directory, as the ordinary user where asked.
    void shell(const std::string &script, bool ordinary = false) {
        ASSERT_EQ(
            run_nivrel({}, {.cwd = dir, .as_ordinary_user = ordinary, .shell = script}).status, 0)
            << script;
    }
    // Runs the program with args under strace with injections, to its end; what it said,
    // without strace's own lines.
    std::string traced(const std::string &injections, const std::string &args,
                       bool ordinary = false) {
        return run_traced({.cwd = dir,
                           .tmp = tmp.path(),
                           .injections = injections,
                           .args = args,
                           .as_ordinary_user = ordinary})
            .err;
    }
    // Removes the backup name of name.txt and its record, and writes name.txt with text
    // (owned by the ordinary user where asked): as if no run had been.
    void fresh(const std::string &name, bool ordinary = false) {
        unlink(at(name + ".bak").c_str());
        unlink(record_of(name + ".bak").c_str());
        unlink(at(name + ".txt").c_str());
        write_owned(name + ".txt", text, ordinary);
    }
    // Writes name with content, owned by the user the program runs as.
    void write_owned(const std::string &name, const std::string &content, bool ordinary) {
        write_file(at(name), content);
        if (ordinary)
            give_to(at(name), 65534);
    }
    // Converts name with -k, killed once the file is written over and not yet cut: the
    // file is damaged and its backup marked. Returns what the file holds then.
    std::string kill_during_the_rewrite(const std::string &name, bool ordinary = false) {
        traced("-P " + name + " -e inject=?ftruncate,?ftruncate64:signal=SIGKILL:when=1",
               "-k " + name, ordinary);
        return read_file(at(name));
    }
    // Whether the backup carries the mark of an unfinished rewrite, by either means.
    bool marked(const std::string &backup) {
        return attributes ? has_mark(at(backup)) : file_exists(record_of(backup));
    }
    std::vector<std::string> partial_backups() {
        return entries_with_prefix(dir, ".nivrel.");
    }
    std::vector<std::string> records() {
        std::vector<std::string> found;
        for (const std::string &path : entries_with_prefix(dir, ""))
            if (path.size() > strlen(record_suffix) &&
                path.compare(path.size() - strlen(record_suffix), std::string::npos,
                             record_suffix) == 0)
                found.push_back(path);
        return found;
    }
    std::vector<std::string> temp_files() {
        return entries_with_prefix(tmp.path(), "nivrel.");
    }
};

INSTANTIATE_TEST_SUITE_P(FileSystems, marks_on, testing::ValuesIn(kinds));

// Killed during the rewrite, the next run refuses on every file system, attributes or
// none; put back and cleared as the README says, the run after converts.
TEST_P(marks_on, KillDuringTheRewriteThenRunAgain) {
    SKIP_UNLESS(strace_works);
    for (bool ordinary : users()) {
        const std::string who = ordinary ? "as user 65534" : "as the tests' user";
        fresh("f", ordinary);
        const std::string damaged = kill_during_the_rewrite("f.txt", ordinary);
        ASSERT_NE(damaged, text) << who;
        ASSERT_EQ(read_file(at("f.bak")), text) << who;

        run_result r = run({"-k", "f.txt"}, ordinary);
        EXPECT_EQ(r.status, 1) << who;
        EXPECT_EQ(r.err, "f.txt" + unfinished + "f.bak\n") << who;
        EXPECT_EQ(read_file(at("f.txt")), damaged) << who;
        EXPECT_EQ(read_file(at("f.bak")), text) << who;
        EXPECT_TRUE(marked("f.bak")) << who;

        shell(attributes ? "cat f.bak > f.txt && setfattr -x user.nivrel.rewriting f.bak"
                         : "cat f.bak > f.txt && rm f.bak.nivrel-rewriting",
              ordinary);
        r = run({"-k", "f.txt"}, ordinary);
        EXPECT_EQ(r.status, 0) << who << ": " << r.err;
        EXPECT_EQ(read_file(at("f.txt")), unix_text) << who;
        EXPECT_FALSE(marked("f.bak")) << who;
        EXPECT_FALSE(has_mark(at("f.txt"))) << who;
        EXPECT_EQ(records().size(), 0u) << who;
        EXPECT_EQ(partial_backups().size(), 0u) << who;
    }
}

// Killed while rewriting n.txt, a run on another name of the same file refuses as well:
// in the same directory it knows where the backup is; in another, what it is called.
TEST_P(marks_on, KillThenRunThroughAHardLink) {
    SKIP_UNLESS(strace_works);
    write_file(at("probe"), "");
    if (link(at("probe").c_str(), at("probe.link").c_str()) != 0)
        GTEST_SKIP() << "this file system has no hard links";
    mkdir(at("sub").c_str(), 0755);
    if (!attributes) {
        // Without attributes the file itself cannot be marked, and a run through its other
        // name would not find the record beside this name's backup: it is not converted.
        fresh("n");
        ASSERT_EQ(link(at("n.txt").c_str(), at("o.txt").c_str()), 0);
        const run_result r = run({"-k", "n.txt"});
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, "n.txt: Its file system keeps no marks, so a run through another of "
                         "its names could not tell that it is being rewritten; left as it is\n");
        EXPECT_EQ(read_file(at("n.txt")), text);
        EXPECT_FALSE(file_exists(at("n.bak")));
        EXPECT_EQ(partial_backups().size(), 0u);
        unlink(at("o.txt").c_str());
        return;
    }
    const struct {
        const char *name;
        std::string said;
    } cases[] = {
        {"o.txt", "o.txt" + unfinished + "n.bak\n"},
        {"sub/o.txt",
         "sub/o.txt: An earlier run was stopped while rewriting it under another of its names; "
         "its old text is in a backup named n.bak beside that name\n"},
    };
    for (const auto &c : cases) {
        fresh("n");
        for (const char *name : {"o.bak", "sub/o.bak", c.name})
            unlink(at(name).c_str());
        ASSERT_EQ(link(at("n.txt").c_str(), at(c.name).c_str()), 0);
        const std::string damaged = kill_during_the_rewrite("n.txt");
        ASSERT_NE(damaged, text) << c.name;

        run_result r = run({"-k", c.name});
        EXPECT_EQ(r.status, 1) << c.name;
        EXPECT_EQ(r.err, c.said) << c.name;
        EXPECT_EQ(read_file(at("n.txt")), damaged) << c.name;
        EXPECT_EQ(read_file(at("n.bak")), text) << c.name;
        EXPECT_FALSE(file_exists(at("o.bak"))) << c.name;
        EXPECT_FALSE(file_exists(at("sub/o.bak"))) << c.name;

        // Put back, with the marks cleared: every name converts again.
        shell("cat n.bak > n.txt && setfattr -x user.nivrel.rewriting n.bak n.txt");
        r = run({"-k", c.name});
        EXPECT_EQ(r.status, 0) << c.name << ": " << r.err;
        EXPECT_EQ(read_file(at("n.txt")), unix_text) << c.name;
        EXPECT_FALSE(has_mark(at("n.txt"))) << c.name;
    }
}

// Finished, but killed before its mark was cleared (as a power loss can leave it, the
// clearing not being flushed): the file is exactly the backup converted under the mode
// the mark names, so the next run clears the mark and goes on. A file that differs from
// that keeps the run refusing.
TEST_P(marks_on, FinishedRunWhoseMarkWasLeft) {
    SKIP_UNLESS(strace_works);
    const struct {
        const char *when;
        std::string injection;
        bool with_attributes;
    } cases[] = {
        {"at the clearing of the file's mark", "-P f.txt -e inject=fremovexattr:", true},
        // By its full name: strace matches a descriptor's by the file's full name, and a
        // name that did not exist when it started only as it is written.
        {"at the clearing of the backup's mark",
         "-P " + at("f.bak") + " -e inject=fremovexattr:", true},
        {"at the removal of the record", "-P f.bak.nivrel-rewriting -e inject=unlinkat:", false},
    };
    for (const auto &c : cases) {
        if (c.with_attributes != attributes)
            continue;
        for (bool edited : {false, true}) {
            fresh("f");
            traced(c.injection + "signal=SIGKILL:when=1", "-a f.txt");
            const std::string doubled = "one\r\n\ntwo\r\n\n";
            ASSERT_EQ(read_file(at("f.txt")), doubled) << c.when;
            ASSERT_TRUE(marked("f.bak")) << c.when;
            if (edited)
                write_file(at("f.txt"), doubled + "more\n");
            const std::string before = read_file(at("f.txt"));

            run_result r = run({"-k", "f.txt"});
            if (edited) {
                EXPECT_EQ(r.status, 1) << c.when;
                EXPECT_EQ(r.err, "f.txt" + unfinished + "f.bak\n") << c.when;
                EXPECT_EQ(read_file(at("f.txt")), before) << c.when;
                EXPECT_EQ(read_file(at("f.bak")), text) << c.when;
                continue;
            }
            EXPECT_EQ(r.status, 0) << c.when << ": " << r.err;
            EXPECT_EQ(read_file(at("f.txt")), "one\n\ntwo\n\n") << c.when;
            EXPECT_EQ(read_file(at("f.bak")), doubled) << c.when;
            EXPECT_FALSE(marked("f.bak")) << c.when;
            EXPECT_FALSE(has_mark(at("f.txt"))) << c.when;
        }
    }
}

// Killed once the backup is in place, before the file was written (as a power loss can
// leave it, its writes lost): the file is exactly the marked backup, whole, so the next
// run clears the mark and goes on.
TEST_P(marks_on, RewriteThatNeverReachedTheFile) {
    SKIP_UNLESS(strace_works);
    for (const char *call : {"fsetxattr", "fallocate"}) {
        fresh("f");
        traced(std::string("-P f.txt -e inject=") + call + ":signal=SIGKILL:when=1", "-a f.txt");
        ASSERT_EQ(read_file(at("f.txt")), text) << call;
        ASSERT_TRUE(marked("f.bak")) << call;
        run_result r = run({"-k", "f.txt"});
        EXPECT_EQ(r.status, 0) << call << ": " << r.err;
        EXPECT_EQ(read_file(at("f.txt")), unix_text) << call;
        EXPECT_EQ(read_file(at("f.bak")), text) << call;
        EXPECT_FALSE(marked("f.bak")) << call;
        EXPECT_FALSE(has_mark(at("f.txt"))) << call;
    }
}

// Killed just before the new backup's rename (as a power loss between its flush and the
// directory's can leave it): a whole, marked .nivrel.N and no backup. The next run on the
// file removes it; a new backup of another file, one the runner does not own, and a link
// are left alone.
TEST_P(marks_on, OrphanedNewBackupIsRemoved) {
    SKIP_UNLESS(strace_works);
    const std::string at_the_rename =
        "-e inject=?renameat,?renameat2,?rename:signal=SIGKILL:when=1";
    const std::string of_f = at(new_backup_name("f.bak"));
    for (bool ordinary : users()) {
        const std::string who = ordinary ? "as user 65534" : "as the tests' user";
        write_owned("f.txt", text, ordinary);
        traced(at_the_rename, "-k f.txt", ordinary);
        ASSERT_TRUE(file_exists(of_f)) << who;
        ASSERT_FALSE(file_exists(at("f.bak"))) << who;
        EXPECT_EQ(read_file(at("f.txt")), text) << who;

        run_result r = run({"-k", "f.txt"}, ordinary);
        EXPECT_EQ(r.status, 0) << who << ": " << r.err;
        EXPECT_EQ(read_file(at("f.txt")), unix_text) << who;
        EXPECT_EQ(read_file(at("f.bak")), text) << who;
        EXPECT_EQ(partial_backups().size(), 0u) << who;
        EXPECT_EQ(records().size(), 0u) << who;
        unlink(at("f.bak").c_str());
    }

    // Another backup name's: its run may come back to it.
    write_file(at("f.txt"), text);
    write_file(at("g.txt"), text);
    traced(at_the_rename, "-k g.txt");
    const std::vector<std::string> of_g = partial_backups();
    ASSERT_FALSE(of_g.empty());
    EXPECT_EQ(run({"-k", "f.txt"}).status, 0);
    EXPECT_EQ(partial_backups(), of_g);
    EXPECT_EQ(run({"-k", "g.txt"}).status, 0);
    EXPECT_EQ(partial_backups().size(), 0u);

    // A link at the new backup's name is not followed, and stays: the run refuses.
    fresh("f");
    run_result r;
    if (symlink("moved", of_f.c_str()) == 0) {
        write_file(at("moved"), "precious");
        r = run({"-k", "f.txt"});
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, "f.txt: " + new_backup_name("f.bak") +
                             " is in the way: it is not a file this program makes; left as it "
                             "is\n");
        EXPECT_EQ(read_file(at("moved")), "precious");
        EXPECT_EQ(read_file(at("f.txt")), text);
        unlink(of_f.c_str());
    } else {
        std::cout << "this file system has no symbolic links\n";
    }

    // Owned by another user, who is neither the runner nor the file's owner: not this
    // run's to remove, so the run refuses.
    if (geteuid() != 0 || !attributes)
        return;
    fresh("f");
    traced(at_the_rename, "-k f.txt");
    ASSERT_TRUE(file_exists(of_f));
    give_to(of_f, 4321);
    r = run({"-k", "f.txt"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "f.txt: The mark of an unfinished rewrite on f.bak is not trusted: " +
                         new_backup_name("f.bak") + " belongs to " + user_called(4321) +
                         ", neither this file's owner nor the runner; left as it is\n");
    EXPECT_TRUE(file_exists(of_f));
    unlink(of_f.c_str());
}

// Killed just after it claimed the backup name, before the new backup was marked (or its
// record written): what it left is recognised by its name, and the next run removes it.
TEST_P(marks_on, KilledBeforeTheNewBackupWasMarked) {
    SKIP_UNLESS(strace_works);
    const std::string fresh_name = new_backup_name("f.bak");
    // By its full name, as strace matches a descriptor's.
    const std::string injection =
        attributes ? "-P " + at(fresh_name) + " -e inject=fsetxattr:signal=SIGKILL"
                   : "-P " + at(fresh_name) + ".record -e inject=write:signal=SIGKILL";
    fresh("f");
    traced(injection + ":when=1", "-k f.txt");
    ASSERT_FALSE(partial_backups().empty());
    EXPECT_EQ(read_file(at("f.txt")), text);
    const run_result r = run({"-k", "f.txt"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(read_file(at("f.txt")), unix_text);
    EXPECT_EQ(read_file(at("f.bak")), text);
    EXPECT_EQ(partial_backups().size(), 0u);
    EXPECT_EQ(records().size(), 0u);
}

// A marked backup the run cannot look at is never taken as unmarked: the run refuses,
// saying why, and changes nothing.
TEST_P(marks_on, MarkThatCannotBeReadIsRefused) {
    SKIP_UNLESS(strace_works);
    const std::string cannot_look =
        "f.txt: Cannot look for the mark of an unfinished rewrite on f.bak; left as it is: ";
    const struct {
        const char *what;
        std::string injection, error;
        bool on_the_record;
    } cases[] = {
        {"no descriptor left to open the backup", "-P f.bak -e inject=openat:error=EMFILE:when=1",
         "Too many open files", false},
        {"no descriptor left to open the record",
         "-P f.bak.nivrel-rewriting -e inject=openat:error=EMFILE:when=1", "Too many open files",
         true},
        {"a lease on the backup", "", "Resource temporarily unavailable", false},
    };
    for (const auto &c : cases) {
        if (c.on_the_record && attributes)
            continue;
        fresh("f");
        const std::string damaged = kill_during_the_rewrite("f.txt");
        ASSERT_TRUE(marked("f.bak")) << c.what;
        const size_t temp_files_left = temp_files().size(); // by the killed run
        std::string said;
        if (c.injection.empty()) {
            // A write lease, which no opener waits out without breaking it.
            signal(SIGIO, SIG_IGN);
            const int fd = open(at("f.bak").c_str(), O_RDWR);
            if (fcntl(fd, F_SETLEASE, F_WRLCK) != 0) {
                close(fd);
                std::cout << c.what << ": no lease can be taken here\n";
                continue;
            }
            said = run({"-k", "f.txt"}).err;
            fcntl(fd, F_SETLEASE, F_UNLCK);
            close(fd);
        } else {
            said = traced(c.injection, "-k f.txt");
        }
        EXPECT_EQ(said, cannot_look + c.error + "\n") << c.what;
        EXPECT_EQ(read_file(at("f.txt")), damaged) << c.what;
        EXPECT_EQ(read_file(at("f.bak")), text) << c.what;
        EXPECT_TRUE(marked("f.bak")) << c.what;
        EXPECT_EQ(partial_backups().size(), 0u) << c.what;
        EXPECT_EQ(temp_files().size(), temp_files_left) << c.what;
    }

    // The owner cannot read the 0600 backup of another user, whom an ACL lets write the
    // file, killed while rewriting it.
    if (geteuid() != 0)
        return;
    SKIP_UNLESS(ordinary_user_can_run_from_shell);
    fresh("f", true);
    if (system(("setfacl -m u:4321:rw " + at("f.txt") + " 2>/dev/null").c_str()) != 0) {
        std::cout << "no ACL can be set here\n";
        return;
    }
    // Killed as that user: setpriv starts strace, and so the program, as that user.
    run_traced({.cwd = dir,
                .tmp = tmp.path(),
                .injections = "-P f.txt -e inject=?ftruncate,?ftruncate64:signal=SIGKILL:when=1",
                .args = "-k f.txt",
                .as_user = 4321});
    const std::string damaged = read_file(at("f.txt"));
    struct stat st;
    ASSERT_EQ(stat(at("f.bak").c_str(), &st), 0);
    ASSERT_EQ(st.st_uid, 4321u);
    ASSERT_EQ(st.st_mode & 0077, 0u);
    run_result r = run({"-k", "f.txt"}, true);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, cannot_look + "Permission denied\n");
    EXPECT_EQ(read_file(at("f.txt")), damaged);
}

// In a directory everyone may write, another user plants a backup with a mark (or a
// record) naming the file: the run refuses, naming that user, and suggests no recovery.
// A mark on a backup that the runner or the file's owner owns is trusted.
TEST_P(marks_on, MarkPlantedByAnotherUser) {
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to act as two users";
    SKIP_UNLESS(strace_works);
    SKIP_UNLESS(ordinary_user_can_run_from_shell);
    write_file(at("probe"), "");
    give_to(at("probe"), 4321);
    struct stat st;
    if (stat(at("probe").c_str(), &st) != 0 || st.st_uid != 4321)
        GTEST_SKIP() << "this file system keeps no owners";
    // A genuine mark naming f.txt, as the planter copies it from a run of their own.
    write_file(at("f.txt"), text);
    kill_during_the_rewrite("f.txt");
    const std::string genuine = attributes ? mark_of(at("f.bak")) : read_file(record_of("f.bak"));
    ASSERT_NE(genuine, "");
    unlink(at("f.bak").c_str());
    unlink(record_of("f.bak").c_str());
    removexattr(at("f.txt").c_str(), rewrite_mark);
    write_file(at("f.txt"), text);

    write_file(at("value"), genuine);
    shell(attributes ? "printf 'their text\\n' > f.bak && "
                       "setfattr -n user.nivrel.rewriting -v \"$(cat value)\" f.bak"
                     : "printf 'their text\\n' > f.bak && cp value f.bak.nivrel-rewriting",
          true);
    run_result r = run({"-k", "f.txt"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "f.txt: The mark of an unfinished rewrite on f.bak is not trusted: f.bak "
                     "belongs to " +
                         user_called(65534) +
                         ", neither this file's owner nor the runner; left as it is\n");
    EXPECT_EQ(read_file(at("f.txt")), text);
    EXPECT_EQ(read_file(at("f.bak")), "their text\n");
    EXPECT_EQ(partial_backups().size(), 0u);
    unlink(at("f.bak").c_str());
    unlink(record_of("f.bak").c_str());

    // Root's backup of a file that user 65534 owns is theirs: both trust its mark.
    fresh("f", true);
    kill_during_the_rewrite("f.txt");
    for (bool ordinary : {false, true}) {
        r = run({"-k", "f.txt"}, ordinary);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, "f.txt" + unfinished + "f.bak\n") << ordinary;
    }
}

// The run checks that no other program wrote the file just before the rewrite, and marks
// the file then, which changes its change time: a line another program appends while the
// mark is being set is still noticed, and kept.
TEST_P(marks_on, WriterWhileTheFileIsMarked) {
    SKIP_UNLESS(strace_works);
    write_file(at("f.txt"), text);
    const tracer strace = start_traced({.cwd = dir,
                                        .tmp = tmp.path(),
                                        .injections = "-P f.txt " + stop_after("fsetxattr"),
                                        .args = "-k f.txt",
                                        .log = tmp / "trace"});
    const pid_t stopped = wait_for_stop(strace);
    ASSERT_GT(stopped, 0);
    append_file(at("f.txt"), "three\r\n");
    const run_result end = finish_traced(strace, stopped);
    EXPECT_EQ(end.status, 1);
    EXPECT_EQ(end.err, "f.txt: Changed by another program during the conversion; left as it is\n");
    EXPECT_EQ(read_file(at("f.txt")), text + "three\r\n");
    EXPECT_EQ(read_file(at("f.bak")), text);
    EXPECT_FALSE(marked("f.bak"));
    EXPECT_FALSE(has_mark(at("f.txt")));
}

// Where a directory's flush did not keep the rename (a file system that cannot flush
// one), a power loss during the rewrite leaves the backup under its private name, marked
// (by the file's own mark, or by the record): that new backup is the only whole copy,
// kept, and every run refuses naming it until the old text is put back.
TEST_P(marks_on, BackupWhoseRenameWasLost) {
    SKIP_UNLESS(strace_works);
    fresh("f");
    const std::string damaged = kill_during_the_rewrite("f.txt");
    ASSERT_TRUE(marked("f.bak"));
    const std::string lost = at(new_backup_name("f.bak"));
    ASSERT_EQ(rename(at("f.bak").c_str(), lost.c_str()), 0);
    for (int again = 0; again < 2; again++) {
        run_result r = run({"-k", "f.txt"});
        EXPECT_EQ(r.status, 1) << again;
        EXPECT_EQ(r.err, "f.txt" + unfinished + new_backup_name("f.bak") + "\n") << again;
        EXPECT_EQ(read_file(lost), text) << again;
        EXPECT_EQ(read_file(at("f.txt")), damaged) << again;
        EXPECT_FALSE(file_exists(at("f.bak"))) << again;
    }
    shell("cp f.txt f.txt.damaged && cat " + new_backup_name("f.bak") + " > f.txt");
    run_result r = run({"-k", "f.txt"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(read_file(at("f.txt")), unix_text);
    EXPECT_EQ(read_file(at("f.bak")), text);
    EXPECT_EQ(partial_backups().size(), 0u);
    EXPECT_EQ(records().size(), 0u);
}

// exFAT through FUSE numbers its files anew at each mount, so a record cannot name its
// file by device and index: after a kill and a replug, the file with the same backup name
// is not taken for the one being rewritten, and the recovery the README gives, followed
// word for word, brings the cut file back.
struct replugged : marks_on {};
INSTANTIATE_TEST_SUITE_P(FileSystems, replugged, testing::Values("exfat"));

TEST_P(replugged, RecordNamesItsOwnFile) {
    SKIP_UNLESS(strace_works);
    fresh("f");
    write_file(at("f.md"), "markdown\r\n");
    const std::string damaged = kill_during_the_rewrite("f.txt");
    ASSERT_NE(damaged, text);
    ASSERT_TRUE(mounted->remount());
    run_result r = run({"-k", "f.md"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "f.md: f.bak holds the old text of f.txt, whose rewrite is unfinished; left "
                     "as it is\n");
    EXPECT_EQ(read_file(at("f.md")), "markdown\r\n");
    r = run({"-k", "f.txt"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "f.txt" + unfinished + "f.bak\n");
    shell("cp f.txt f.txt.damaged && cat f.bak > f.txt");
    r = run({"-k", "f.txt"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(read_file(at("f.txt")), unix_text);
    EXPECT_EQ(read_file(at("f.bak")), text);
    EXPECT_EQ(read_file(at("f.txt.damaged")), damaged);
    EXPECT_EQ(run({"-k", "f.md"}).status, 0);
    EXPECT_EQ(read_file(at("f.bak")), "markdown\r\n");
}

// A mark that an earlier version set (the file's device and inode alone) still refuses.
TEST_P(marks_on, MarkOfAnEarlierVersion) {
    if (!attributes)
        GTEST_SKIP() << "no attributes here, so no earlier version's mark either";
    struct stat st;
    fresh("f");
    ASSERT_EQ(stat(at("f.txt").c_str(), &st), 0);
    // Not the file's text: a file that is exactly its backup is whole.
    write_file(at("f.bak"), "an older text\n");
    const struct {
        std::string mark, said;
    } cases[] = {
        {std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino),
         "f.txt" + unfinished + "f.bak\n"},
        {std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino + 1),
         "f.txt: f.bak holds the old text of another file, whose rewrite is unfinished; left as it "
         "is\n"},
    };
    for (const auto &c : cases) {
        ASSERT_EQ(setxattr(at("f.bak").c_str(), rewrite_mark, c.mark.data(), c.mark.size(), 0), 0);
        run_result r = run({"-k", "f.txt"});
        EXPECT_EQ(r.status, 1) << c.mark;
        EXPECT_EQ(r.err, c.said) << c.mark;
        EXPECT_EQ(read_file(at("f.txt")), text) << c.mark;
    }
}

// Where the file system keeps no attributes, the record's name must fit as well: one too
// long is refused before anything is converted or made.
TEST_P(marks_on, RecordNameTooLong) {
    if (attributes)
        GTEST_SKIP() << "attributes kept here: no record is made";
    const std::string name(236, 'x');
    write_file(at(name + ".txt"), text);
    run_result r = run({"-k", name + ".txt"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, name + ".bak.nivrel-rewriting: File name too long\n");
    EXPECT_EQ(read_file(at(name + ".txt")), text);
    EXPECT_EQ(temp_files().size(), 0u);
    EXPECT_EQ(partial_backups().size(), 0u);
    EXPECT_FALSE(file_exists(at(name + ".bak")));
}

// A signal before the new backup is in place removes it and, where one was made, its
// record (first, so that no record is ever left naming a new backup that is gone).
TEST_P(marks_on, InterruptionBeforeTheRenameLeavesNoRecord) {
    SKIP_UNLESS(strace_works);
    fresh("f");
    // After the backup's one flush: where a record is made, its own flush comes first.
    const std::string nth = attributes ? "1" : "2";
    traced("-e inject=fsync:signal=SIGTERM:when=" + nth, "-k f.txt");
    EXPECT_EQ(read_file(at("f.txt")), text);
    EXPECT_FALSE(file_exists(at("f.bak")));
    EXPECT_EQ(partial_backups().size(), 0u);
    EXPECT_EQ(records().size(), 0u);
    EXPECT_EQ(temp_files().size(), 0u);
}
