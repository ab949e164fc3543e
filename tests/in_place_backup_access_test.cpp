// Who may read the backup, and what it and the file keep, in the cases where the file's own
// access is not the whole story: while the backup is being given its access, beside a
// link, for a file with capabilities, and in a user namespace that does not map its owner.
#include "hold.h"
#include "in_place_fixture.h"

#include <cstdint>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

static mode_t mode_of(const std::string &path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

static bool has_acl(const std::string &path) {
    return getxattr(path.c_str(), "system.posix_acl_access", nullptr, 0) >= 0;
}

// A member of the file's group whom its ACL denies never can read the new backup: not
// after it is given its owner, nor its ACL, nor its bits, nor once it is in place.
TEST_F(in_place, BackupIsNeverReadableByWhomTheAclDenies) {
    SKIP_UNLESS(strace_works);
    SKIP_UNLESS(ordinary_user_can_run);
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to give the file a group whose member its ACL denies";
    if (!quietly("command -v setfacl"))
        GTEST_SKIP() << "setfacl is not installed (Debian package acl)";
    chmod(dir.path().c_str(), 0755);
    // User 65534, in group 65534, may read neither file nor backup; the group may.
    write_file(dir / "f.txt", text, 0640);
    ASSERT_EQ(chown((dir / "f.txt").c_str(), 0, 65534), 0);
    if (!quietly("setfacl -m u:65534:-,g::r,m::r " + dir / "f.txt"))
        GTEST_SKIP() << "the file system here takes no ACLs";
    const auto nobody_reads = [&](const std::string &path) {
        return quietly("setpriv --reuid=65534 --regid=65534 --clear-groups cat " + path);
    };
    ASSERT_FALSE(nobody_reads(dir / "f.txt"));
    for (const char *call : {"?fchown,?fchown32", "fsetxattr", "fchmod"}) {
        const tracer strace = start_traced(under_strace(stop_after(call), "-k f.txt"));
        const pid_t held = wait_for_stop(strace);
        ASSERT_GT(held, 0) << call;
        const std::vector<std::string> partial = partial_backups();
        ASSERT_EQ(partial.size(), 1u) << call;
        EXPECT_FALSE(nobody_reads(partial[0])) << "after " << call;
        EXPECT_EQ(finish_traced(strace, held).status, 0) << call;
        EXPECT_FALSE(nobody_reads(dir / "f.bak")) << call;
        EXPECT_EQ(read_file(dir / "f.bak"), text) << call;
        write_file(dir / "f.txt", text, 0640);
    }
}

// Given as a link, the file's name says nothing of who may read its target: the backup
// beside the link is its owner's alone, with no ACL.
TEST_F(in_place, BackupBesideALinkIsOwnerOnly) {
    const bool acls = quietly("command -v setfacl");
    mkdir((dir / "public").c_str(), 0755);
    mkdir((dir / "private").c_str(), 0700);
    struct {
        const char *what, *name;
        bool link, acl;
        mode_t expected;
    } cases[] = {
        {"a link to a hidden file", "public/notes.txt", true, false, 0600},
        {"a link to a hidden file with an ACL", "public/notes.txt", true, true, 0600},
        {"the file itself", "private/notes.txt", false, false, 0644},
    };
    for (const auto &c : cases) {
        if (c.acl && !acls)
            continue;
        unlink((dir / "private/notes.txt").c_str());
        write_file(dir / "private/notes.txt", text, 0644);
        unlink((dir / "public/notes.txt").c_str());
        if (c.link) {
            ASSERT_EQ(symlink("../private/notes.txt", (dir / "public/notes.txt").c_str()), 0);
        }
        if (c.acl && !quietly("setfacl -m u:65534:r " + dir / "private/notes.txt"))
            continue; // no ACLs on this file system
        run_result r = run({"-k", c.name});
        EXPECT_EQ(r.status, 0) << c.what << ": " << r.err;
        const std::string backup =
            dir / (std::string(c.name).substr(0, std::string(c.name).rfind('.')) + ".bak");
        EXPECT_EQ(read_file(backup), text) << c.what;
        EXPECT_EQ(mode_of(backup), c.expected) << c.what;
        EXPECT_FALSE(has_acl(backup)) << c.what;
        EXPECT_EQ(read_file(dir / "private/notes.txt"), unix_text) << c.what;
        unlink(backup.c_str());
    }
}

// File capabilities, which the kernel takes from a file at every write: root gives them
// to the backup and back to the file, on ext4 and tmpfs; a user who may not grant them
// is told they are lost.
TEST_F(in_place, FileCapabilitiesAreKept) {
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to give a file capabilities";
    std::string why_not;
    const bool nobody_runs = ordinary_user_can_run_from_shell(&why_not);
    // cap_net_raw+ep, as setcap writes it: revision 2, effective; permitted bit 13.
    const uint32_t capability[5] = {0x02000001, 1u << 13, 0, 0, 0};
    small_disk tmpfs("4M");
    const std::string places[] = {dir.path(), tmpfs.ok() ? tmpfs / "" : ""};
    for (const std::string &place : places) {
        if (place.empty())
            continue;
        const std::string tool = place + "/tool.sh";
        for (bool as_root : {true, false}) {
            if (!as_root && !nobody_runs) {
                std::cout << "skipped as an ordinary user: " << why_not << "\n";
                continue;
            }
            write_file(tool, "#!/bin/sh\r\necho hi\r\n", 0755);
            // Given away first: that takes capabilities too.
            if (!as_root) {
                ASSERT_EQ(chown(tool.c_str(), 65534, 65534), 0);
                chmod(place.c_str(), 0777);
                chmod(tmp.path().c_str(), 0777);
            }
            if (setxattr(tool.c_str(), "security.capability", capability, sizeof capability, 0) !=
                0)
                GTEST_SKIP() << "the file system here takes no file capabilities";
            run_result r = run_nivrel({}, {.cwd = place,
                                           .env = {"TMP=" + tmp.path()},
                                           .as_ordinary_user = !as_root,
                                           .shell = "exec \"$NIVREL\" -k tool.sh"});
            EXPECT_EQ(read_file(tool), "#!/bin/sh\necho hi\n") << place;
            uint32_t kept[5] = {};
            const ssize_t on_file =
                getxattr(tool.c_str(), "security.capability", kept, sizeof kept);
            if (as_root) {
                EXPECT_EQ(r.status, 0) << place << ": " << r.err;
                EXPECT_EQ(on_file, static_cast<ssize_t>(sizeof kept)) << place;
                EXPECT_EQ(memcmp(kept, capability, sizeof kept), 0) << place;
                uint32_t on_backup[5] = {};
                EXPECT_EQ(getxattr((place + "/tool.bak").c_str(), "security.capability", on_backup,
                                   sizeof on_backup),
                          static_cast<ssize_t>(sizeof on_backup))
                    << place;
                EXPECT_EQ(memcmp(on_backup, capability, sizeof on_backup), 0) << place;
            } else {
                EXPECT_EQ(r.status, 1) << place;
                EXPECT_EQ(r.err, "tool.sh: Its file capabilities could not be given back: "
                                 "Operation not permitted\n")
                    << place;
                EXPECT_LT(on_file, 0) << place;
            }
            unlink((place + "/tool.bak").c_str());
        }
    }
}

// Another program (a member of the file's group, say) writes the file between the run's
// flush and the moment root gives its capabilities back: they go only to the text the run
// wrote, so here they are taken away again, and the run says so.
TEST_F(in_place, FileCapabilitiesGoOnlyToTheConvertedText) {
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to give a file capabilities";
    SKIP_UNLESS(strace_works);
    const uint32_t capability[5] = {0x02000001, 1u << 13, 0, 0, 0};
    const std::string tool = dir / "tool.sh";
    write_file(tool, "#!/bin/sh\r\necho hi\r\n", 0755);
    if (setxattr(tool.c_str(), "security.capability", capability, sizeof capability, 0) != 0)
        GTEST_SKIP() << "the file system here takes no file capabilities";
    // Stopped once the converted text is flushed.
    const tracer strace =
        start_traced(under_strace("-P tool.sh " + stop_after("fdatasync"), "-k tool.sh"));
    const pid_t held = wait_for_stop(strace);
    ASSERT_GT(held, 0);
    append_file(tool, "id > /tmp/owned\n");
    const run_result end = finish_traced(strace, held);
    EXPECT_EQ(end.status, 1);
    EXPECT_EQ(end.err, "tool.sh: Written by another program after its rewrite, so its file "
                       "capabilities were not given back\n");
    EXPECT_EQ(read_file(tool), "#!/bin/sh\necho hi\nid > /tmp/owned\n");
    EXPECT_LT(getxattr(tool.c_str(), "security.capability", nullptr, 0), 0);
    EXPECT_EQ(read_file(dir / "tool.bak"), "#!/bin/sh\r\necho hi\r\n");
}

// Root in a user namespace that does not map the file's owner (unshare -r) cannot give
// the backup away: it gets the backup an ordinary user would make, its own, owner-only.
TEST_F(in_place, UnmappedOwnerGetsTheOrdinaryUsersBackup) {
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to make a file of a user the namespace does not map";
    if (!quietly("unshare -r true"))
        GTEST_SKIP() << "no user namespace can be made here";
    struct {
        const char *what;
        bool as_ordinary_user; // who makes the namespace
        uid_t owner;           // of the file, mapped in neither
    } cases[] = {{"root's namespace", false, 1234}, {"an ordinary user's namespace", true, 0}};
    std::string why_not;
    const bool nobody_runs = ordinary_user_can_run_from_shell(&why_not);
    for (const auto &c : cases) {
        if (c.as_ordinary_user && !nobody_runs) {
            std::cout << "skipped " << c.what << ": " << why_not << "\n";
            continue;
        }
        scratch_dir d;
        chmod(d.path().c_str(), 0777);
        chmod(tmp.path().c_str(), 0777);
        write_file(d / "u.txt", text, 0666);
        ASSERT_EQ(chown((d / "u.txt").c_str(), c.owner, c.owner), 0);
        chmod((d / "u.txt").c_str(), 0666);
        run_result r = run_nivrel({}, {.cwd = d.path(),
                                       .env = {"TMP=" + tmp.path()},
                                       .as_ordinary_user = c.as_ordinary_user,
                                       .shell = "exec unshare -r \"$NIVREL\" -k u.txt"});
        EXPECT_EQ(r.status, 0) << c.what << ": " << r.err;
        EXPECT_EQ(read_file(d / "u.txt"), unix_text) << c.what;
        EXPECT_EQ(read_file(d / "u.bak"), text) << c.what;
        struct stat st;
        ASSERT_EQ(stat((d / "u.bak").c_str(), &st), 0) << c.what;
        EXPECT_EQ(st.st_uid, c.as_ordinary_user ? 65534u : 0u) << c.what;
        EXPECT_EQ(st.st_mode & 07777, 0600u) << c.what;
    }
}
