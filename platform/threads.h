// A second thread, and what two threads need to take turns.
#pragma once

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
