/*
 * Starts the program under strace in a directory whose files trace and err carry all that the
 * later steps read. wait_for_nth_stop polls the trace for stops and also watches for the tracer's
 * end, so that a run that finishes early is reported at once. Resuming the stopped process and
 * reaping the tracer are left to the caller.
 */
#include "holds.h"

#include "files.h"
#include "run.h"

#include <cstdlib>
#include <fstream>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

std::string stop_after_call(const std::string &call, const std::string &when,
                            const std::string &error) {
    return "-e inject=" + call + (error.empty() ? "" : ":error=" + error) +
           ":signal=SIGSTOP:when=" + when;
}

pid_t start_held(const std::string &cwd, const std::string &tmp, const std::string &injections,
                 const std::string &args, const std::string &before) {
    // The log of an earlier run would show its stops.
    unlink((cwd + "/trace").c_str());
    // The exec puts strace in the shell's place, so the process id returned is the tracer's. Both
    // trace and err are relative names, which land in cwd because the shell runs there.
    return start_nivrel({}, {.cwd = cwd,
                             .env = {"TMP=" + tmp},
                             .shell = before + " exec strace -qq -f -o trace " + injections +
                                      " \"$NIVREL\" " + args + " 2>err"});
}

bool child_has_ended(pid_t pid) {
    // Zeroed because waitid succeeds under WNOHANG even when nothing has ended, leaving si_pid at
    // 0.
    siginfo_t info{};
    return waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
           info.si_pid == pid;
}

// The stops strace logged so far, and the process of the last.
static int stops_logged(const std::string &log, pid_t *last) {
    const std::string all = file_exists(log) ? read_file(log) : "";
    int count = 0;
    // Each match overwrites *last, so it ends as the process of the newest stop; without a match
    // it keeps the caller's value.
    for (size_t at = all.find(" --- stopped by SIGSTOP ---"); at != std::string::npos;
         at = all.find(" --- stopped by SIGSTOP ---", at + 1)) {
        const size_t line = all.rfind('\n', at);
        *last = static_cast<pid_t>(atoi(all.c_str() + (line == std::string::npos ? 0 : line + 1)));
        count++;
    }
    return count;
}

pid_t wait_for_nth_stop(pid_t tracer, const std::string &cwd, int count) {
    // The bound is only there so that a stop that never comes fails the test.
    for (int ms = 0; ms < 60 * 1000; ms++) {
        pid_t last = -1;
        // With more stops logged than asked for, the process returned is that of the latest one,
        // not of stop number count.
        if (stops_logged(cwd + "/trace", &last) >= count)
            return last;
        if (child_has_ended(tracer)) {
            ADD_FAILURE() << "the traced run ended before its stop " << count;
            return -1;
        }
        poll(nullptr, 0, 1);
    }
    ADD_FAILURE() << "gave up waiting for stop " << count << " of the traced run";
    return -1;
}

bool wait_until_blocked_in(pid_t pid, long call, int fd) {
    const std::string path = "/proc/" + std::to_string(pid) + "/syscall";
    for (int ms = 0; ms < 60 * 1000; ms++) {
        std::ifstream in(path);
        long number = -1;
        std::string first;
        // A process that is not blocked shows "running" here, so reading a number fails and the
        // loop goes on.
        if (in >> number >> first && number == call && strtol(first.c_str(), nullptr, 16) == fd)
            return true;
        poll(nullptr, 0, 1);
    }
    ADD_FAILURE() << "gave up waiting for " << pid << " to block in system call " << call;
    return false;
}

std::string printed_err(const std::string &cwd) {
    std::string all = file_exists(cwd + "/err") ? read_file(cwd + "/err") : "", out;
    for (size_t at = 0; at < all.size();) {
        size_t end = all.find('\n', at);
        end = end == std::string::npos ? all.size() : end + 1;
        // 8 is the length of "strace: "; a last line without a newline is still examined, as end
        // then falls back to the text's size.
        if (all.compare(at, 8, "strace: ") != 0)
            out += all.substr(at, end - at);
        at = end;
    }
    return out;
}
