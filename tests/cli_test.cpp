// The command line end to end: exact standard error, exit status and what lands in the
// target file.
#include "files.h"
#include "hold.h"
#include "run.h"

#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

// Compared byte for byte, so a change to the program's help text must be made here too.
static const std::string usage = "Nivrel Version 1.0\n"
                                 "  Usage: nivrel [options] <source file> [<target file>]\n"
                                 "  Options:\n"
                                 "    -a Append LF character after each CR character (mac2dos)\n"
                                 "    -A Prepend CR character before each LF character (unix2dos)\n"
                                 "    -k Kill all CR characters (dos2unix)\n"
                                 "    -K Kill all LF characters (dos2mac)\n"
                                 "    -r Replace each CR characters by LF character (mac2unix)\n"
                                 "    -R Replace each LF characters by CR character (unix2mac)\n"
                                 "    -u 'Undouble' CR characters\n"
                                 "    -U 'Undouble' LF characters\n"
                                 "    -v Increase verbosity\n";

// Holds CR LF, CR CR LF, a lone LF and a doubled LF, so that the eight conversions each leave a
// different result, and none leaves the text as it was.
static const std::string text = "one\r\ntwo\r\r\nthree\n\n";

// One run: its arguments, the whole of standard error, the exit status and the target's content.
struct cli_case {
    std::vector<std::string> args;
    std::string err;
    int status;
    const char *target; // what b holds afterwards; nullptr when b must not exist
};

TEST(CommandLine, Table) {
    // The warning does not fail the run, and the last conversion named wins: -kKu prints it twice,
    // once for K and once for u, then undoubles CR with status 0.
    const std::string once = "Only one conversion allowed.\n";
    // Options end at the first file name, so "a b -k" counts as three names and gets the usage. In
    // "--v" the second dash is read as an option letter, hence "Illegal option --"; a bare "--"
    // ends the options, and a bare "-" is an ordinary file name.
    const cli_case cases[] = {
        {{}, usage, 1, nullptr},
        {{"a", "b", "c"}, usage, 1, nullptr},
        {{"a", "b", "-k"}, usage, 1, nullptr},
        {{"-x", "a", "b"}, "Illegal option -x\n" + usage, 1, nullptr},
        {{"-?", "a", "b"}, "Illegal option -?\n" + usage, 1, nullptr},
        {{"-h", "a", "b"}, "Illegal option -h\n" + usage, 1, nullptr},
        {{"--v", "a", "b"}, "Illegal option --\n" + usage, 1, nullptr},
        {{"-:", "a", "b"}, "Illegal option -:\n" + usage, 1, nullptr},
        {{"-kx", "a", "b"}, "Illegal option -x\n" + usage, 1, nullptr},
        {{"a", "b"}, "", 0, "one\r\ntwo\r\r\nthree\n\n"},
        {{"-a", "a", "b"}, "", 0, "one\r\n\ntwo\r\n\r\n\nthree\n\n"},
        {{"-A", "a", "b"}, "", 0, "one\r\r\ntwo\r\r\r\nthree\r\n\r\n"},
        {{"-k", "a", "b"}, "", 0, "one\ntwo\nthree\n\n"},
        {{"-K", "a", "b"}, "", 0, "one\rtwo\r\rthree"},
        {{"-r", "a", "b"}, "", 0, "one\n\ntwo\n\n\nthree\n\n"},
        {{"-R", "a", "b"}, "", 0, "one\r\rtwo\r\r\rthree\r\r"},
        {{"-u", "a", "b"}, "", 0, "one\r\ntwo\r\nthree\n\n"},
        {{"-U", "a", "b"}, "", 0, "one\r\ntwo\r\r\nthree\n"},
        {{"-k", "-K", "a", "b"}, once, 0, "one\rtwo\r\rthree"},
        {{"-kk", "a", "b"}, once, 0, "one\ntwo\nthree\n\n"},
        {{"-kKu", "a", "b"}, once + once, 0, "one\r\ntwo\r\nthree\n\n"},
        {{"--", "-k", "b"}, "", 0, "dash-k\r\n"},
        {{"-k", "--", "-k", "b"}, "", 0, "dash-k\n"},
        {{"-", "b"}, "-: No such file or directory\n", 1, nullptr},
        {{"-v", "a", "b"}, "", 0, text.c_str()},
        {{"-vk", "a", "b"}, "Kill all CR characters\n", 0, "one\ntwo\nthree\n\n"},
        {{"-vv", "a", "b"}, verbose_block("a", "b", "No conversion"), 0, text.c_str()},
        {{"-v", "-v", "-v", "-r", "a", "b"},
         verbose_block("a", "b", "Replace each CR characters by LF character"),
         0,
         "one\n\ntwo\n\n\nthree\n\n"},
        {{"-vk", "-K", "a", "b"}, once + "Kill all LF characters\n", 0, "one\rtwo\r\rthree"},
        {{"missing", "b"}, "missing: No such file or directory\n", 1, nullptr},
        {{"-vk", "missing", "b"},
         "Kill all CR characters\nmissing: No such file or directory\n",
         1,
         nullptr},
        {{"-vv", "missing", "b"},
         verbose_block("missing", "b", "No conversion") + "missing: No such file or directory\n",
         1,
         nullptr},
    };
    // A new directory for each case, so that b can be there only if this run made it.
    for (const cli_case &c : cases) {
        scratch_dir dir;
        write_file(dir / "a", text);
        // A file named like an option, with a text of its own: after "--" it must be read as the
        // source, copied as it is without a conversion and losing its CR when -k came before.
        write_file(dir / "-k", "dash-k\r\n");
        run_result r = run_nivrel(c.args, {.cwd = dir.path()});
        std::string label;
        for (const std::string &a : c.args)
            label += a + " ";
        EXPECT_EQ(r.err, c.err) << label;
        EXPECT_EQ(r.status, c.status) << label;
        // Standard output stays empty in all the cases, even where the usage is printed: that goes
        // to standard error.
        EXPECT_EQ(r.out, "") << label;
        // A missing b is compared as "(none)", so that it shows up as a plain mismatch with its
        // label.
        if (c.target)
            EXPECT_EQ(file_exists(dir / "b") ? read_file(dir / "b") : "(none)", c.target) << label;
        else
            EXPECT_FALSE(file_exists(dir / "b")) << label;
    }
}

