/*
 * Calls the naming helpers of the in-place run directly, without starting the program: the
 * backup's name from a path, the private file's name and creation, and the choice of temporary
 * directory. Two tests walk tables of inputs and free each returned string; the private file's
 * test first picks a name, then blocks it.
 */
#include "files.h"
#include "in_place/in_place.h"
#include "platform/directory.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

// Only a dot inside the last part of the path starts an extension, and not when it comes first
// there: ".profile" gains .bak, "dir/.config.old" loses .old.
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

// A private name is the prefix and a number no one can guess; a name planted where the
// picked one would go is passed over, never opened.
TEST(PrivateFile, UnguessableNameAndPlantedNamePassedOver) {
    scratch_dir dir;
    const std::string prefix = dir.path() + "/nivrel.";
    // The zeros only make room for the number, which may turn out shorter; the resize below cuts
    // the string at its new end.
    std::string name = prefix + std::string(private_name_digits, '0');
    pick_private_name(nullptr, name.data(), prefix.size());
    name.resize(strlen(name.c_str()));
    const std::string number = name.substr(prefix.size());
    EXPECT_GE(number.size(), 16u) << name;
    EXPECT_NE(number[0], '0');
    EXPECT_EQ(number.find_first_not_of("0123456789"), std::string::npos) << name;

    // The link points to a file that does not exist: opening through it would create "victim",
    // which is checked below.
    ASSERT_EQ(symlink((dir / "victim").c_str(), name.c_str()), 0);
    char buf[4096];
    snprintf(buf, sizeof buf, "%s", name.c_str());
    const int fd = create_private_file(nullptr, buf, prefix.size());
    ASSERT_GE(fd, 0);
    close(fd);
    EXPECT_NE(std::string(buf), name);
    EXPECT_FALSE(file_exists(dir / "victim"));
    struct stat st;
    ASSERT_EQ(stat(buf, &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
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
    // The variables were set in the test process itself and would reach later tests.
    unsetenv("TMP");
    unsetenv("TMPDIR");
}
