// The Windows side of what a whole tree's run asks of the platform: directories opened and
// listed through their handles, made and removed, files in memory, appending descriptors,
// absolute names.
#include "../files.h"
#include "platform/directory.h"
#include "platform/files.h"
#include "platform/walk.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <direct.h>
#include <gtest/gtest.h>
#include <string>
#include <vector>
#include <windows.h>

// The names dir lists, sorted.
static std::vector<std::string> listed(const directory &dir) {
    char **names;
    size_t count;
    EXPECT_EQ(list_directory(dir, &names, &count), 0) << errno;
    std::vector<std::string> found;
    for (size_t i = 0; i < count; i++)
        found.push_back(names[i]);
    free_listing(names, count);
    std::sort(found.begin(), found.end());
    return found;
}

// The scratch directory, opened as a tree's top is.
static directory *opened(const scratch_dir &dir) {
    file_status st;
    refusal why;
    directory *d = open_directory(dir.path().c_str(), &st, &why);
    EXPECT_NE(d, nullptr) << errno;
    EXPECT_TRUE(d && is_directory(st));
    return d;
}

// Every name, without "." and "..", past what one call of the system lists (64 KiB of
// entries), names outside ASCII among them; listed again from the start each time.
TEST(WindowsWalk, ListsEveryNameOnceFromTheStart) {
    scratch_dir dir;
    std::vector<std::string> names = {"caf\xc3\xa9", "\xe6\x97\xa5\xe6\x9c\xac", "sub"};
    for (int i = 0; i < 700; i++)
        names.push_back("file-with-a-long-name-to-fill-the-buffer-" + std::to_string(i));
    for (const std::string &name : names)
        if (name != "sub")
            write_file(dir / name, "x");
    ASSERT_EQ(_mkdir((dir / "sub").c_str()), 0);
    std::sort(names.begin(), names.end());
    directory *d = opened(dir);
    ASSERT_NE(d, nullptr);
    file_status st;
    EXPECT_EQ(listed(*d), names);
    EXPECT_EQ(listed(*d), names);
    directory *sub = open_subdirectory(*d, "sub", &st);
    ASSERT_NE(sub, nullptr) << errno;
    EXPECT_EQ(listed(*sub), std::vector<std::string>());
    close_directory(sub);
    close_directory(d);
}

// What is not a directory is ENOTDIR, to the walk and to a PATH given (a file alone is then
// converted by itself); what is not there, ENOENT.
TEST(WindowsWalk, NoDirectoryThere) {
    scratch_dir dir;
    write_file(dir / "file", "x");
    directory *d = opened(dir);
    ASSERT_NE(d, nullptr);
    file_status st;
    const struct {
        const char *name;
        int err;
    } cases[] = {{"file", ENOTDIR}, {"absent", ENOENT}};
    refusal why;
    for (const auto &c : cases) {
        errno = 0;
        EXPECT_EQ(open_subdirectory(*d, c.name, &st), nullptr) << c.name;
        EXPECT_EQ(errno, c.err) << c.name;
        errno = 0;
        EXPECT_EQ(open_directory((dir / c.name).c_str(), &st, &why), nullptr) << c.name;
        EXPECT_EQ(errno, c.err) << c.name;
    }
    close_directory(d);
}

// A directory made once (EEXIST the second time) is a directory of the program's; it is
// removed only once the program's handle on it is closed, as a run's store is.
TEST(WindowsWalk, MakeAndRemoveDirectory) {
    scratch_dir dir;
    directory *d = opened(dir);
    ASSERT_NE(d, nullptr);
    file_status st;
    ASSERT_EQ(make_directory(*d, "store"), 0) << errno;
    EXPECT_EQ(make_directory(*d, "store"), -1);
    EXPECT_EQ(errno, EEXIST);
    directory *store = open_subdirectory(*d, "store", &st);
    ASSERT_NE(store, nullptr);
    const int log = create_new_file(*store, "log");
    ASSERT_GE(log, 0) << errno;
    close_file(log);
    EXPECT_NE(remove_directory(*d, "store"), 0);
    EXPECT_EQ(listed(*store), std::vector<std::string>{"log"});
    close_directory(store);
    EXPECT_EQ(remove_directory(*d, "store"), -1);
    EXPECT_EQ(errno, ENOTEMPTY);
    close_directory(d);
}

// A file in memory reads back what was written, and leaves nothing behind once closed.
TEST(WindowsWalk, MemoryFileGoneOnceClosed) {
    scratch_dir dir;
    ASSERT_EQ(_putenv_s("TMP", dir.path().c_str()), 0);
    const int fd = create_memory_file();
    ASSERT_GE(fd, 0) << errno;
    EXPECT_EQ(write_all(fd, "text\r\n", 6), 0);
    ASSERT_EQ(rewind_file(fd), 0);
    char back[8] = {};
    EXPECT_EQ(read_fully(fd, back, sizeof back), 6);
    EXPECT_STREQ(back, "text\r\n");
    close_file(fd);
    EXPECT_EQ(entries_with_prefix(dir.path(), "nivrel-tree."), std::vector<std::string>());
    _putenv_s("TMP", "");
}

// An appending descriptor writes at the file's end, wherever it stands: a log carried on
// keeps its header.
TEST(WindowsWalk, AppendingWritesAtTheEnd) {
    scratch_dir dir;
    write_file(dir / "log", "header\n");
    directory *d = opened(dir);
    ASSERT_NE(d, nullptr);
    file_status st;
    int fd = -1;
    ASSERT_EQ(open_entry(*d, "log", open_for::appending, &fd, &st), entry_open::opened);
    EXPECT_EQ(write_all(fd, "one\n", 4), 0);
    EXPECT_EQ(write_all(fd, "two\n", 4), 0);
    close_file(fd);
    EXPECT_EQ(read_file(dir / "log"), "header\none\ntwo\n");
    close_directory(d);
}

// Absolute, "." and ".." resolved, no separator at the end but at a drive's root.
TEST(WindowsWalk, AbsolutePath) {
    scratch_dir dir;
    char here[MAX_PATH];
    ASSERT_NE(_getcwd(here, sizeof here), nullptr);
    ASSERT_EQ(_chdir(dir.path().c_str()), 0);
    char *base = absolute_path(".");
    ASSERT_NE(base, nullptr);
    const std::string at(base);
    free(base);
    const struct {
        std::string given, expected;
    } cases[] = {
        {"sub", at + "\\sub"}, {"sub\\", at + "\\sub"},    {"sub/x/..", at + "\\sub"}, {"", at},
        {"Z:\\", "Z:\\"},      {"Z:\\tmp\\\\", "Z:\\tmp"},
    };
    for (const auto &c : cases) {
        char *got = absolute_path(c.given.c_str());
        ASSERT_NE(got, nullptr) << c.given;
        EXPECT_EQ(std::string(got), c.expected) << c.given;
        free(got);
    }
    EXPECT_EQ(_chdir(here), 0);
}
