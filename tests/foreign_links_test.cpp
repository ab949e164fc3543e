// Links another user planted: root (or any user) follows a link only where its owner is
// the runner, root, or the owner of what it leads to, so that a user's link can lead only
// to what is already that user's. Every case is seen at the last component and at a
// directory on the way, in place and as the destination and the source of a two-file run.
#include "hold.h"
#include "in_place_fixture.h"
#include "mounts.h"

#include <sys/stat.h>
#include <unistd.h>

static const std::string refusal = ": A link owned by another user; not followed\n";
constexpr uid_t user = 65534, third_user = 12345;

// Makes a symbolic link at at, to target, owned by owner.
static void plant_link(const std::string &target, const std::string &at, uid_t owner) {
    ASSERT_EQ(symlink(target.c_str(), at.c_str()), 0) << at;
    ASSERT_EQ(lchown(at.c_str(), owner, owner), 0) << at;
}

// In base (made fresh): root's etc/conf.txt, and att/, user 65534's directory holding that
// user's own.txt and sub/f.txt and links, some to what is that user's, some not; and
// links of root's.
static void plant_tree(const std::string &base) {
    mkdir(base.c_str(), 0755);
    mkdir((base + "/etc").c_str(), 0755);
    write_file(base + "/etc/conf.txt", text);
    write_file(base + "/etc/f.txt", text);
    const std::string att = base + "/att";
    mkdir(att.c_str(), 0755);
    mkdir((att + "/sub").c_str(), 0755);
    write_file(att + "/own.txt", text);
    write_file(att + "/sub/f.txt", text);
    for (const char *name : {"", "/sub", "/own.txt", "/sub/f.txt"})
        ASSERT_EQ(chown((att + name).c_str(), user, user), 0);
    plant_link("../etc/conf.txt", att + "/x.txt", user);
    plant_link("../etc", att + "/d", user);
    plant_link("own.txt", att + "/mine.txt", user);
    plant_link("sub", att + "/dd", user);
    plant_link("own.txt", att + "/third.txt", third_user);
    plant_link("../root-link.txt", att + "/chain.txt", user);
    plant_link("../etc/new.txt", att + "/dangling.txt", user);
    plant_link("etc/conf.txt", base + "/root-link.txt", 0);
    plant_link("att/x.txt", base + "/root-to-x.txt", 0);
    plant_link("att", base + "/root-dir", 0);
    plant_link("etc/made.txt", base + "/root-new.txt", 0);
}

// What a refused run would have made in base: backups, partial backups, and a new.txt
// made where a dangling link points.
static std::vector<std::string> made_in(const std::string &base) {
    std::vector<std::string> made;
    for (const char *d : {"", "/etc", "/att", "/att/sub"})
        for (const std::string &path : entries_with_prefix(base + d, "")) {
            const std::string name = path.substr(path.rfind('/') + 1);
            if (name.rfind(".nivrel.", 0) == 0 || name == "new.txt" ||
                (name.size() > 4 && name.compare(name.size() - 4, 4, ".bak") == 0))
                made.push_back(path);
        }
    return made;
}

// Cases run on the scratch disk and on each of test_volumes, in a fresh tree each.
struct foreign_links : in_place {
    test_volumes volumes;
    // Calls check(c, base, where) for each case c on each place, with a fresh tree in base;
    // where names the place, for the failure messages.
    template <typename Case, size_t n, typename Check>
    void on_fresh_trees(const Case (&cases)[n], Check check) {
        std::vector<std::pair<std::string, std::string>> places = {{"scratch", dir.path()}};
        for (const auto &v : volumes.usable())
            places.push_back({v.name, v.path});
        int made = 0;
        for (const auto &[where, path] : places)
            for (const Case &c : cases) {
                const std::string base = path + "/case" + std::to_string(made++);
                plant_tree(base);
                check(c, base, " on " + where);
            }
    }
    void SetUp() override {
        if (geteuid() != 0)
            GTEST_SKIP() << "only root can give links to other users";
    }
};

