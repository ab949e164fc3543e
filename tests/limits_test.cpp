// The file-size limit of the runs the tests start reaches the program however a test
// starts it (directly, through setpriv, strace, unshare or sh): a run that writes on and
// on fails in seconds instead of filling the disk.
#include "hold.h"
#include "run.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

TEST(TestLimits, FileSizeLimitReachesEveryProgramStarted) {
    rlimit own;
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &own), 0);
    EXPECT_NE(own.rlim_max, RLIM_INFINITY) << "the test program set no file-size limit";
    const std::string limit = std::to_string(run_file_size_limit);
    const std::string expected = limit + " " + limit + "\n";
    const std::string limits = "prlimit --fsize --noheadings --output SOFT,HARD";
    std::string no_setpriv, no_strace, no_unshare = "unshare cannot make a user namespace here";
    const bool setpriv = ordinary_user_can_run_from_shell(&no_setpriv);
    const bool strace = strace_works(&no_strace);
    const bool unshare = quietly("unshare --user --map-root-user true");
    const struct {
        const char *how;
        bool usable;
        std::string why_not;
        std::string shell;
        bool as_ordinary_user;
    } cases[] = {
        {"sh", true, "", limits, false},
        {"setpriv", setpriv, no_setpriv, limits, true},
        {"strace", strace, no_strace, "strace -o /dev/null " + limits, false},
        {"unshare", unshare, no_unshare, "unshare --user --map-root-user " + limits, false},
    };
    for (const auto &c : cases) {
        if (!c.usable) {
            std::cout << c.how << ": not tried: " << c.why_not << "\n";
            continue;
        }
        const run_result r =
            run_nivrel({}, {.as_ordinary_user = c.as_ordinary_user, .shell = c.shell});
        EXPECT_EQ(r.status, 0) << c.how << ": " << r.err;
        EXPECT_EQ(r.out, expected) << c.how;
    }
}
