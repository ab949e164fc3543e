#include "cli/in_place.h"
#include "files.h"
#include "platform/platform.h"

#include <cstdlib>
#include <gtest/gtest.h>

TEST(BackupName, Table) {
    const struct {
        const char *path, *backup;
    } cases[] = {
        {"notes.txt", "notes.bak"},
        {"README", "README.bak"},
        {"archive.tar.gz", "archive.tar.bak"},
        {"old.d/readme", "old.d/readme.bak"},
        {"photos.2020/readme", "photos.2020/readme.bak"},
        {"./readme", "./readme.bak"},
        {"../Makefile", "../Makefile.bak"},
        {".profile", ".profile.bak"},
        {"dir/.config.old", "dir/.config.bak"},
        {"/abs/dir.d/notes.txt", "/abs/dir.d/notes.bak"},
        {"data.bak", "data.bak"},
        {"trailing.", "trailing.bak"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(backup_name(c.path), c.backup) << c.path;
}

TEST(TempName, FormAndFreshness) {
    scratch_dir dir;
    std::string first, again;
    ASSERT_EQ(temp_name(dir.path(), "nivrel.", &first), 0);
    const std::string prefix = dir.path() + "/nivrel.";
    ASSERT_EQ(first.rfind(prefix, 0), 0u) << first;
    const std::string number = first.substr(prefix.size());
    EXPECT_FALSE(number.empty());
    EXPECT_NE(number[0], '0');
    EXPECT_EQ(number.find_first_not_of("0123456789"), std::string::npos);

    // A taken name, even a dangling link, is passed over.
    ASSERT_EQ(symlink("nowhere", first.c_str()), 0);
    ASSERT_EQ(temp_name(dir.path() + "/", "nivrel.", &again), 0);
    EXPECT_NE(again, first);
    EXPECT_EQ(again.rfind(prefix, 0), 0u) << again;
}

TEST(TempDir, TmpThenTmpdirThenSlashTmp) {
    scratch_dir a, b;
    const std::string quoted = "\"" + a.path() + "\"";
    const struct {
        const char *tmp, *tmpdir;
        std::string expected;
    } cases[] = {
        {a.path().c_str(), b.path().c_str(), a.path()},
        {quoted.c_str(), nullptr, a.path()},
        {"/no/such/dir", b.path().c_str(), b.path()},
        {nullptr, b.path().c_str(), b.path()},
        {"", "/no/such/dir", "/tmp"},
        {nullptr, nullptr, "/tmp"},
    };
    for (const auto &c : cases) {
        c.tmp ? setenv("TMP", c.tmp, 1) : unsetenv("TMP");
        c.tmpdir ? setenv("TMPDIR", c.tmpdir, 1) : unsetenv("TMPDIR");
        EXPECT_EQ(temp_dir(), c.expected) << (c.tmp ? c.tmp : "(unset)");
    }
    unsetenv("TMP");
    unsetenv("TMPDIR");
}
