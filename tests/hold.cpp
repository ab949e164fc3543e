#include "hold.h"

#include "files.h"
#include "run.h"

#include <csignal>
#include <cstdlib>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/wait.h>

// The process strace names on the line of its log that reports a group stop, or 0.
static pid_t stopped_in(const std::string &log) {
    const std::string all = file_exists(log) ? read_file(log) : "";
    const size_t at = all.find(" --- stopped by SIGSTOP ---");
    if (at == std::string::npos)
        return 0;
    const size_t line = all.rfind('\n', at);
    return static_cast<pid_t>(atoi(all.c_str() + (line == std::string::npos ? 0 : line + 1)));
}

// Whether the child pid has ended; it is left for waitpid.
static bool ended(pid_t pid) {
    siginfo_t info{};
    return waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
           info.si_pid == pid;
}

held_run hold_run(const std::string &cwd, const std::string &tmp, const std::string &call, int nth,
                  const std::string &args, const std::string &err, bool as_ordinary_user,
                  const std::string &strace_options) {
    held_run run;
    run.log = tmp + "/strace.log";
    unlink(run.log.c_str());
    run.tracer = start_nivrel({}, {.cwd = cwd,
                                   .env = {"TMP=" + tmp},
                                   .as_ordinary_user = as_ordinary_user,
                                   .shell = "ASAN_OPTIONS=detect_leaks=0 exec strace -qq -f -o " +
                                            run.log + " " + strace_options + " -e inject=" + call +
                                            ":signal=SIGSTOP:when=" + std::to_string(nth) +
                                            " \"$NIVREL\" " + args + " 2>" + err});
    // The bound only turns a stop that never comes into a failure instead of a hang.
    for (int ms = 0; ms < 60 * 1000; ms++) {
        if ((run.program = stopped_in(run.log)) > 0)
            return run;
        if (ended(run.tracer))
            break;
        poll(nullptr, 0, 1);
    }
    ADD_FAILURE() << "the run of " << args << " never stopped after " << call << " #" << nth;
    run.program = -1;
    return run;
}

int release_run(const held_run &run) {
    if (run.program > 0)
        kill(run.program, SIGCONT);
    int status;
    if (waitpid(run.tracer, &status, 0) != run.tracer || !WIFEXITED(status))
        return -1;
    return WEXITSTATUS(status);
}