// The link at the last component, at a directory on the way, behind a link of root's, or
// ahead of one: nothing is made and the other user's target keeps its text.
TEST_F(foreign_links, InPlaceRunRefusesThem) {
    const struct {
        const char *name, *what;
    } cases[] = {
        {"att/x.txt", "another user's link to root's file"},
        {"att/d/conf.txt", "another user's link to root's directory, on the way"},
        {"att/chain.txt", "another user's link to a link of root's"},
        {"root-to-x.txt", "root's link to another user's link to root's file"},
        {"root-dir/x.txt", "another user's link behind root's link to a directory"},
        {"att/third.txt", "a third user's link to the user's file"},
    };
    on_fresh_trees(cases, [&](const auto &c, const std::string &base, const std::string &where) {
        const std::string what = c.what + where;
        run_result r = run_nivrel({"-k", c.name}, {.cwd = base, .env = {"TMP=" + tmp.path()}});
        EXPECT_EQ(r.status, 1) << what;
        EXPECT_EQ(r.err, c.name + refusal) << what;
        EXPECT_EQ(read_file(base + "/etc/conf.txt"), text) << what;
        EXPECT_EQ(read_file(base + "/att/own.txt"), text) << what;
        EXPECT_EQ(made_in(base), std::vector<std::string>{}) << what;
        EXPECT_EQ(temp_files().size(), 0u) << what;
    });
}

// Links the run may follow, run by root: a user's link to that user's own file, root's
// links anywhere; the file is converted and its backup goes beside the link.
TEST_F(foreign_links, InPlaceRunFollowsTheRest) {
    const struct {
        const char *name, *file, *backup, *what;
        bool ends_in_link;
    } cases[] = {
        {"att/mine.txt", "att/own.txt", "att/mine.bak", "the user's link to the user's file", true},
        {"att/dd/f.txt", "att/sub/f.txt", "att/dd/f.bak", "the user's link to the user's directory",
         false},
        {"root-link.txt", "etc/conf.txt", "root-link.bak", "root's link to root's file", true},
        {"root-dir/own.txt", "att/own.txt", "att/own.bak", "root's link to the user's directory",
         false},
        {"root-dir/mine.txt", "att/own.txt", "att/mine.bak", "root's link, then the user's own",
         true},
    };
    on_fresh_trees(cases, [&](const auto &c, const std::string &base, const std::string &where) {
        const std::string what = c.what + where;
        run_result r = run_nivrel({"-k", c.name}, {.cwd = base, .env = {"TMP=" + tmp.path()}});
        EXPECT_EQ(r.status, 0) << what << ": " << r.err;
        EXPECT_EQ(read_file(base + "/" + c.file), unix_text) << what;
        EXPECT_EQ(read_file(base + "/" + c.backup), text) << what;
        struct stat st;
        EXPECT_EQ(lstat((base + "/" + c.name).c_str(), &st), 0) << what;
        EXPECT_EQ(S_ISLNK(st.st_mode), c.ends_in_link) << what << ": a link stays a link";
    });
}

// As the user: its own links and root's are followed; a third user's link to the user's
// own file is not.
TEST_F(foreign_links, OrdinaryUserFollowsOwnAndRootsLinks) {
    SKIP_UNLESS(ordinary_user_can_run);
    give_to_ordinary_user(tmp.path());
    const struct {
        const char *name, *file;
        bool followed;
    } cases[] = {
        {"att/mine.txt", "att/own.txt", true},
        {"att/dd/f.txt", "att/sub/f.txt", true},
        {"root-dir/mine.txt", "att/own.txt", true},
        {"att/third.txt", "att/own.txt", false},
    };
    on_fresh_trees(cases, [&](const auto &c, const std::string &base, const std::string &where) {
        const std::string what = c.name + where;
        run_result r = run_nivrel(
            {"-k", c.name}, {.cwd = base, .env = {"TMP=" + tmp.path()}, .as_ordinary_user = true});
        EXPECT_EQ(r.status, c.followed ? 0 : 1) << what << ": " << r.err;
        EXPECT_EQ(r.err, c.followed ? "" : c.name + refusal) << what;
        EXPECT_EQ(read_file(base + "/" + c.file), c.followed ? unix_text : text) << what;
    });
}

// The README's tree conversion, run by root inside the user's directory: the user's own
// files are converted, root's file behind the user's links is not.
TEST_F(foreign_links, TreeConversionByRoot) {
    plant_tree(dir / "tree");
    run_result r =
        run_nivrel({}, {.cwd = dir / "tree/att",
                        .env = {"TMP=" + tmp.path()},
                        .shell = "find . -name '*.txt' -print0 | xargs -0 -n 1 \"$NIVREL\" -k"});
    EXPECT_NE(r.status, 0);
    EXPECT_NE(r.err.find("./x.txt" + refusal), std::string::npos) << r.err;
    EXPECT_EQ(read_file(dir / "tree/etc/conf.txt"), text);
    EXPECT_EQ(read_file(dir / "tree/att/own.txt"), unix_text);
    EXPECT_EQ(entries_with_prefix(dir / "tree/etc", ".nivrel."), std::vector<std::string>{});
    EXPECT_FALSE(file_exists(dir / "tree/etc/conf.bak"));
}

