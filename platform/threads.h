// A second thread, and what two threads need to take turns.
#pragma once

#include <cstdint>

// How many processors this process may run on (at least 1).
int usable_cpus();

// A thread started by start_thread; the platform's own.
struct thread;

// Starts run(arg) in a new thread with a small stack (256 KiB) and with every
// interruption blocked, so that they reach the calling thread (on Windows they reach a
// thread of the system's). Null when no thread can be had.
[[nodiscard]] thread *start_thread(void *(*run)(void *), void *arg);

// Waits for t to end, and frees it.
void join_thread(thread *t);

// The processor time thread t has run so far (the calling thread's with t null), in
// nanoseconds. Another thread's time is exact to the moment even while it runs on another
// processor, where the process's own total is not (Linux adds a running thread's time to
// it only at the next tick or switch). It moves in steps of cpu_time_grain: 1 ns on Linux,
// the clock interrupt's period on Windows (about 16 ms).
int64_t thread_cpu_time(thread *t);
int64_t cpu_time_grain();

// A clock that only goes forward, in nanoseconds from some moment.
int64_t monotonic_time();

// A count that threads wait on; the platform's own.
struct semaphore;

// A semaphore holding count. Null when none can be had.
[[nodiscard]] semaphore *new_semaphore(unsigned count);

// Frees s (nothing with s null); no thread may be waiting on it.
void free_semaphore(semaphore *s);

// Takes one from s, waiting while it holds none.
void wait_semaphore(semaphore *s);

// Takes one from s where it holds one now. False where it holds none.
bool try_wait_semaphore(semaphore *s);

// Gives one to s.
void post_semaphore(semaphore *s);
