// Lines that must say what happened: a file's own backup after a remount gave its disk
// another device number, and a backup name too long for its directory.
#include "hold.h"
#include "in_place_fixture.h"
#include "mounts.h"

#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

static dev_t device_of(const std::string &path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? st.st_dev : 0;
}

// A run killed while it rewrote a file on an ext4 image; the image mounted again from
// another loop device, so that the file's device number changes: the next run still knows
// the backup as the file's own.
TEST_F(in_place, OwnBackupIsKnownAfterARemountChangedTheDevice) {
    SKIP_UNLESS(strace_works);
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root for loop devices and mounts";
    const std::string image = dir / "fs.img", mnt = dir / "mnt";
    mkdir(mnt.c_str(), 0755);
    const std::string first = make_image(image, "16M", "mkfs.ext4 -q -F") ? attach_loop(image) : "";
    if (first.empty() || !quietly("mount " + first + " " + mnt)) {
        if (!first.empty())
            quietly("losetup -d " + first);
        GTEST_SKIP() << "cannot make and mount an ext4 image on a loop device here";
    }
    write_file(mnt + "/f.txt", text);
    const dev_t before = device_of(mnt);
    run_traced({.cwd = mnt,
                .tmp = tmp.path(),
                .injections = "-P f.txt -e inject=?ftruncate,?ftruncate64:signal=SIGKILL:when=1",
                .args = "-k f.txt"});
    EXPECT_TRUE(has_mark(mnt + "/f.bak"));
    quietly("umount " + mnt);
    // Attached again while the first device still holds it: another device, another number.
    const std::string second = attach_loop(image);
    quietly("losetup -d " + first);
    ASSERT_FALSE(second.empty());
    ASSERT_TRUE(quietly("mount " + second + " " + mnt));
    EXPECT_NE(device_of(mnt), before);
    run_result r = run_nivrel({"-k", "f.txt"}, {.cwd = mnt, .env = {"TMP=" + tmp.path()}});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "f.txt: An earlier run was stopped while rewriting it; its old text is in "
                     "f.bak\n");
    EXPECT_EQ(read_file(mnt + "/f.bak"), text);
    quietly("umount " + mnt);
    quietly("losetup -d " + second);
}

// A backup name longer than the directory takes is refused before anything is made or
// converted; one that just fits is fine.
TEST_F(in_place, BackupNameTooLongIsRefusedBeforeTheConversion) {
    struct {
        std::string name;
        bool fits;
    } cases[] = {
        {std::string(253, 'n'), false},         // 257 with ".bak"
        {std::string(251, 'n') + ".t", true},   // 255 with ".bak" for ".t"
        {std::string(251, 'n') + ".txt", true}, // as long as the file's name
    };
    for (const auto &c : cases) {
        write_file(dir / c.name, text);
        run_result r =
            run_nivrel({"-vv", "-k", c.name}, {.cwd = dir.path(), .env = {"TMP=" + tmp.path()}});
        const std::string backup = c.name.substr(0, c.name.rfind('.')) + ".bak";
        if (c.fits) {
            EXPECT_EQ(r.status, 0) << r.err;
            EXPECT_EQ(read_file(dir / c.name), unix_text);
            EXPECT_EQ(read_file(dir / backup), text);
        } else {
            const std::string backup_of_dotless = c.name + ".bak";
            EXPECT_EQ(r.status, 1);
            // The conversion's report, then the refusal: nothing else was tried.
            const size_t end = r.err.find("Kill all CR characters\n");
            ASSERT_NE(end, std::string::npos) << r.err;
            EXPECT_EQ(r.err.substr(end + 23), backup_of_dotless + ": File name too long\n");
            EXPECT_EQ(read_file(dir / c.name), text);
            EXPECT_EQ(temp_files().size(), 0u);
            EXPECT_EQ(partial_backups().size(), 0u);
        }
        unlink((dir / c.name).c_str());
    }
}
