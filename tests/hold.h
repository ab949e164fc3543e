// Holding a run of the program at a system call: strace stops it there with SIGSTOP, the
// test looks at what it did so far or acts meanwhile, and SIGCONT lets it go on; and the
// waits that go with it, each bounded so that a hold that never comes fails the test
// instead of hanging it.
#pragma once

#include "run.h"

#include <functional>
#include <string>
#include <sys/types.h>

// Whether strace can trace the program here; when not, why (for SKIP_UNLESS).
bool strace_works(std::string *why);

// strace options that stop the program with SIGSTOP just after its calls of call (or of
// any call of a list such as "?renameat,?renameat2,?rename", where "?" lets a name be
// one this architecture lacks) numbered as when has it ("3", "2..4", "2+"), counted in
// each thread apart; with error set ("EIO"), those calls fail so. A call that may wait or
// loops over its work (copy_file_range) stops before it does anything and starts over once
// resumed; others (lseek, fsync, a write to a file) stop once done.
std::string stop_after(const std::string &call, const std::string &when = "1",
                       const std::string &error = "");

// A run of the program under strace -f, started through sh.
struct traced_run {
    std::string cwd;               // where it runs
    std::string tmp;               // TMP, where its temporary files go (TMPDIR is removed)
    std::string injections;        // strace options: stop_after's, other -e inject=, -P PATH
    std::string args;              // the program's arguments, one shell word list (">&2" sends
                                   // its standard output to err too; else it is /dev/null)
    std::string err = "err";       // its standard error: a path in cwd, or an absolute one
    std::string log = "trace";     // strace's log, which wait_for_stop reads; the same
    bool as_ordinary_user = false; // sh, strace and the program as 65534, when root
    int as_user = -1;              // or a uid that strace and the program run as (setpriv, by root)
    // Shell commands run first, and assignments that strace runs with (LeakSanitizer
    // cannot work under ptrace).
    std::string before = "ASAN_OPTIONS=detect_leaks=0";
};

// A started traced run.
struct tracer {
    pid_t pid = -1;  // strace, a child of the test
    std::string log; // its log, by a path the test can open
    std::string err; // the program's standard error, likewise
};

// Starts how.args under strace with how.injections, after removing what an earlier run
// left at the log and standard error. Does not wait.
tracer start_traced(const traced_run &how);

// Waits until the run has stopped count times in all (a stop of the whole program counts
// once per thread strace follows), and returns the process strace names at that stop, for
// kill (SIGCONT resumes it). A run that ends first, or never stops, fails the test and
// gives -1.
pid_t wait_for_stop(const tracer &run, int count = 1);

// Lets held go on (SIGCONT), where it is a process, and waits for the traced run to end:
// its exit status (-1 when a signal ended it, which .signal names) and, in .err, what the
// program printed to its standard error, without strace's own lines. read_file(run.err)
// is all of it.
run_result finish_traced(const tracer &run, pid_t held = -1);

// Starts how and waits for it to end, as finish_traced does.
run_result run_traced(const traced_run &how);

// Whether the child pid has ended; it is left for waitpid.
bool has_ended(pid_t pid);

// Waits until done() holds, looking every millisecond. The bound (a minute) is only there
// so that a wait that never ends fails the test, saying what it waited for, instead of
// hanging it. Returns whether done() held.
bool wait_until(const std::function<bool()> &done, const std::string &what);

// Waits until the file at path holds content; fails the test when it never does.
bool wait_for_content(const std::string &path, const std::string &content);

// Waits until the process pid is blocked in the system call numbered call on descriptor fd
// (its first argument), as /proc shows it. False, the test failed, when it never is.
bool wait_until_blocked_in(pid_t pid, long call, int fd);