// The two-file run's destination: another user's link is not followed (nor one with
// nothing at its end, which would make a file where that user points); the user's link to
// the user's own file and root's links are, and a file is made at the end of root's.
TEST_F(foreign_links, DestinationOfTheTwoFileRun) {
    const struct {
        const char *name, *written; // written is null where the destination is refused
    } cases[] = {
        {"att/x.txt", nullptr},
        {"att/d/conf.txt", nullptr},
        {"att/dangling.txt", nullptr},
        {"root-to-x.txt", nullptr},
        {"att/mine.txt", "att/own.txt"},
        {"att/dd/f.txt", "att/sub/f.txt"},
        {"root-link.txt", "etc/conf.txt"},
        {"root-new.txt", "etc/made.txt"},
    };
    on_fresh_trees(cases, [&](const auto &c, const std::string &base, const std::string &where) {
        const std::string what = c.name + where;
        write_file(base + "/src.txt", unix_text);
        run_result r = run_nivrel({"-A", "src.txt", c.name}, {.cwd = base});
        EXPECT_EQ(r.status, c.written ? 0 : 1) << what << ": " << r.err;
        EXPECT_EQ(r.err, c.written ? "" : c.name + refusal) << what;
        if (c.written)
            EXPECT_EQ(read_file(base + "/" + c.written), text) << what;
        else
            EXPECT_EQ(read_file(base + "/etc/conf.txt"), text) << what;
        EXPECT_FALSE(file_exists(base + "/etc/new.txt")) << what;
    });
}

// The two-file run's source, by the same rule: root's text is never read through the
// user's links, at the last component or at a directory on the way, and the destination
// is then neither made nor touched.
TEST_F(foreign_links, SourceOfTheTwoFileRun) {
    const std::string roots = "root's secret\n", users = "the user's\n";
    const struct {
        const char *name;
        const std::string *converted; // null where the source is refused
    } cases[] = {
        {"att/x.txt", nullptr},       {"att/d/conf.txt", nullptr},   {"att/chain.txt", nullptr},
        {"root-to-x.txt", nullptr},   {"root-dir/x.txt", nullptr},   {"att/third.txt", nullptr},
        {"att/mine.txt", &users},     {"att/dd/f.txt", &users},      {"root-link.txt", &roots},
        {"root-dir/own.txt", &users}, {"root-dir/mine.txt", &users},
    };
    on_fresh_trees(cases, [&](const auto &c, const std::string &base, const std::string &where) {
        const std::string what = c.name + where;
        write_file(base + "/etc/conf.txt", "root's secret\r\n", 0600);
        write_file(base + "/att/own.txt", "the user's\r\n");
        write_file(base + "/att/sub/f.txt", "the user's\r\n");
        run_result r = run_nivrel({"-k", c.name, "att/out.txt"}, {.cwd = base});
        EXPECT_EQ(r.status, c.converted ? 0 : 1) << what << ": " << r.err;
        EXPECT_EQ(r.err, c.converted ? "" : c.name + refusal) << what;
        if (c.converted)
            EXPECT_EQ(read_file(base + "/att/out.txt"), *c.converted) << what;
        else
            EXPECT_FALSE(file_exists(base + "/att/out.txt")) << what;
    });
}

// A user's link to a standard stream leads to what is the runner's, never that user's,
// even where the stream is a file of that user's: it is refused as a source, as a
// destination (the log that standard output appends to keeps its lines) and in place
// (standard input's file is not converted).
TEST_F(foreign_links, LinksToStandardStreams) {
    const struct {
        const char *args, *link; // link: the name refused
        uid_t streams_owner;     // who owns the files of standard input and output
    } cases[] = {
        {"src.txt att/out", "att/out", user}, {"src.txt att/out", "att/out", 0},
        {"src.txt att/fd1", "att/fd1", user}, {"att/in out.txt", "att/in", user},
        {"att/in", "att/in", user},           {"att/in", "att/in", 0},
    };
    on_fresh_trees(cases, [&](const auto &c, const std::string &base, const std::string &where) {
        const std::string what =
            c.args + where + " (streams of " + std::to_string(c.streams_owner) + ")";
        plant_link("/dev/stdout", base + "/att/out", user);
        plant_link("/proc/self/fd/1", base + "/att/fd1", user);
        plant_link("/dev/stdin", base + "/att/in", user);
        write_file(base + "/src.txt", text);
        write_file(base + "/log", "old\n");
        for (const char *name : {"/src.txt", "/log"})
            ASSERT_EQ(chown((base + name).c_str(), c.streams_owner, c.streams_owner), 0);
        run_result r = run_nivrel(
            {}, {.cwd = base,
                 .env = {"TMP=" + tmp.path()},
                 .shell = std::string("exec \"$NIVREL\" -k ") + c.args + " < src.txt >> log"});
        EXPECT_EQ(r.status, 1) << what;
        EXPECT_EQ(r.err, c.link + refusal) << what;
        EXPECT_EQ(read_file(base + "/log"), "old\n") << what;
        EXPECT_EQ(read_file(base + "/src.txt"), text) << what;
        EXPECT_FALSE(file_exists(base + "/out.txt")) << what;
        EXPECT_EQ(made_in(base), std::vector<std::string>{}) << what;
        EXPECT_EQ(temp_files().size(), 0u) << what;
    });
}

