#include "platform/interruptions.h"
#include "platform/steps.h"

#include "native.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <sys/syscall.h>
#include <unistd.h>

// The signals whose default action ends the process (SIGXFSZ is ignored instead),
// SIGSEGV and the others that dump core among them: sent from outside, by kill or
// sigqueue, they end a run like any other, which first removes what it made. MIPS has no
// SIGSTKFLT but a SIGEMT, which ends a process.
static const int terminating_signals[] = {
    SIGHUP,    SIGINT, SIGQUIT, SIGTERM, SIGPIPE, SIGALRM, SIGUSR1, SIGUSR2, SIGVTALRM, SIGPROF,
    SIGXCPU,   SIGIO,  SIGPWR,  SIGABRT, SIGBUS,  SIGFPE,  SIGILL,  SIGSEGV, SIGSYS,    SIGTRAP,
#ifdef SIGSTKFLT
    SIGSTKFLT,
#endif
#ifdef SIGEMT
    SIGEMT,
#endif
};
// The signals the thread held before block_interruptions, which unblock_interruptions
// keeps held: the mask is each thread's own.
static thread_local sigset_t held_before;
// Whether the thread holds interruptions now.
static thread_local bool holding;
// How many interruptions in a row a call gets, while interruptions are held, before it is
// given up.
constexpr int most_held_interruptions = 100;

// The kernel's own call: the C library's leaves out the two real-time signals it keeps
// for itself (32 and 33), which anyone allowed to signal the process can still send, and
// whose default is to end it. The program uses neither threads' cancellation nor
// set-id calls, which are what the library keeps them for.
static void set_signal_mask(int how, const sigset_t *set, sigset_t *old) {
    syscall(SYS_rt_sigprocmask, how, set, old, _NSIG / 8);
}

void block_interruptions() {
    sigset_t all;
    memset(&all, 0xff, sizeof all);
    set_signal_mask(SIG_BLOCK, &all, &held_before);
    holding = true;
}

void unblock_interruptions() {
    holding = false;
    set_signal_mask(SIG_SETMASK, &held_before, nullptr);
}

bool call_again(int *interrupted) {
    if (errno != EINTR)
        return false;
    return !holding || ++*interrupted < most_held_interruptions;
}

static void (*cleanup_action)();

// The handler of every interruption: cleans up, then ends the process by sig.
static void on_signal(int sig) {
    cleanup_action();
    signal(sig, SIG_DFL);
    // Delivered with the default action as soon as this handler returns: the process
    // ends by sig, with the core dump of those that dump one. A fault of the program's
    // own (SIGSEGV at an address) comes back the same way, as the instruction runs again.
    raise(sig);
}

// Sets sa for sig, unless the caller chose to ignore sig: then puts that back.
static void catch_signal(int sig, const struct sigaction &sa) {
    struct sigaction old;
    if (sigaction(sig, &sa, &old) == 0 && old.sa_handler == SIG_IGN)
        sigaction(sig, &old, nullptr);
}

void clean_up_on_interruption(void (*action)()) {
    cleanup_action = action;
    struct sigaction sa = {};
    sa.sa_handler = on_signal;
    sigfillset(&sa.sa_mask);
    // Held meanwhile, so that a signal the caller ignores, caught for an instant while the
    // old action is read, is still ignored.
    hold_interruptions();
    for (int sig : terminating_signals)
        catch_signal(sig, sa);
    // Real-time signals end a process too (SIGRTMIN is past the two the C library keeps
    // for itself).
    for (int sig = SIGRTMIN; sig <= SIGRTMAX; sig++)
        catch_signal(sig, sa);
    release_interruptions();
}

void ignore_file_size_limit() {
    signal(SIGXFSZ, SIG_IGN);
}
