// The Windows side of the platform, through the interface: names with either separator
// and a drive, the temporary directory, private files, identity, the share modes and the
// lock, and conversions through the runtime's descriptors with one thread and two.
#include "../files.h"
#include "../model.h"
#include "../pieces.h"
#include "in_place/in_place.h"
#include "platform/directory.h"
#include "platform/files.h"
#include "transfer/convert.h"
#include "transfer/gather.h"

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <direct.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <io.h>
#include <share.h>
#include <sys/stat.h>

using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;

TEST(WindowsNames, BackupNameSeesBothSeparatorsAndTheDrive) {
    const struct {
        const char *path, *backup;
    } cases[] = {
        {"dir\\notes.txt", "dir\\notes.bak"},
        {"old.d\\readme", "old.d\\readme.bak"},
        {"old.d/readme", "old.d/readme.bak"},
        {"a.b/c.d\\readme", "a.b/c.d\\readme.bak"},
        {"C:\\dir.d\\notes.txt", "C:\\dir.d\\notes.bak"},
        {"Z:notes.txt", "Z:notes.bak"},
        {"Z:readme", "Z:readme.bak"},
        {"Z:.profile", "Z:.profile.bak"},
        {"\\\\server\\share.x\\readme", "\\\\server\\share.x\\readme.bak"},
    };
    for (const auto &c : cases) {
        char *name = backup_name(c.path);
        EXPECT_STREQ(name, c.backup) << c.path;
        free(name);
    }
}

TEST(WindowsNames, LastComponentAndBaseName) {
    const struct {
        const char *path, *last, *base;
    } cases[] = {
        {"notes.txt", "notes.txt", "notes.txt"},
        {"d\\notes.txt", "notes.txt", "notes.txt"},
        {"d/e\\f", "f", "f"},
        {"Z:notes.txt", "notes.txt", "notes.txt"},
        {"Z:", "", "."},
        {"d\\", "", "."},
        {"\\", "", "."},
        {"1:x", "1:x", "1:x"},
    };
    for (const auto &c : cases) {
        EXPECT_STREQ(last_component(c.path), c.last) << c.path;
        EXPECT_STREQ(base_name(c.path), c.base) << c.path;
    }
}

// TMP when it names something that exists, its quotes removed; else "/", the root of the
// current drive, as messages name it.
TEST(WindowsTempDir, TmpElseTheCurrentDrivesRoot) {
    scratch_dir a;
    const std::string quoted = "\"" + a.path() + "\"";
    const std::string root = "/";
    const struct {
        std::string tmp, expected;
    } cases[] = {
        {a.path(), a.path()}, {quoted, a.path()}, {a.path() + "\\no-such-dir", root}, {"", root}};
    for (const auto &c : cases) {
        _putenv_s("TMP", c.tmp.c_str());
        char *dir = temp_dir();
        EXPECT_EQ(std::string(dir), c.expected) << c.tmp;
        free(dir);
    }
    _putenv_s("TMP", "");
}

// A planted name is passed over, never opened or written.
TEST(WindowsPrivateFile, PlantedNamePassedOver) {
    scratch_dir dir;
    const std::string prefix = dir.path() + "\\nivrel.";
    std::string name = prefix + std::string(private_name_digits, '0');
    pick_private_name(nullptr, name.data(), prefix.size());
    name.resize(strlen(name.c_str()));
    const std::string number = name.substr(prefix.size());
    EXPECT_GE(number.size(), 16u) << name;
    EXPECT_NE(number[0], '0');
    write_file(name, "planted");
    char buf[4096];
    snprintf(buf, sizeof buf, "%s", name.c_str());
    const int fd = create_private_file(nullptr, buf, prefix.size());
    ASSERT_GE(fd, 0);
    EXPECT_EQ(write_all(fd, "new", 3), 0);
    close_file(fd);
    EXPECT_NE(std::string(buf), name);
    EXPECT_EQ(read_file(name), "planted");
    EXPECT_EQ(read_file(buf), "new");
}

// Two descriptors on one file have one identity, another file another; the identity is
// the volume and index, which the runtime's stat leaves out.
TEST(WindowsStatus, IdentityIsTheVolumeAndIndex) {
    scratch_dir dir;
    write_file(dir / "a", "a");
    write_file(dir / "b", "b");
    file_status a1, a2, b;
    refusal why;
    const int fa = open_source((dir / "a").c_str(), &a1, &why);
    const int fa2 = open_source((dir.path() + "\\.\\a").c_str(), &a2, &why);
    const int fb = open_source((dir / "b").c_str(), &b, &why);
    ASSERT_GE(fa, 0);
    ASSERT_GE(fa2, 0);
    ASSERT_GE(fb, 0);
    EXPECT_NE(a1.index, 0u);
    EXPECT_TRUE(same_regular_file(a1, a2));
    EXPECT_FALSE(same_regular_file(a1, b));
    EXPECT_EQ(a1.size, 1);
    close_file(fa);
    close_file(fa2);
    close_file(fb);
}