TEST(CommandLine, PipesAndDevices) {
    scratch_dir dir;
    write_file(dir / "a", text);
    // The source is standard input by name, while the target is an ordinary file.
    run_result r = run_nivrel({"-k", "/dev/stdin", "out"}, {.cwd = dir.path(), .input = text});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(read_file(dir / "out"), "one\ntwo\nthree\n\n");

    r = run_nivrel({"-A", "a", "/dev/stdout"}, {.cwd = dir.path()});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "one\r\r\ntwo\r\r\r\nthree\r\n\r\n");

    // Without a conversion the bytes must pass unchanged, CR and LF alike.
    r = run_nivrel({"a", "/dev/stdout"}, {.cwd = dir.path()});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, text);

    // A device as target, which must be written to without complaint.
    r = run_nivrel({"-k", "a", "/dev/null"}, {.cwd = dir.path()});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
}

// NIVREL_KERNELS picks the kernel; a name this processor cannot take is one line, and the
// run goes on with the automatic choice.
TEST(CommandLine, KernelsNamedInTheEnvironment) {
    scratch_dir dir;
    write_file(dir / "a", text);
    for (const char *name : {"portable", "no-such-kernel"}) {
        const run_result r = run_nivrel(
            {"-k", "a", "b"}, {.cwd = dir.path(), .env = {std::string("NIVREL_KERNELS=") + name}});
        EXPECT_EQ(r.status, 0) << name;
        EXPECT_EQ(read_file(dir / "b"), "one\ntwo\nthree\n\n") << name;
        // Only "portable" begins with p; what follows in the loop is for the refused name.
        if (name[0] == 'p') {
            EXPECT_EQ(r.err, "");
            continue;
        }
        // Just the two ends of the message are fixed: the names between them depend on which
        // kernels the processor can run.
        const std::string start = "NIVREL_KERNELS: \"no-such-kernel\" is not one of portable";
        const std::string end = "; the fastest of them is used\n";
        EXPECT_EQ(r.err.substr(0, start.size()), start);
        // The first LF found must also be the last character, which makes the message exactly one
        // line; the size is checked first so that start and end cannot be all there is of a
        // shorter text.
        EXPECT_TRUE(r.err.size() > end.size() && r.err.ends_with(end) &&
                    r.err.find('\n') == r.err.size() - 1)
            << r.err;
    }
}