// A name swapped while the run follows the links, held just after the call named: what
// it opens is what it checked, so root's file is never reached through the user's links.
TEST_F(foreign_links, SwappedWhileFollowed) {
    SKIP_UNLESS(strace_works);
    const struct {
        const char *what, *name, *call, *strace_options;
        void (*swap)(const std::string &base);
    } cases[] = {
        {"the user's file made a link to root's file", "att/mine.txt", "readlinkat", "",
         [](const std::string &base) {
             plant_link("../etc/conf.txt", base + "/att/new", user);
             ASSERT_EQ(rename((base + "/att/new").c_str(), (base + "/att/own.txt").c_str()), 0);
         }},
        {"the user's directory made a link to root's", "att/dd/f.txt", "readlinkat", "",
         [](const std::string &base) {
             ASSERT_EQ(rename((base + "/att/sub").c_str(), (base + "/att/old").c_str()), 0);
             plant_link("../etc", base + "/att/sub", user);
         }},
        {"the user's file made a hard link to root's, once looked at", "att/mine.txt", "openat",
         "-P own.txt ",
         [](const std::string &base) {
             ASSERT_EQ(link((base + "/etc/conf.txt").c_str(), (base + "/att/new").c_str()), 0);
             ASSERT_EQ(rename((base + "/att/new").c_str(), (base + "/att/own.txt").c_str()), 0);
         }},
    };
    int n = 0;
    for (const auto &c : cases) {
        const std::string base = dir / ("case" + std::to_string(n++));
        plant_tree(base);
        const tracer strace = start_traced({.cwd = base,
                                            .tmp = tmp.path(),
                                            .injections = c.strace_options + stop_after(c.call),
                                            .args = std::string("-k ") + c.name,
                                            .err = tmp / "err",
                                            .log = tmp / "trace"});
        const pid_t held = wait_for_stop(strace);
        c.swap(base);
        EXPECT_EQ(finish_traced(strace, held).status, 1) << c.what;
        EXPECT_EQ(read_file(strace.err), c.name + refusal) << c.what;
        EXPECT_EQ(read_file(base + "/etc/conf.txt"), text) << c.what;
        EXPECT_EQ(read_file(base + "/etc/f.txt"), text) << c.what;
        EXPECT_EQ(made_in(base), std::vector<std::string>{}) << c.what;
    }
}

// The links of /proc lead to objects, not names, and are followed as the kernel follows
// them, for any user: /proc/self (root's) and the process's own cwd.
TEST_F(in_place, LinksOfProcAreFollowed) {
    write_file(dir / "f.txt", text);
    run_result r = run({"-k", "/proc/self/cwd/f.txt"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(read_file(dir / "f.txt"), unix_text);
    EXPECT_EQ(read_file(dir / "f.bak"), text);
    r = run({"-A", "f.txt", "/proc/self/cwd/g.txt"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(read_file(dir / "g.txt"), text);
}

// Looked up a component at a time, a destination fails as open itself would, and says so
// in the same words.
TEST_F(in_place, DestinationLookedUpByComponentsFailsAsBefore) {
    write_file(dir / "src.txt", text);
    write_file(dir / "f", "");
    mkdir((dir / "d").c_str(), 0755);
    ASSERT_EQ(symlink("nowhere/x", (dir / "dangling").c_str()), 0);
    const struct {
        const char *name, *reason;
    } cases[] = {
        {"missing/", "Is a directory"},
        {"f/", "Is a directory"},
        {"d/", "Is a directory"},
        {"d", "Is a directory"},
        {"nodir/x", "No such file or directory"},
        {"nodir/x/", "No such file or directory"},
        {"f/x", "Not a directory"},
        {"dangling", "No such file or directory"},
        {"", "No such file or directory"},
    };
    for (const auto &c : cases) {
        run_result r = run({"src.txt", c.name});
        EXPECT_EQ(r.status, 1) << c.name;
        EXPECT_EQ(r.err, *c.name ? std::string(c.name) + ": " + c.reason + "\n"
                                 : std::string(c.reason) + "\n")
            << c.name;
    }
}
