// Runs the built nivrel program as a user would, and collects what it did.
#pragma once

#include <string>
#include <sys/types.h>
#include <vector>

// The limit on the size of any file a run started here writes, whether the program
// itself, a shell script (options.shell) or what they start: well above the largest file
// a run in these tests writes, a text of 24 MiB.
constexpr long long run_file_size_limit = 64 << 20;

struct run_result {
    int status = -1; // exit status, or -1 when ended by a signal
    int signal = 0;  // the signal that ended it
    std::string err, out;
};

struct run_options {
    std::string cwd;                // where it runs; the test's own directory when empty
    std::vector<std::string> env;   // NAME=value settings added to the environment
    std::vector<std::string> unset; // names removed from the environment
    std::string input;              // standard input (small); /dev/null when empty
    bool as_ordinary_user = false;  // when root, run as uid and gid 65534 through setpriv
    std::string shell;              // a sh script to run instead, with the program as $NIVREL
};

// Runs nivrel with args (or options.shell) to its end, and collects its status and what it
// printed.
run_result run_nivrel(const std::vector<std::string> &args, const run_options &options = {});

// Starts nivrel with standard error and output on /dev/null and returns its process id.
pid_t start_nivrel(const std::vector<std::string> &args, const run_options &options = {});

// What the program prints at verbosity 2 for one copy.
inline std::string verbose_block(const std::string &source, const std::string &destination,
                                 const std::string &description) {
    return "\nSource     : " + source + "\nDestination: " + destination + "\n" + description + "\n";
}

// Whether the program can be run as an ordinary user here, started directly (a test
// without options.shell): as 65534 when the tests run as root, else as the tests' own user;
// when not, why.
bool ordinary_user_can_run(std::string *why);

// The same for a test that starts the program as that user from a sh script
// (options.shell): the shell, unlike setpriv, must reach the program through every
// directory on its path.
bool ordinary_user_can_run_from_shell(std::string *why);

// Gives path to the user as_ordinary_user runs the program as: 65534 when the tests run
// as root; otherwise it already belongs to that user.
void give_to_ordinary_user(const std::string &path);

// Runs command, a sh command line of the test's own, with its output thrown away; whether
// it succeeded.
bool quietly(const std::string &command);

// In a test: skips it, saying why, unless check (ordinary_user_can_run, hold.h's
// strace_works) says the test can run here.
#define SKIP_UNLESS(check)                                                                         \
    do {                                                                                           \
        std::string why_not;                                                                       \
        if (!check(&why_not))                                                                      \
            GTEST_SKIP() << why_not;                                                               \
    } while (0)
