#include "run.h"

#include "files.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

// Lowers the limit on the size of every file this process writes, and every process it
// starts, whichever way (fork and exec, system, popen) and through whatever it passes
// (setpriv, strace, unshare, sh): a limit is kept across fork, exec and a change of user.
// A run that writes on and on, as a copy into its own source did once when the check that
// refuses it was broken, then fails in seconds with "File too large" instead of filling
// the disk. Never above a limit set from outside.
static bool limit_file_size(rlim_t size) {
    rlimit limit;
    if (getrlimit(RLIMIT_FSIZE, &limit) != 0)
        return false;
    limit.rlim_cur = std::min(limit.rlim_cur, size);
    limit.rlim_max = std::min(limit.rlim_max, size);
    return setrlimit(RLIMIT_FSIZE, &limit) == 0;
}

// Before any test runs, in every test program that starts programs (and links this
// file): well above the largest file a test or a tool it starts writes, a 32 MiB file
// system image.
[[maybe_unused]] static const bool file_size_limited = limit_file_size(rlim_t{256} << 20);

// In the child: sets up the environment and working directory and executes the program,
// or with options.shell set, that shell script.
[[noreturn]] static void exec_nivrel(const std::vector<std::string> &args,
                                     const run_options &options) {
    setenv("NIVREL", NIVREL_BINARY, 1);
    for (const std::string &name : options.unset)
        unsetenv(name.c_str());
    for (const std::string &setting : options.env)
        putenv(strdup(setting.c_str()));
    if (!options.cwd.empty() && chdir(options.cwd.c_str()) != 0)
        _exit(125);
    // Tighter for the program, whose runaway copy would otherwise also make a test print
    // all it wrote.
    if (!limit_file_size(run_file_size_limit))
        _exit(125);
    std::vector<std::string> words;
    if (options.as_ordinary_user && geteuid() == 0)
        words = {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"};
    if (options.shell.empty())
        words.push_back(NIVREL_BINARY);
    else
        words.insert(words.end(), {"sh", "-c", options.shell});
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char *> argv;
    for (std::string &w : words)
        argv.push_back(w.data());
    argv.push_back(nullptr);
    // Only the standard streams, as a shell gives a program: nothing the test runner left
    // open counts against a descriptor limit the test sets.
    close_range(3, ~0U, 0);
    execvp(argv[0], argv.data());
    _exit(127);
}

// Reads the two descriptors fds to their ends at once, each into its string out.
static void drain(int fds[2], std::string *out[2]) {
    pollfd p[2] = {{fds[0], POLLIN, 0}, {fds[1], POLLIN, 0}};
    int open_count = 2;
    while (open_count > 0) {
        poll(p, 2, -1);
        for (int i = 0; i < 2; i++) {
            if (p[i].fd < 0 || !(p[i].revents & (POLLIN | POLLHUP)))
                continue;
            char buf[4096];
            ssize_t got = read(p[i].fd, buf, sizeof buf);
            if (got > 0) {
                out[i]->append(buf, got);
            } else {
                close(p[i].fd);
                p[i].fd = -1;
                open_count--;
            }
        }
    }
}

run_result run_nivrel(const std::vector<std::string> &args, const run_options &options) {
    int err[2], out[2], in[2];
    if (pipe(err) || pipe(out) || pipe(in))
        abort();
    pid_t pid = fork();
    if (pid == 0) {
        dup2(in[0], 0);
        dup2(out[1], 1);
        dup2(err[1], 2);
        for (int fd : {err[0], err[1], out[0], out[1], in[0], in[1]})
            close(fd);
        if (options.input.empty())
            dup2(open("/dev/null", O_RDONLY), 0);
        exec_nivrel(args, options);
    }
    close(err[1]);
    close(out[1]);
    close(in[0]);
    // Small inputs fit the pipe, so writing them all first cannot block.
    if (write(in[1], options.input.data(), options.input.size()) < 0)
        abort();
    close(in[1]);
    run_result r;
    int fds[2] = {err[0], out[0]};
    std::string *texts[2] = {&r.err, &r.out};
    drain(fds, texts);
    int wstatus;
    waitpid(pid, &wstatus, 0);
    if (WIFEXITED(wstatus))
        r.status = WEXITSTATUS(wstatus);
    else
        r.signal = WTERMSIG(wstatus);
    return r;
}

pid_t start_nivrel(const std::vector<std::string> &args, const run_options &options) {
    pid_t pid = fork();
    if (pid == 0) {
        int null = open("/dev/null", O_RDWR);
        dup2(null, 0);
        dup2(null, 1);
        dup2(null, 2);
        exec_nivrel(args, options);
    }
    return pid;
}

void give_to_ordinary_user(const std::string &path) {
    if (geteuid() == 0 && chown(path.c_str(), 65534, 65534) != 0)
        abort();
}

// Whether user 65534 can start the program from a scratch directory the way a test does:
// directly from setpriv (which still holds root's capabilities when it starts the program,
// so a path through a directory closed to that user works), or from a sh script, whose
// own start of the program has no such help; and whether that user can reach the scratch
// directory by its path, as TMP names it. When not, why.
static bool ordinary_user_reaches(bool from_shell, std::string *why) {
    if (geteuid() != 0)
        return true;
    scratch_dir probe;
    const std::string how = from_shell ? "from sh -c" : "directly through setpriv";
    run_result r = run_nivrel({}, {.cwd = probe.path(),
                                   .as_ordinary_user = true,
                                   .shell = from_shell ? "exec \"$NIVREL\"" : ""});
    if (r.status != 1 || r.err.rfind("Nivrel Version", 0) != 0) {
        *why = "user 65534 cannot start " NIVREL_BINARY " " + how + " (status " +
               std::to_string(r.status) + ": " + r.err.substr(0, r.err.find('\n')) +
               "): setpriv is missing or a directory on the path is closed to that user";
        return false;
    }
    r = run_nivrel({probe.path()}, {.as_ordinary_user = true, .shell = "cd \"$0\""});
    if (r.status != 0) {
        *why = "user 65534 cannot reach the tests' scratch directory " + probe.path() +
               ": a directory on TMPDIR's path is closed to that user";
        return false;
    }
    return true;
}

bool ordinary_user_can_run(std::string *why) {
    return ordinary_user_reaches(false, why);
}

bool ordinary_user_can_run_from_shell(std::string *why) {
    return ordinary_user_reaches(true, why);
}

bool quietly(const std::string &command) {
    return system((command + " >/dev/null 2>&1").c_str()) == 0;
}
