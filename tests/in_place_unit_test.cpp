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
    for (const auto &c : cases) {
        char *name = backup_name(c.path);
        EXPECT_STREQ(name, c.backup) << c.path;
        free(name);
    }
}

TEST(TempName, FormAndFreshness) {
    scratch_dir dir;
    char *name;
    ASSERT_EQ(temp_name(dir.path().c_str(), "nivrel.", &name), 0);
    const std::string first = name;
    free(name);
    const std::string prefix = dir.path() + "/nivrel.";
    ASSERT_EQ(first.rfind(prefix, 0), 0u) << first;
    const std::string number = first.substr(prefix.size());
    EXPECT_FALSE(number.empty());
    EXPECT_NE(number[0], '0');
    EXPECT_EQ(number.find_first_not_of("0123456789"), std::string::npos);

    // A taken name, even a dangling link, is passed over.
    ASSERT_EQ(symlink("nowhere", first.c_str()), 0);
    ASSERT_EQ(temp_name((dir.path() + "/").c_str(), "nivrel.", &name), 0);
    const std::string again = name;
    free(name);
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
        char *dir = temp_dir();
        EXPECT_EQ(std::string(dir), c.expected) << (c.tmp ? c.tmp : "(unset)");
        free(dir);
    }
    unsetenv("TMP");
    unsetenv("TMPDIR");
}