// A destination that is the source, however it is written, is refused by the source's
// share mode with "Permission denied" before anything is written.
TEST(WindowsShareModes, DestinationThatIsTheSourceRefused) {
    scratch_dir dir;
    _mkdir((dir / "sub").c_str());
    const std::string source = dir.path() + "\\sub\\notes.txt";
    std::string upper = source;
    for (size_t i = dir.path().size(); i < upper.size(); i++)
        upper[i] = char(toupper(static_cast<unsigned char>(upper[i])));
    std::string slashes = source;
    for (char &c : slashes)
        c = c == '\\' ? '/' : c;
    const std::string spellings[] = {source, slashes, dir.path() + "\\sub\\.\\notes.txt",
                                     dir.path() + "\\sub\\..\\sub\\notes.txt", upper};
    for (const std::string &destination : spellings) {
        write_file(source, "a\r\nb\r\n");
        CaptureStderr();
        EXPECT_FALSE(convert_file(source.c_str(), destination.c_str(), MODE_KILL_CR));
        EXPECT_EQ(GetCapturedStderr(), destination + ": Permission denied\n");
        EXPECT_EQ(read_file(source), "a\r\nb\r\n") << destination;
    }
}

// One run per file: the lock of one descriptor keeps out another, in this process too.
TEST(WindowsLock, SecondLockHeldElsewhere) {
    scratch_dir dir;
    write_file(dir / "f", "x");
    refusal why;
    directory *d = open_directory_of((dir / "f").c_str(), &why);
    ASSERT_NE(d, nullptr);
    file_status st;
    const int first = open_in(*d, "f", open_for::reading, &st, &why);
    const int second = open_in(*d, "f", open_for::reading, &st, &why);
    ASSERT_GE(first, 0);
    ASSERT_GE(second, 0);
    EXPECT_EQ(lock_exclusive(first), lock_result::locked);
    EXPECT_EQ(lock_exclusive(second), lock_result::held_elsewhere);
    // The lock lies past the data: the file is still written through a third descriptor.
    const int writer = open_in(*d, "f", open_for::writing, &st, &why);
    ASSERT_GE(writer, 0);
    EXPECT_EQ(write_all(writer, "yz", 2), 0);
    close_file(writer);
    close_file(second);
    close_file(first);
    close_directory(d);
    EXPECT_EQ(read_file(dir / "f"), "yz");
}

// Every mode through the runtime's descriptors, one thread, two, and two handing over to
// one, across block edges.
TEST(WindowsConvertFile, MatchesModelWithOneThreadAndTwo) {
    scratch_dir dir;
    const size_t sizes[] = {0, 1, read_size - 1, read_size + 1, 9 * read_size + 5};
    unsigned seed = 7;
    for (size_t size : sizes) {
        const std::string source = line_end_noise(size, seed++);
        write_file(dir / "src", source);
        for (const char *pipeline : {"0", "1", "2"}) {
            _putenv_s("NIVREL_TEST_PIPELINE", pipeline);
            for (const convert_mode mode : all_modes) {
                ASSERT_TRUE(convert_file((dir / "src").c_str(), (dir / "dst").c_str(), mode));
                ASSERT_TRUE(read_file(dir / "dst") == model_convert(source, mode))
                    << "mode " << mode << ", size " << size << ", two threads: " << pipeline;
            }
        }
    }
    _putenv_s("NIVREL_TEST_PIPELINE", "");
}

// Standard error as a conversion's destination takes the converted bytes as they are,
// while the messages on it stay text (CR LF, UTF-8 bytes in a file), in the order written.
TEST(WindowsStreams, StandardErrorAsDestinationTakesTheBytesAsTheyAre) {
    scratch_dir dir;
    write_file(dir / "naïve.txt", "x\ny\r\n");
    const std::string log = dir / "stderr";
    const int saved = _dup(2);
    int text = -1;
    ASSERT_EQ(_sopen_s(&text, log.c_str(), _O_WRONLY | _O_CREAT | _O_TEXT, _SH_DENYNO,
                       _S_IREAD | _S_IWRITE),
              0);
    ASSERT_EQ(_dup2(text, 2), 0);
    _close(text);
    verbosity = 2;
    const bool done = convert_file((dir / "naïve.txt").c_str(), "/dev/stderr", MODE_KILL_CR) &&
                      convert_file((dir / "naïve.txt").c_str(), "\\dev\\fd\\2", MODE_COPY);
    verbosity = 0;
    _dup2(saved, 2);
    _close(saved);
    EXPECT_TRUE(done);
    const std::string source = dir / "naïve.txt";
    EXPECT_EQ(read_file(log), "\r\nSource     : " + source +
                                  "\r\nDestination: /dev/stderr\r\nKill all CR characters\r\n"
                                  "x\ny\n"
                                  "\r\nSource     : " +
                                  source +
                                  "\r\nDestination: \\dev\\fd\\2\r\nNo conversion\r\n"
                                  "x\ny\r\n");
}
