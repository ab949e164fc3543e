// Who may read the backup: exactly those who may read the file, whoever runs the program
// and whatever the directory would give a new file.
#include "in_place_fixture.h"

#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

static const char acl_name[] = "system.posix_acl_access";

// The access ACL of path as stored, "" when it has none.
static std::string access_acl(const std::string &path) {
    char buf[4096];
    const ssize_t len = getxattr(path.c_str(), acl_name, buf, sizeof buf);
    return len < 0 ? "" : std::string(buf, static_cast<size_t>(len));
}

static bool setfacl(const std::string &args) {
    return system(("setfacl " + args + " 2>/dev/null").c_str()) == 0;
}

TEST_F(in_place, BackupCarriesTheFilesAclAndNoOther) {
    if (system("command -v setfacl >/dev/null") != 0)
        GTEST_SKIP() << "setfacl is not installed (Debian package acl)";
    // A default ACL on the directory would let group and others read every new file.
    mkdir((dir / "d").c_str(), 0755);
    if (!setfacl("-d -m u::rw,g::r,o::r,u:65534:r " + dir / "d"))
        GTEST_SKIP() << "the file system here takes no ACLs";
    write_file(dir / "d/private.txt", text, 0600);
    ASSERT_TRUE(setfacl("-b " + dir / "d/private.txt"));
    EXPECT_EQ(run({"-k", "d/private.txt"}).status, 0);
    struct stat st;
    ASSERT_EQ(stat((dir / "d/private.bak").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_EQ(access_acl(dir / "d/private.bak"), "");

    // A file whose ACL keeps its group out (but lets one user in) though its bits say 0640.
    write_file(dir / "shared.txt", text, 0640);
    ASSERT_TRUE(setfacl("-m g::-,u:65534:r,m::r " + dir / "shared.txt"));
    ASSERT_EQ(setxattr((dir / "shared.txt").c_str(), "user.origin", "kept", 4, 0), 0);
    EXPECT_EQ(run({"-k", "shared.txt"}).status, 0);
    EXPECT_NE(access_acl(dir / "shared.txt"), "");
    EXPECT_EQ(access_acl(dir / "shared.bak"), access_acl(dir / "shared.txt"));
    char value[16];
    EXPECT_EQ(getxattr((dir / "shared.bak").c_str(), "user.origin", value, sizeof value), 4);
}

// The backup's group is the file's wherever the runner may give it; else the backup has
// no group or other bits.
TEST_F(in_place, BackupGroupIsTheFilesOrNone) {
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to make files of other users and groups";
    SKIP_UNLESS(ordinary_user_can_run); // uid 1000 reaches what 65534 reaches
    const struct {
        const char *what;
        const char *groups; // the runner's (uid 1000) supplementary groups
        gid_t dir_group;    // a set-group-ID directory's group, 0 for a plain directory
        mode_t file_mode;   // of a file owned by 2000:3000
        gid_t expected_group;
        mode_t expected_mode;
    } cases[] = {
        {"runner in the file's group", "3000", 0, 0664, 3000, 0664},
        {"runner outside the file's group", "", 0, 0666, 1000, 0600},
        {"set-group-ID directory, runner in the file's group", "3000", 4000, 0664, 3000, 0664},
        {"set-group-ID directory, runner outside it", "", 4000, 0666, 4000, 0600},
    };
    for (const auto &c : cases) {
        scratch_dir d;
        chmod(d.path().c_str(), c.dir_group ? 02777 : 0777);
        if (c.dir_group) {
            ASSERT_EQ(chown(d.path().c_str(), 0, c.dir_group), 0);
        }
        chmod(tmp.path().c_str(), 0777);
        write_file(d / "f.txt", text);
        ASSERT_EQ(chown((d / "f.txt").c_str(), 2000, 3000), 0);
        ASSERT_EQ(chmod((d / "f.txt").c_str(), c.file_mode), 0);
        const std::string groups =
            *c.groups ? std::string("--groups=") + c.groups : std::string("--clear-groups");
        run_result r = run_nivrel({}, {.cwd = d.path(),
                                       .env = {"TMP=" + tmp.path()},
                                       .shell = "exec setpriv --reuid=1000 --regid=1000 " + groups +
                                                " \"$NIVREL\" -k f.txt"});
        EXPECT_EQ(r.status, 0) << c.what << ": " << r.err;
        struct stat st;
        ASSERT_EQ(stat((d / "f.bak").c_str(), &st), 0) << c.what;
        EXPECT_EQ(st.st_gid, c.expected_group) << c.what;
        EXPECT_EQ(st.st_mode & 07777, c.expected_mode) << c.what;
    }
}
