// One file under two device numbers: an overlay shows each file of its layers in its merged
// view under the overlay's device, with the layer's inode number, size and times. Such a
// pair is the same file, refused as a destination of itself as any other name of it is.
#include "in_place_fixture.h"
#include "mounts.h"

#include <unistd.h>

// Each way of naming one file twice through an overlay, with its layers on ext4 and on
// tmpfs: the two-file run refuses the destination, the in-place run a backup name that
// leads to the file, and both views keep the text.
TEST_F(in_place, OneFileThroughTwoDevices) {
    if (geteuid() != 0)
        GTEST_SKIP() << "only root can mount an overlay";
    const struct {
        const char *what;
        std::vector<std::string> args;
        const char *refused; // the name the refusal is reported on
    } cases[] = {
        {"merged view into the upper layer", {"-k", "merged/u.txt", "upper/u.txt"}, "upper/u.txt"},
        {"upper layer into the merged view", {"-k", "upper/u.txt", "merged/u.txt"}, "merged/u.txt"},
        {"merged view into the lower layer", {"-k", "merged/l.txt", "lower/l.txt"}, "lower/l.txt"},
        {"backup name a link to the merged view", {"-k", "upper/v.txt"}, "upper/v.bak"},
    };
    test_volumes volumes;
    for (const auto &v : volumes.usable()) {
        overlay ov(v.path);
        ASSERT_TRUE(ov.ok()) << v.name << ": the overlay could not be mounted";
        for (const auto &c : cases) {
            const std::string what = std::string(c.what) + " on " + v.name;
            write_file(v.path + "/upper/u.txt", text);
            write_file(v.path + "/upper/v.txt", text);
            write_file(v.path + "/lower/l.txt", text);
            unlink((v.path + "/upper/v.bak").c_str());
            ASSERT_EQ(
                symlink((v.path + "/merged/v.txt").c_str(), (v.path + "/upper/v.bak").c_str()), 0);
            run_result r = run_nivrel(c.args, {.cwd = v.path, .env = {"TMP=" + tmp.path()}});
            EXPECT_EQ(r.status, 1) << what;
            EXPECT_EQ(r.err, std::string(c.refused) + ": Permission denied\n") << what;
            for (const char *name : {"upper/u.txt", "merged/u.txt", "merged/l.txt", "upper/v.txt"})
                EXPECT_EQ(read_file(v.path + "/" + name), text) << what << ": " << name;
        }
        // A different file through the overlay is written as ever.
        run_result r = run_nivrel({"-k", "merged/u.txt", "upper/w.txt"}, {.cwd = v.path});
        EXPECT_EQ(r.status, 0) << v.name << ": " << r.err;
        EXPECT_EQ(read_file(v.path + "/upper/w.txt"), unix_text) << v.name;
    }
}