// The names of the standard streams use the descriptors the program was given, as they
// are: an appending descriptor appends, a shared one goes on where the shell stands.
TEST(CommandLine, StandardStreamsByName) {
    // Each script runs in a directory holding a, then file is read back. The status is that of the
    // script's last command: where that is echo, it is 0 and the program's own status is what
    // lands in f. Appending a to itself must be refused with a left as it was, and descriptor 7 is
    // one the script never opens.
    const struct {
        const char *script, *file, *expected;
        int status;
        const char *err;
    } cases[] = {
        {"echo old > log; \"$NIVREL\" -k a /dev/stdout >> log", "log", "old\none\ntwo\nthree\n\n",
         0, ""},
        {"{ echo head; \"$NIVREL\" -k a /dev/stdout; echo tail; } > f", "f",
         "head\none\ntwo\nthree\n\ntail\n", 0, ""},
        {"echo head > f; \"$NIVREL\" -k /dev/fd/3 /dev/fd/4 3<a 4>>f", "f",
         "head\none\ntwo\nthree\n\n", 0, ""},
        {"\"$NIVREL\" -k a /dev/stdout >> a", "a", text.c_str(), 1,
         "/dev/stdout: Permission denied\n"},
        {"\"$NIVREL\" -k a /dev/fd/7 > f", "f", "", 1, "/dev/fd/7: Bad file descriptor\n"},
        // A stream closed when the program started is not the /dev/null put in its place.
        {"\"$NIVREL\" -k a /dev/stdout >&- 2>err; echo $? > f", "f", "1\n", 0, ""},
        {": > f; \"$NIVREL\" -k /dev/stdin f <&-", "f", "", 1, "/dev/stdin: Bad file descriptor\n"},
    };
    for (const auto &c : cases) {
        // An emulator started on a closed descriptor takes it for files of its own.
        if (getenv("NIVREL_TEST_EMULATED") && strstr(c.script, "&-"))
            continue;
        scratch_dir dir;
        write_file(dir / "a", text);
        run_result r = run_nivrel({}, {.cwd = dir.path(), .shell = c.script});
        EXPECT_EQ(r.status, c.status) << c.script;
        EXPECT_EQ(r.err, c.err) << c.script;
        // Checked for the failing rows as well: a refused run must leave the file as the shell set
        // it up.
        EXPECT_EQ(read_file(dir / c.file), c.expected) << c.script;
    }
}

// Every spelling of standard output names the descriptor the program was given: the log
// it appends to is never emptied.
TEST(CommandLine, StandardStreamInEverySpelling) {
    // The name goes into the script unquoted, so the shell turns $$ into its own process number;
    // as exec then puts the program in the shell's place under that number, /proc/$$/fd/1 is the
    // program's own descriptor.
    const char *spellings[] = {"/dev/stdout",     "//dev/stdout",           "/dev//stdout",
                               "/dev/./stdout",   "/dev/../dev/stdout",     "/dev/fd/1",
                               "/proc/self/fd/1", "/proc/thread-self/fd/1", "/proc/$$/fd/1",
                               "/dev/fd/../fd/1"};
    for (const char *name : spellings) {
        scratch_dir dir;
        write_file(dir / "a", text);
        run_result r =
            run_nivrel({}, {.cwd = dir.path(),
                            .shell = std::string("echo old > log; exec \"$NIVREL\" -k a ") + name +
                                     " >> log"});
        EXPECT_EQ(r.status, 0) << name << ": " << r.err;
        // The leading "old" shows that the log was neither emptied nor written over from its
        // start.
        EXPECT_EQ(read_file(dir / "log"), "old\none\ntwo\nthree\n\n") << name;
    }
}

