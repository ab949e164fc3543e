#include "platform/threads.h"

#include <climits>
#include <cstdlib>
#include <process.h>
#include <windows.h>

int usable_cpus() {
    DWORD_PTR process, system;
    if (!GetProcessAffinityMask(GetCurrentProcess(), &process, &system))
        return 1;
    // One bit per processor the process may run on: a mask of 0x0F gives 4, and an empty mask
    // counts as 1.
    const int count = __builtin_popcountll(static_cast<unsigned long long>(process));
    return count > 0 ? count : 1;
}

struct thread {
    HANDLE handle;
    void *(*run)(void *);
    void *arg;
};

// What a new thread runs: the thread's own run(arg).
static unsigned __stdcall thread_start(void *arg) {
    const thread *t = static_cast<thread *>(arg);
    t->run(t->arg);
    return 0;
}

// Interruptions reach the program on a thread of the system's own: there is nothing to
// block here. Its stack is small, as on POSIX.
thread *start_thread(void *(*run)(void *), void *arg) {
    thread *t = static_cast<thread *>(malloc(sizeof(thread)));
    if (!t)
        return nullptr;
    t->run = run;
    t->arg = arg;
    const uintptr_t h = _beginthreadex(nullptr, 256 * 1024, thread_start, t,
                                       STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
    if (h == 0) {
        free(t);
        return nullptr;
    }
    // The thread may already be running here; thread_start reads run and arg, set before it began,
    // and must not read handle.
    t->handle = reinterpret_cast<HANDLE>(h);
    return t;
}

void join_thread(thread *t) {
    WaitForSingleObject(t->handle, INFINITE);
    CloseHandle(t->handle);
    free(t);
}

// FILETIME counts in units of 100 ns.
static int64_t nanoseconds(const FILETIME &t) {
    return static_cast<int64_t>((static_cast<uint64_t>(t.dwHighDateTime) << 32) | t.dwLowDateTime) *
           100;
}

// Not clock(), which is wall time on Windows. The thread's times grow by a whole clock
// interrupt's period at each interrupt that finds it running.
int64_t thread_cpu_time(thread *t) {
    FILETIME created, ended, kernel, user;
    if (!GetThreadTimes(t ? t->handle : GetCurrentThread(), &created, &ended, &kernel, &user))
        return 0;
    return nanoseconds(kernel) + nanoseconds(user);
}

int64_t cpu_time_grain() {
    DWORD adjustment, increment;
    BOOL disabled;
    if (!GetSystemTimeAdjustment(&adjustment, &increment, &disabled) || increment == 0)
        return 15625000;
    return static_cast<int64_t>(increment) * 100;
}

int64_t monotonic_time() {
    LARGE_INTEGER count, frequency;
    QueryPerformanceCounter(&count);
    QueryPerformanceFrequency(&frequency);
    const int64_t whole = count.QuadPart / frequency.QuadPart;
    const int64_t rest = count.QuadPart % frequency.QuadPart;
    return whole * 1000000000 + rest * 1000000000 / frequency.QuadPart;
}

struct semaphore {
    HANDLE handle;
};

semaphore *new_semaphore(unsigned count) {
    semaphore *s = static_cast<semaphore *>(malloc(sizeof(semaphore)));
    if (!s)
        return nullptr;
    s->handle = CreateSemaphoreW(nullptr, static_cast<LONG>(count), LONG_MAX, nullptr);
    if (!s->handle) {
        free(s);
        return nullptr;
    }
    return s;
}

void free_semaphore(semaphore *s) {
    if (!s)
        return;
    CloseHandle(s->handle);
    free(s);
}

void wait_semaphore(semaphore *s) {
    WaitForSingleObject(s->handle, INFINITE);
}

bool try_wait_semaphore(semaphore *s) {
    return WaitForSingleObject(s->handle, 0) == WAIT_OBJECT_0;
}

void post_semaphore(semaphore *s) {
    ReleaseSemaphore(s->handle, 1, nullptr);
}
