/*
 * Runs the program under strace so that a chosen system call leaves it stopped, then lets a test
 * find, resume and reap it. start_traced has the shell exec strace, wait_for_stop polls strace's
 * log for the process that stopped, and finish_traced sends SIGCONT and collects the exit status.
 * These steps share no variables, just the tracer value with its pid and two file paths. The child
 * is reaped in finish_traced alone, so has_ended can be asked until then and not after.
 */
#include "hold.h"

#include "files.h"
#include "run.h"

#include <csignal>
#include <cstdlib>
#include <fstream>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

bool strace_works(std::string *why) {
    if (const char *emulator = getenv("NIVREL_TEST_EMULATED")) {
        *why = std::string("the program runs under ") + emulator +
               ", whose own system calls strace would count and fail";
        return false;
    }
    if (system("strace -o /dev/null true >/dev/null 2>&1") != 0) {
        *why = "strace is missing or cannot trace here";
        return false;
    }
    return true;
}

// The parts follow strace's inject syntax: fsync with error EIO and when 2 gives "-e
// inject=fsync:error=EIO:signal=SIGSTOP:when=2", and an empty error drops the error part.
std::string stop_after(const std::string &call, const std::string &when, const std::string &error) {
    return "-e inject=" + call + (error.empty() ? "" : ":error=" + error) +
           ":signal=SIGSTOP:when=" + when;
}

// path as the test reaches it: a relative one is in cwd.
static std::string in_dir(const std::string &cwd, const std::string &path) {
    return path.empty() || path[0] == '/' ? path : cwd + "/" + path;
}

tracer start_traced(const traced_run &how) {
    tracer run = {.log = in_dir(how.cwd, how.log), .err = in_dir(how.cwd, how.err)};
    // The log of an earlier run would show its stops.
    unlink(run.log.c_str());
    unlink(run.err.c_str());
    const std::string user = std::to_string(how.as_user);
    const std::string setpriv =
        how.as_user < 0 ? "" : "setpriv --reuid=" + user + " --regid=" + user + " --clear-groups ";
    // The command uses how.log and how.err as given, because the shell already runs in cwd;
    // run.log and run.err are the same files as the test reaches them. setpriv comes before
    // strace, so the tracer and the program run under one uid.
    run.pid = start_nivrel({}, {.cwd = how.cwd,
                                .env = {"TMP=" + how.tmp},
                                .unset = {"TMPDIR"},
                                .as_ordinary_user = how.as_ordinary_user,
                                .shell = how.before + " exec " + setpriv + "strace -qq -f -o " +
                                         how.log + " " + how.injections + " \"$NIVREL\" 2>" +
                                         how.err + " " + how.args});
    return run;
}

// The process strace names on the line of its log that reports the countth stop, or 0
// while there is none.
static pid_t stopped_at(const std::string &log, int count) {
    const std::string all = file_exists(log) ? read_file(log) : "";
    // npos means that no stop has been found yet; after that each search starts one past the last
    // match, so a line is not counted twice.
    size_t at = std::string::npos;
    for (int seen = 0; seen < count; seen++) {
        at = all.find(" --- stopped by SIGSTOP ---", at == std::string::npos ? 0 : at + 1);
        if (at == std::string::npos)
            return 0;
    }
    // With -f each log line starts with a process id, so atoi from the line's start yields it:
    // "812 --- stopped by SIGSTOP ---" gives 812. No newline before the match means the first
    // line, at offset 0.
    const size_t line = all.rfind('\n', at);
    return static_cast<pid_t>(atoi(all.c_str() + (line == std::string::npos ? 0 : line + 1)));
}

pid_t wait_for_stop(const tracer &run, int count) {
    pid_t stopped = 0;
    bool ended = false;
    const std::string which =
        "stop " + std::to_string(count) + " of the traced run (" + run.log + ")";
    // The log is looked at before the child, so a stop already logged counts even if the run has
    // ended since.
    wait_until(
        [&] { return (stopped = stopped_at(run.log, count)) > 0 || (ended = has_ended(run.pid)); },
        which);
    if (stopped > 0)
        return stopped;
    // A timeout has already been reported by wait_until, so only an early end adds a failure here.
    if (ended)
        ADD_FAILURE() << "the traced run ended before " << which;
    return -1;
}

// What the traced program printed to its standard error, without strace's own lines
// ("" when it printed nothing, or the file was never made).
static std::string printed_err(const tracer &run) {
    const std::string all = file_exists(run.err) ? read_file(run.err) : "";
    std::string printed;
    for (size_t at = 0; at < all.size();) {
        size_t end = all.find('\n', at);
        end = end == std::string::npos ? all.size() : end + 1;
        if (all.compare(at, 8, "strace: ") != 0)
            printed += all.substr(at, end - at);
        at = end;
    }
    return printed;
}

run_result finish_traced(const tracer &run, pid_t held) {
    // The test for a positive id matters: kill with -1 would signal every process the test may
    // signal, and with 0 its own process group.
    if (held > 0)
        kill(held, SIGCONT);
    run_result r;
    int status;
    if (waitpid(run.pid, &status, 0) == run.pid) {
        if (WIFEXITED(status))
            r.status = WEXITSTATUS(status);
        else
            r.signal = WTERMSIG(status);
    }
    r.err = printed_err(run);
    return r;
}

run_result run_traced(const traced_run &how) {
    return finish_traced(start_traced(how));
}

bool has_ended(pid_t pid) {
    // With WNOHANG, waitid also returns 0 when the child is still running, and si_pid then stays
    // at the zero set here; comparing it with pid tells the two apart.
    siginfo_t info{};
    return waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
           info.si_pid == pid;
}

bool wait_until(const std::function<bool()> &done, const std::string &what) {
    for (int ms = 0; ms < 60 * 1000; ms++) {
        if (done())
            return true;
        poll(nullptr, 0, 1);
    }
    ADD_FAILURE() << "gave up waiting for " << what;
    return false;
}

bool wait_for_content(const std::string &path, const std::string &content) {
    return wait_until([&] { return file_exists(path) && read_file(path) == content; },
                      path + " to hold what it should");
}

// Whether /proc shows pid blocked in the system call numbered call on descriptor fd.
static bool blocked_in(pid_t pid, long call, int fd) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/syscall");
    long number = -1;
    std::string first;
    // The file holds the call number and then its arguments in hex, so "0 0x3 ..." matches call 0
    // on descriptor 3. For a process that is not blocked it reads "running", which fails to parse
    // as a number and gives false.
    return in >> number >> first && number == call && strtol(first.c_str(), nullptr, 16) == fd;
}

bool wait_until_blocked_in(pid_t pid, long call, int fd) {
    return wait_until([&] { return blocked_in(pid, call, fd); },
                      std::to_string(pid) + " to block in system call " + std::to_string(call));
}
