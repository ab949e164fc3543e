#include "platform/threads.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <pthread.h>
#include <sched.h>
#include <semaphore.h>
#include <time.h>

int usable_cpus() {
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof set, &set) != 0)
        return 1;
    const int count = CPU_COUNT(&set);
    return count > 0 ? count : 1;
}

struct thread {
    pthread_t id;
};

// Its stack is small: the threads started here call little, and a default stack (often
// 8 MiB of address space) would fail under a tight address-space limit.
thread *start_thread(void *(*run)(void *), void *arg) {
    thread *t = static_cast<thread *>(malloc(sizeof(thread)));
    pthread_attr_t attr;
    if (!t || pthread_attr_init(&attr) != 0) {
        free(t);
        return nullptr;
    }
    pthread_attr_setstacksize(&attr, 256 * 1024);
    sigset_t all, old;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &old);
    const int result = pthread_create(&t->id, &attr, run, arg);
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    pthread_attr_destroy(&attr);
    if (result != 0) {
        free(t);
        return nullptr;
    }
    return t;
}

void join_thread(thread *t) {
    pthread_join(t->id, nullptr);
    free(t);
}

static int64_t nanoseconds(clockid_t clock) {
    timespec now;
    if (clock_gettime(clock, &now) != 0)
        return 0;
    return static_cast<int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
}

int64_t thread_cpu_time(thread *t) {
    clockid_t clock = CLOCK_THREAD_CPUTIME_ID;
    if (t && pthread_getcpuclockid(t->id, &clock) != 0)
        return 0;
    return nanoseconds(clock);
}

int64_t cpu_time_grain() {
    timespec grain;
    if (clock_getres(CLOCK_THREAD_CPUTIME_ID, &grain) != 0)
        return 1;
    return static_cast<int64_t>(grain.tv_sec) * 1000000000 + grain.tv_nsec;
}

int64_t monotonic_time() {
    return nanoseconds(CLOCK_MONOTONIC);
}

struct semaphore {
    sem_t sem;
};

semaphore *new_semaphore(unsigned count) {
    semaphore *s = static_cast<semaphore *>(malloc(sizeof(semaphore)));
    if (s && sem_init(&s->sem, 0, count) != 0) {
        free(s);
        return nullptr;
    }
    return s;
}

void free_semaphore(semaphore *s) {
    if (!s)
        return;
    sem_destroy(&s->sem);
    free(s);
}

// Waited for again however often a stop and a continue interrupt it: a semaphore is no
// file system's to answer, and the wait cannot fail.
void wait_semaphore(semaphore *s) {
    while (sem_wait(&s->sem) != 0 && errno == EINTR) {
    }
}

bool try_wait_semaphore(semaphore *s) {
    while (sem_trywait(&s->sem) != 0)
        if (errno != EINTR)
            return false;
    return true;
}

void post_semaphore(semaphore *s) {
    sem_post(&s->sem);
}
