#include "signals.h"

#include <csignal>

// The signals whose default action ends the process and that arrive from outside it
// (SIGXFSZ is ignored instead).
static const int terminating_signals[] = {SIGHUP,  SIGINT,  SIGQUIT, SIGTERM,   SIGPIPE,
                                          SIGALRM, SIGUSR1, SIGUSR2, SIGVTALRM, SIGPROF,
                                          SIGXCPU, SIGIO,   SIGPWR,  SIGSTKFLT};
static void (*cleanup_action)();

static void on_signal(int sig) {
    cleanup_action();
    signal(sig, SIG_DFL);
    // Delivered with the default action as soon as this handler returns.
    raise(sig);
}

static void catch_signal(int sig, const struct sigaction &sa) {
    struct sigaction old;
    if (sigaction(sig, nullptr, &old) == 0 && old.sa_handler == SIG_IGN)
        return;
    sigaction(sig, &sa, nullptr);
}

void on_terminating_signal(void (*action)()) {
    cleanup_action = action;
    struct sigaction sa = {};
    sa.sa_handler = on_signal;
    sigfillset(&sa.sa_mask);
    for (int sig : terminating_signals)
        catch_signal(sig, sa);
    // Real-time signals end a process too; those the C library keeps for itself refuse.
    for (int sig = SIGRTMIN; sig <= SIGRTMAX; sig++)
        catch_signal(sig, sa);
}

// The signals the process held before hold_signals, which release_signals keeps held.
static sigset_t held_before;

void hold_signals() {
    sigset_t all;
    sigfillset(&all);
    sigprocmask(SIG_BLOCK, &all, &held_before);
}

void release_signals() {
    sigprocmask(SIG_SETMASK, &held_before, nullptr);
}

void ignore_file_size_signal() {
    signal(SIGXFSZ, SIG_IGN);
}