// A name that leads to a standard stream through symbolic links stands for it as the
// stream's own name does: the log that standard output appends to keeps its lines, and
// standard input is read on from where the shell left it, after its first line.
TEST(CommandLine, StandardStreamsThroughLinks) {
    const std::string logged = "old\none\ntwo\nthree\n\n", rest = "two\nthree\n\n";
    const auto appending = [](const char *name) {
        return std::string("echo old > log; exec \"$NIVREL\" -k a ") + name + " >> log";
    };
    const auto reading = [](const char *name) {
        return std::string("{ read -r first; exec \"$NIVREL\" -k ") + name + " b; } < a";
    };
    // Each case's links are made in the run's directory first; "up" leads from there to
    // the root, for relative links.
    const struct {
        const char *links;
        std::string run;
        const char *file;
        const std::string &expected;
    } cases[] = {
        {"ln -s /dev/stdout out", appending("out"), "log", logged},
        {"ln -s /proc/self/fd/1 out", appending("out"), "log", logged},
        {"ln -s /dev/fd/1 out", appending("out"), "log", logged},
        {"ln -s /dev/stdout first && ln -s first out", appending("out"), "log", logged},
        {"ln -s \"${up}dev/stdout\" out", appending("out"), "log", logged},
        {"ln -s /proc/self/fd fds && ln -s fds/1 out", appending("out"), "log", logged},
        {"ln -s /dev d", appending("d/stdout"), "log", logged},
        {"mkdir sub && ln -s ../first sub/out && ln -s /dev/stdout first", appending("sub/out"),
         "log", logged},
        {"ln -s /dev/stdin in", reading("in"), "b", rest},
        {"ln -s /dev/stdin first && ln -s first in", reading("in"), "b", rest},
        {"ln -s \"${up}proc/self/fd/0\" in", reading("in"), "b", rest},
    };
    for (const auto &c : cases) {
        scratch_dir dir;
        write_file(dir / "a", text);
        run_result r = run_nivrel({}, {.cwd = dir.path(),
                                       .shell = "up=$(pwd -P | sed 's,/[^/]*,../,g'); " +
                                                std::string(c.links) + "; " + c.run});
        EXPECT_EQ(r.status, 0) << c.links << ": " << r.err;
        EXPECT_EQ(read_file(dir / c.file), c.expected) << c.links;
    }

    // Through a link, the source's own file is still refused as the destination.
    scratch_dir dir;
    write_file(dir / "a", text);
    run_result r = run_nivrel(
        {}, {.cwd = dir.path(), .shell = "ln -s /dev/stdout out; exec \"$NIVREL\" -k a out >> a"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "out: Permission denied\n");
    EXPECT_EQ(read_file(dir / "a"), text);
}

// In a user namespace that does not map root (unshare -r run by an ordinary user), root's
// /dev/fd and /proc/self show as another user's: the streams' own names still stand for
// the streams, known by how they are spelled.
TEST(CommandLine, StreamNamesWhereRootIsNotMapped) {
    std::string why;
    if (!ordinary_user_can_run_from_shell(&why))
        GTEST_SKIP() << why;
    if (!quietly("unshare -r true"))
        GTEST_SKIP() << "no user namespace can be made here";
    const char *const names[] = {"/dev/fd/1", "/proc/self/fd/1", "/dev//fd/./1"};
    for (const char *name : names) {
        scratch_dir dir;
        write_file(dir / "a", text);
        give_to_ordinary_user(dir.path());
        give_to_ordinary_user(dir / "a");
        const run_result r = run_nivrel(
            {}, {.cwd = dir.path(),
                 .as_ordinary_user = true,
                 .shell = "echo old > log; exec 3< a; exec unshare -r \"$NIVREL\" -k /dev/fd/3 " +
                          std::string(name) + " >> log"});
        EXPECT_EQ(r.status, 0) << name << ": " << r.err;
        EXPECT_EQ(read_file(dir / "log"), "old\none\ntwo\nthree\n\n") << name;
    }
}

// With standard output and error closed, no file the program opens takes their place: an
// error line never lands in a file.
TEST(CommandLine, ClosedStandardDescriptors) {
    scratch_dir dir, tmp;
    write_file(dir / "f.txt", text);
    // A directory takes the name f.bak, so that the conversion of f.txt in place fails at the end
    // and there is an error line to go astray.
    mkdir((dir / "f.bak").c_str(), 0755);
    // The two streams are closed for the program alone; the shell keeps its own, so echo can still
    // report the status.
    run_result r = run_nivrel({}, {.cwd = dir.path(),
                                   .env = {"TMP=" + tmp.path()},
                                   .shell = "\"$NIVREL\" -k f.txt >&- 2>&-; echo $?"});
    EXPECT_EQ(r.out, "1\n");
    EXPECT_EQ(read_file(dir / "f.txt"), text);
    // The converted text stays behind in the temporary file under TMP. Its content must match
    // exactly: an error line written to a descriptor that had taken the number 2 would show up
    // here.
    std::vector<std::string> temps = entries_with_prefix(tmp.path(), "nivrel.");
    // Asserted, since the next line takes the first entry and must not do so on an empty list.
    ASSERT_EQ(temps.size(), 1u);
    EXPECT_EQ(read_file(temps[0]), "one\ntwo\nthree\n\n");
}

// What a pipe delivers is written on at once, not kept until more comes: the line is in
// the destination while the writer still holds the pipe open.
TEST(CommandLine, PipeInputGoesOnAsItArrives) {
    scratch_dir dir;
    ASSERT_EQ(mkfifo((dir / "in").c_str(), 0600), 0);
    // Started without waiting for its end, since opening a FIFO blocks until the other side is
    // opened too. With exec the process number is the program's own, so waitpid below gets its
    // status.
    pid_t pid =
        start_nivrel({}, {.cwd = dir.path(), .shell = "exec \"$NIVREL\" -k /dev/stdin out < in"});
    const int writer = open((dir / "in").c_str(), O_WRONLY);
    ASSERT_GE(writer, 0);
    // Three bytes, far too few to fill a buffer: a program that waited for a full one would leave
    // out empty.
    ASSERT_EQ(write(writer, "a\r\n", 3), 3);
    // Must come before the close: once the writer is gone, end of file would flush the output
    // anyway and the test would prove nothing.
    EXPECT_TRUE(wait_for_content(dir / "out", "a\n"));
    // Gives the program its end of file; with the writer still open, waitpid would never return.
    close(writer);
    int status;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(read_file(dir / "out"), "a\n");
}

TEST(CommandLine, LongPaths) {
    scratch_dir dir;
    std::string path = dir.path();
    // Each level adds 201 characters, 2412 in all, made one at a time because mkdir creates just
    // the last part of a path.
    for (int i = 0; i < 12; i++) {
        path.append("/").append(200, 'd');
        ASSERT_EQ(mkdir(path.c_str(), 0755), 0);
    }
    // The name is 254 characters long, one below the usual limit of 255 for a single name; the
    // whole path comes to some 2670 characters beyond the scratch directory's, still under Linux's
    // 4096.
    const std::string source = path + "/" + std::string(250, 's') + ".txt";
    const std::string target = path + "/" + std::string(250, 't') + ".txt";
    write_file(source, text);
    run_result r = run_nivrel({"-k", source, target});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(read_file(target), "one\ntwo\nthree\n\n");

    // Past what the system takes in one path: its own error, and nothing else.
    const std::string too_long = dir.path() + "/" + std::string(5000, 'x');
    // 5000 characters are too many both for one name and for a whole path.
    r = run_nivrel({"-k", too_long, target});
    EXPECT_EQ(r.status, 1);
    // The message must repeat the name in full, over 5000 characters, without cutting it short.
    EXPECT_EQ(r.err, too_long + ": File name too long\n");
}
