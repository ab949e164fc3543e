// Holding a run at a system call: strace stops the program there with SIGSTOP, the test
// looks at what it did so far or runs another program meanwhile, and SIGCONT lets it go on.
#pragma once

#include <string>
#include <sys/types.h>

struct held_run {
    pid_t tracer = -1;  // strace
    pid_t program = -1; // nivrel, once it stopped
    std::string log;    // strace's log, where the stop is reported
};

// Starts nivrel with args (one shell word list) in cwd under strace -f, with TMP set to
// tmp and standard error in cwd/err, to stop just after its nth call of call (any of a
// list such as "?renameat,?renameat2,?rename"), counted in each thread apart; with
// as_ordinary_user, as 65534 when the tests run as root; strace_options go to strace
// (-P PATH to count only the calls on PATH). Waits until it has stopped:
// program is -1, and the test has failed, when it ended first.
held_run hold_run(const std::string &cwd, const std::string &tmp, const std::string &call, int nth,
                  const std::string &args, const std::string &err = "err",
                  bool as_ordinary_user = false, const std::string &strace_options = "");

// Lets the held run go on and waits for it to end. Returns its exit status, or -1 when
// a signal ended it.
int release_run(const held_run &run);
