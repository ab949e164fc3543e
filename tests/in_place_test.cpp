// The in-place run: the file converted, its old contents kept in the backup, and the
// file restored from the backup when rewriting it fails.
#include "hold.h"
#include "in_place_fixture.h"

#include <csignal>
#include <cstring>
#include <gtest/gtest.h>
#include <random>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

// Each test puts a file in a scratch directory, runs the program on it and checks four things: the
// exit status, the exact messages, the contents of the file and its backup, and what is left among
// the temporary files. A run converts into a temporary file, copies the old file to the backup,
// then writes the temporary file over the original, so a failure at a later step leaves more
// behind. A run that succeeds or is interrupted leaves no temporary file, while one that fails
// after converting leaves one with the converted text.
TEST_F(in_place, ConvertsAndKeepsBackup) {
    write_file(dir / "notes.txt", text);
    run_result r = run({"-k", "notes.txt"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(read_file(dir / "notes.txt"), unix_text);
    EXPECT_EQ(read_file(dir / "notes.bak"), text);
    EXPECT_EQ(temp_files().size(), 0u);

    // The file holds no CR by now, yet the line is printed: it names the conversion chosen, not
    // changes found.
    r = run({"-v", "-k", "notes.txt"});
    EXPECT_EQ(r.err, "Kill all CR characters\n");

    // With no conversion option the text stays as it is, but the backup is still made. A name
    // without an extension gets .bak appended, where notes.txt had its extension replaced.
    write_file(dir / "plain", text);
    r = run({"plain"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(read_file(dir / "plain"), text);
    EXPECT_EQ(read_file(dir / "plain.bak"), text);
}

// Names in one tree that once shared a backup (./.bak, old.bak) each get their own.
TEST_F(in_place, EachFileGetsItsOwnBackup) {
    // The dot in the directory's name must not be taken for the start of the file's extension.
    mkdir((dir / "old.d").c_str(), 0755);
    const std::vector<std::string> files = {"./LICENSE", "old.d/readme", "old.d/.profile",
                                            "archive.tar.gz"};
    for (const std::string &name : files) {
        // The name is added to the text so that a backup holding another file's contents would
        // show.
        write_file(dir / name, text + name);
        EXPECT_EQ(run({"-k", name}).status, 0) << name;
    }
    EXPECT_EQ(read_file(dir / "LICENSE.bak"), text + "./LICENSE");
    EXPECT_EQ(read_file(dir / "old.d/readme.bak"), text + "old.d/readme");
    EXPECT_EQ(read_file(dir / "old.d/.profile.bak"), text + "old.d/.profile");
    // Only the last extension is replaced.
    EXPECT_EQ(read_file(dir / "archive.tar.bak"), text + "archive.tar.gz");
    // Cutting at the last dot of the whole path would turn ./LICENSE into .bak and old.d/readme
    // into old.bak.
    EXPECT_FALSE(file_exists(dir / ".bak"));
    EXPECT_FALSE(file_exists(dir / "old.bak"));
}

TEST_F(in_place, VerboseShowsThreeBlocksThroughOneTemporaryFile) {
    write_file(dir / "notes.txt", text);
    run_result r = run({"-vv", "-k", "notes.txt"});
    EXPECT_EQ(r.status, 0);
    const std::string head = "\nSource     : notes.txt\nDestination: ";
    // Must stop the test on a mismatch: the substr below throws if the output is shorter than
    // head.
    ASSERT_EQ(r.err.rfind(head, 0), 0u) << r.err;
    // The temporary name differs from run to run, so it is cut out of the output, from the end of
    // head to the next newline.
    const std::string temp = r.err.substr(head.size(), r.err.find('\n', head.size()) - head.size());
    EXPECT_EQ(temp.rfind(tmp.path() + "/nivrel.", 0), 0u) << temp;
    // The order matters: the backup is copied from notes.txt before the temporary file is written
    // over it.
    EXPECT_EQ(r.err, verbose_block("notes.txt", temp, "Kill all CR characters") +
                         verbose_block("notes.txt", "notes.bak", "No conversion") +
                         verbose_block(temp, "notes.txt", "No conversion"));
}

TEST_F(in_place, MissingFile) {
    run_result r = run({"-k", "missing.txt"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "missing.txt: No such file or directory\n");
    EXPECT_FALSE(file_exists(dir / "missing.bak"));
    EXPECT_EQ(temp_files().size(), 0u);
}

// Replacing the extension of data.bak gives data.bak again, so a backup would overwrite its own
// source. The run refuses after converting, which is why the temporary file remains.
TEST_F(in_place, BackupNameThatIsTheFileItself) {
    write_file(dir / "data.bak", text);
    run_result r = run({"-k", "data.bak"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "data.bak: Permission denied\n");
    EXPECT_EQ(read_file(dir / "data.bak"), text);
    ASSERT_EQ(temp_files().size(), 1u);
    EXPECT_EQ(read_file(only_temp_file()), unix_text);
}

// Uses the refused backup name to make the run leave its temporary file behind. The source is
// 0644, so 0600 cannot have been copied from it.
TEST_F(in_place, TemporaryFileIsPrivate) {
    write_file(dir / "data.bak", text, 0644);
    run({"-k", "data.bak"});
    struct stat st;
    ASSERT_EQ(stat(only_temp_file().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(in_place, ReadOnlyFileAsOrdinaryUser) {
    SKIP_UNLESS(ordinary_user_can_run);
    // The run creates the backup and the temporary file in these directories, so its user must own
    // them; only the write to ro.txt is meant to fail.
    give_to_ordinary_user(dir.path());
    give_to_ordinary_user(tmp.path());
    write_file(dir / "ro.txt", text, 0444);
    give_to_ordinary_user(dir / "ro.txt");
    run_result r = run({"-k", "ro.txt"}, true);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "ro.txt: Permission denied\nro.txt: Permission denied\n");
    EXPECT_EQ(read_file(dir / "ro.txt"), text);
    EXPECT_EQ(read_file(dir / "ro.bak"), text);
    EXPECT_EQ(temp_files().size(), 1u);
}

TEST_F(in_place, BackupStepOnFullDisk) {
    small_disk disk("256k");
    if (!disk.ok())
        GTEST_SKIP() << disk.why();
    std::string old, converted;
    // Stops at 163840 bytes: the file fits on the 256k disk, but a second copy beside it does not.
    while (old.size() < 160 * 1024) {
        old += "ab\r\n";
        converted += "ab\n";
    }
    write_file(disk / "f.txt", old);
    run_result r = run({"-k", disk / "f.txt"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, disk / "f.bak" + ": No space left on device\n");
    EXPECT_EQ(read_file(disk / "f.txt"), old);
    ASSERT_EQ(temp_files().size(), 1u);
    EXPECT_EQ(read_file(only_temp_file()), converted);
}

// The backup fits beside the file, but the doubled text does not fit in its place: the
// space is reserved before the file is written, so no write reaches it, and its change
// time stays that of before the run.
TEST_F(in_place, WriteBackOnFullDiskLeavesTheFileUntouched) {
    small_disk disk("256k");
    if (!disk.ok())
        GTEST_SKIP() << disk.why();
    // Of 100000 bytes all but one are CR, and -a adds an LF after each: 2 * 99999 + 1 = 199999.
    // File and backup take 200000 bytes and fit in 262144; backup and converted text would need
    // 299999.
    std::string old(100000, '\r');
    old[500] = 'x';
    write_file(disk / "f.txt", old);
    struct stat before, after;
    ASSERT_EQ(stat((disk / "f.txt").c_str(), &before), 0);
    run_result r = run({"-a", disk / "f.txt"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, disk / "f.txt" + ": No space left on device\n");
    ASSERT_EQ(stat((disk / "f.txt").c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino);
    // A program can set the modification time back but not the change time, so even a write undone
    // afterwards would show here.
    EXPECT_TRUE(after.st_ctim.tv_sec == before.st_ctim.tv_sec &&
                after.st_ctim.tv_nsec == before.st_ctim.tv_nsec)
        << "the file was written to";
    EXPECT_TRUE(after.st_mtim.tv_sec == before.st_mtim.tv_sec &&
                after.st_mtim.tv_nsec == before.st_mtim.tv_nsec)
        << "the file was written to";
    EXPECT_EQ(read_file(disk / "f.txt"), old);
    EXPECT_EQ(read_file(disk / "f.bak"), old);
    ASSERT_EQ(temp_files().size(), 1u);
    EXPECT_EQ(read_file(only_temp_file()).size(), 2 * old.size() - 1);
}

// The file is rewritten, not replaced by a new one: a rename over it would change the inode and
// leave the hard link with the old text.
TEST_F(in_place, FileKeepsItsIdentity) {
    write_file(dir / "f.txt", text, 0640);
    ASSERT_EQ(link((dir / "f.txt").c_str(), (dir / "hard").c_str()), 0);
    ASSERT_EQ(symlink("f.txt", (dir / "soft").c_str()), 0);
    struct stat before, after, link_after;
    stat((dir / "f.txt").c_str(), &before);
    EXPECT_EQ(run({"-k", "f.txt"}).status, 0);
    stat((dir / "f.txt").c_str(), &after);
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_mode & 07777, 0640u);
    EXPECT_EQ(read_file(dir / "hard"), unix_text);

    write_file(dir / "f.txt", text, 0640);
    EXPECT_EQ(run({"-K", "soft"}).status, 0);
    // lstat looks at the link itself, which must still be a link after its target was converted.
    ASSERT_EQ(lstat((dir / "soft").c_str(), &link_after), 0);
    EXPECT_TRUE(S_ISLNK(link_after.st_mode));
    EXPECT_EQ(read_file(dir / "f.txt"), "one\rtwo\r");
}

TEST_F(in_place, BackupOfPrivateFileStaysPrivate) {
    write_file(dir / "secret.txt", text, 0600);
    // With nothing masked off, the backup's 0600 must come from the run. The umask belongs to the
    // whole process, so it is put back for later tests.
    const mode_t old_umask = umask(0);
    EXPECT_EQ(run({"-k", "secret.txt"}).status, 0);
    umask(old_umask);
    struct stat st;
    stat((dir / "secret.bak").c_str(), &st);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(in_place, TmpThenTmpdirChooseTheDirectory) {
    write_file(dir / "f.txt", text);
    scratch_dir other;
    const struct {
        std::vector<std::string> env;
        std::string expected_dir;
    } cases[] = {
        {{"TMP=" + tmp.path(), "TMPDIR=" + other.path()}, tmp.path()},
        {{"TMP=/no/such/dir", "TMPDIR=" + other.path()}, other.path()},
        {{"TMP=\"" + tmp.path() + "\""}, tmp.path()},
    };
    // TMP wins if usable, a missing directory falls through to TMPDIR, and quotes around the value
    // are dropped.
    for (const auto &c : cases) {
        // Both variables are unset first, so the caller's own TMPDIR cannot affect the last case.
        run_result r = run_nivrel({"-vv", "f.txt"},
                                  {.cwd = dir.path(), .env = c.env, .unset = {"TMP", "TMPDIR"}});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_NE(r.err.find("Destination: " + c.expected_dir + "/nivrel."), std::string::npos)
            << r.err;
    }
}

// The files and their backups have distinct names, so the shared temporary directory is where the
// runs could collide.
TEST_F(in_place, ParallelRunsDoNotCollide) {
    std::vector<pid_t> pids;
    std::vector<std::string> names;
    for (int i = 0; i < 16; i++)
        names.push_back(std::string("f") + char('a' + i) + ".txt");
    for (const std::string &name : names) {
        write_file(dir / name, text);
        pids.push_back(
            start_nivrel({"-k", name}, {.cwd = dir.path(), .env = {"TMP=" + tmp.path()}}));
    }
    for (pid_t pid : pids) {
        int status;
        waitpid(pid, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    for (const std::string &name : names)
        EXPECT_EQ(read_file(dir / name), unix_text) << name;
    EXPECT_EQ(temp_files().size(), 0u);
}

// Interrupted at every stage of a run that converts through two threads: before the
// backup is in place the run ends with the file old and nothing of it left; from then on
// the signal waits until the file is converted, beside its whole backup. No temporary file
// is ever left.
TEST_F(in_place, InterruptNeverLeavesAHalfWrittenFile) {
    SKIP_UNLESS(strace_works);
    std::string old;
    std::mt19937 gen(7);
    while (old.size() < 24 * 1024 * 1024)
        old += std::string(gen() % 100, 'x') + "\r\n";
    std::string converted;
    for (char c : old)
        if (c != '\r')
            converted += c;
    // Stages follow the order of a run, and the rename of the backup is the turning point for the
    // expected outcome. A leading ? lets strace accept a call this architecture lacks.
    const struct {
        const char *stage;
        std::string stop;
        bool backup_in_place;
    } stages[] = {
        {"converting, reading", stop_after("read", "30"), false},
        {"converting, writing", stop_after("write", "10"), false},
        {"backup filled", stop_after("fchmod"), false},
        {"backup flushed", stop_after("fsync"), false},
        {"backup in place", stop_after("?renameat,?renameat2,?rename"), true},
        {"room reserved, file not yet written", stop_after("fallocate"), true},
        {"file written over and cut", stop_after("?ftruncate,?ftruncate64"), true},
        {"file flushed", stop_after("fdatasync"), true},
    };
    for (const auto &stage : stages) {
        for (int sig : {SIGINT, SIGTERM}) {
            const std::string what = std::string(stage.stage) + ", " + strsignal(sig);
            // Earlier rounds may have left the file converted and a backup in place; both are
            // reset so that neither passes for this round's result.
            write_file(dir / "big.txt", old);
            unlink((dir / "big.bak").c_str());
            const tracer strace = start_traced(under_strace(stage.stop, "-k big.txt"));
            const pid_t held = wait_for_stop(strace);
            // Must come before kill, which given 0 or -1 would signal a whole group of processes,
            // the test included.
            ASSERT_GT(held, 0) << what;
            kill(held, sig);
            finish_traced(strace, held);
            const std::string now = read_file(dir / "big.txt");
            if (stage.backup_in_place) {
                // Compared as a bool, since EXPECT_EQ would print and diff megabytes on failure.
                EXPECT_TRUE(now == converted) << what << ": " << now.size() << " bytes";
                EXPECT_TRUE(read_file(dir / "big.bak") == old) << what;
            } else {
                EXPECT_TRUE(now == old) << what << ": " << now.size() << " bytes";
                EXPECT_FALSE(file_exists(dir / "big.bak")) << what;
            }
            EXPECT_EQ(temp_files().size(), 0u) << what;
            EXPECT_EQ(partial_backups().size(), 0u) << what;
        }
    }
}
