// Holding a traced run of the program at a system call, to act while it waits there.
#pragma once

#include <string>
#include <sys/types.h>

// strace options that stop the program with SIGSTOP at its calls of call (or of any call
// of a list) numbered as when has it ("3", "2..4", "2+"), counted in each thread apart;
// with error set, those calls fail so. A call that may wait or loops over its work
// (copy_file_range) stops before it does anything and starts over once resumed; others
// (lseek, fsync, a write to a file) stop once done.
std::string stop_after_call(const std::string &call, const std::string &when,
                            const std::string &error = "");

// Starts nivrel as start_traced does, with strace's log in cwd/trace, which
// wait_for_nth_stop reads, and standard error in cwd/err; the shell runs the commands
// before first, and strace with the environment they set. Returns the process id of
// strace.
pid_t start_held(const std::string &cwd, const std::string &tmp, const std::string &injections,
                 const std::string &args,
                 const std::string &before = "ASAN_OPTIONS=detect_leaks=0");

// Waits until the run that start_held started as tracer in cwd has stopped count times in
// all, and returns the program's process id for kill (SIGCONT resumes it). A run that
// ends first, or never stops, fails the test and gives -1.
pid_t wait_for_nth_stop(pid_t tracer, const std::string &cwd, int count = 1);

// Whether the child pid has ended; it is left for waitpid.
bool child_has_ended(pid_t pid);

// Waits until the process pid is blocked in the system call numbered call on descriptor
// fd (its first argument), as /proc shows it. False, the test failed, when it never is.
bool wait_until_blocked_in(pid_t pid, long call, int fd);

// What the program printed to cwd/err under strace, without strace's own lines.
std::string printed_err(const std::string &cwd);
