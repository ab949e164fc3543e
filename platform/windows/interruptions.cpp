// Interruptions on Windows: Ctrl-C, Ctrl-Break, the closing of the console, and the end
// of the session. The system calls the handler on a thread of its own while the program
// goes on, so holding them is a lock that the handler takes before it cleans up: it waits
// until the run releases it.
#include "platform/interruptions.h"
#include "platform/steps.h"
#include "platform/walk.h"

#include <atomic>
#include <windows.h>

static SRWLOCK guard = SRWLOCK_INIT;
static void (*cleanup_action)();

// What a process ended by Ctrl-C ends with (cmd shows -1073741510).
constexpr UINT interrupted_status = 0xC000013A;

// The handler the system calls on its thread: waits while any thread holds interruptions,
// cleans up, then ends the process.
static BOOL WINAPI on_control(DWORD) {
    AcquireSRWLockExclusive(&guard);
    cleanup_action();
    // At once: ending the process the usual way would flush the runtime's streams, whose
    // locks the main thread may hold.
    TerminateProcess(GetCurrentProcess(), interrupted_status);
    return TRUE;
}

// Ctrl-C stays ignored where the caller chose so (a process started with its group's
// Ctrl-C off): the system then calls no handler for it.
void clean_up_on_interruption(void (*action)()) {
    cleanup_action = action;
    SetConsoleCtrlHandler(on_control, TRUE);
}

// Each thread that holds interruptions holds the guard shared (once: holds nest in
// interruptions.cpp), so that threads converting files at once do not wait for each
// other.
void block_interruptions() {
    AcquireSRWLockShared(&guard);
}

void unblock_interruptions() {
    ReleaseSRWLockShared(&guard);
}

// Windows has no file size limit of the process's own.
void ignore_file_size_limit() {}

// The event noted, plus one (0: none yet).
static std::atomic<int> noted{0};

// The handler while the program ends interruptions itself: notes the first, and lets the
// program go on. Past the closing of the console or the end of the session the system
// ends the process as soon as the handler returns: it waits instead, for as long as the
// system gives, while the program ends what it was doing and then the process.
static BOOL WINAPI note_control(DWORD event) {
    int none = 0;
    noted.compare_exchange_strong(none, static_cast<int>(event) + 1);
    if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT)
        Sleep(INFINITE);
    return TRUE;
}

void note_interruptions() {
    SetConsoleCtrlHandler(note_control, TRUE);
}

int noted_interruption() {
    return noted.load();
}

// At once, as on_control ends it.
void end_by_interruption(int) {
    TerminateProcess(GetCurrentProcess(), interrupted_status);
    ExitProcess(interrupted_status);
}
