// A file in an overlay's lower layer: opening it for writing copies it up, which changes
// its status, and that is done before anything is made, not taken for another program's
// change once the old backup is gone.
#include "in_place_fixture.h"
#include "mounts.h"

#include <sys/stat.h>

TEST_F(in_place, FileInAnOverlaysLowerLayerIsConverted) {
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to mount an overlay";
    small_disk tmpfs("8M");
    const std::string places[] = {dir / "ext4", tmpfs.ok() ? tmpfs / "tmpfs" : ""};
    for (const std::string &place : places) {
        if (place.empty())
            continue;
        for (const char *layer : {"", "/lower"})
            mkdir((place + layer).c_str(), 0755);
        write_file(place + "/lower/f.txt", text);
        write_file(place + "/lower/f.bak", "the old backup");
        const overlay mounted(place);
        if (!mounted.ok())
            GTEST_SKIP() << "cannot mount an overlay here: " << mounted.why();
        run_result r =
            run_nivrel({"-k", "f.txt"}, {.cwd = place + "/merged", .env = {"TMP=" + tmp.path()}});
        EXPECT_EQ(r.status, 0) << place << ": " << r.err;
        EXPECT_EQ(read_file(place + "/merged/f.txt"), unix_text) << place;
        EXPECT_EQ(read_file(place + "/merged/f.bak"), text) << place;
        EXPECT_EQ(read_file(place + "/lower/f.txt"), text) << place;
    }
}
