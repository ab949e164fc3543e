// The two-file run and the in-place run on one file: the lock the in-place run takes keeps
// a two-file run from writing the file it rewrites, and the two-file run's lock on its
// destination keeps an in-place run away while it writes.
#include "hold.h"
#include "in_place_fixture.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

static const std::string lock_refusal = ": Locked by another process; try again later\n";

// While -k a.txt holds a.txt (from its lock until it is flushed), a two-file run into a.txt
// is refused and writes nothing; the in-place run then ends as if alone.
TEST_F(in_place, TwoFileRunIntoAFileRewrittenInPlace) {
    SKIP_UNLESS(strace_works);
    const struct {
        const char *stage;
        const char *call;
    } holds[] = {
        {"locked, not yet read", "flock"},
        {"backup in place, not yet rewritten", "?renameat,?renameat2,?rename"},
        {"rewritten, not yet flushed", "fdatasync"},
    };
    small_disk disk("4M");
    for (const bool on_tmpfs : {false, true}) {
        if (on_tmpfs && !disk.ok()) {
            std::cout << "tmpfs cases skipped: " << disk.why() << "\n";
            continue;
        }
        const std::string where = on_tmpfs ? disk / "." : dir.path();
        for (const auto &h : holds) {
            const std::string what = std::string(h.stage) + (on_tmpfs ? ", tmpfs" : "");
            write_file(where + "/a.txt", text);
            write_file(where + "/other.txt", "other\n");
            const tracer first = start_traced({.cwd = where,
                                               .tmp = tmp.path(),
                                               .injections = stop_after(h.call),
                                               .args = "-k a.txt",
                                               .err = tmp / "err",
                                               .log = tmp / "trace"});
            const pid_t held = wait_for_stop(first);
            run_result r = run_nivrel({"-A", where + "/other.txt", where + "/a.txt"});
            EXPECT_EQ(r.status, 1) << what;
            EXPECT_EQ(r.err, where + "/a.txt" + lock_refusal) << what;
            EXPECT_EQ(finish_traced(first, held).status, 0) << what << ": " << read_file(first.err);
            EXPECT_EQ(read_file(where + "/a.txt"), unix_text) << what;
            EXPECT_EQ(read_file(where + "/a.bak"), text) << what;
        }
    }
}

// While a two-file run writes its destination, new or existing, an in-place run on that
// file is refused and makes nothing; the two-file run then ends as if alone.
TEST_F(in_place, InPlaceRunOnADestinationBeingWritten) {
    SKIP_UNLESS(strace_works);
    for (const bool existing : {true, false}) {
        const char *what = existing ? "existing destination" : "new destination";
        unlink((dir / "a.txt").c_str());
        if (existing)
            write_file(dir / "a.txt", "the old text\r\n");
        write_file(dir / "src.txt", unix_text);
        const tracer writer = start_traced(under_strace(stop_after("write"), "-A src.txt a.txt"));
        const pid_t held = wait_for_stop(writer);
        run_result r = run({"-k", "a.txt"});
        EXPECT_EQ(r.status, 1) << what;
        EXPECT_EQ(r.err, "a.txt" + lock_refusal) << what;
        EXPECT_FALSE(file_exists(dir / "a.bak")) << what;
        EXPECT_EQ(temp_files().size(), 0u) << what;
        EXPECT_EQ(partial_backups().size(), 0u) << what;
        EXPECT_EQ(finish_traced(writer, held).status, 0) << what << ": " << read_file(writer.err);
        EXPECT_EQ(read_file(dir / "a.txt"), text) << what;
    }
}

// A lock another program holds on the destination refuses the two-file run before the
// destination is emptied; with no lock held, a locked-looking name is written as before.
TEST_F(in_place, DestinationLockedByAnotherProgram) {
    write_file(dir / "src.txt", unix_text);
    write_file(dir / "a.txt", "keep me\n");
    const int held = open((dir / "a.txt").c_str(), O_RDONLY);
    ASSERT_EQ(flock(held, LOCK_EX), 0);
    run_result r = run({"-A", "src.txt", "a.txt"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "a.txt" + lock_refusal);
    EXPECT_EQ(read_file(dir / "a.txt"), "keep me\n");
    close(held);
    r = run({"-A", "src.txt", "a.txt"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(read_file(dir / "a.txt"), text);
}
