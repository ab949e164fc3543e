// The simulated process: where a run is ended (enter), the scheduler of two runs, and the
// platform's interruptions, standard streams, memory, threads and reports, per run.
#include "in_place/cleanup.h"
#include "platform/interruptions.h"
#include "platform/memory.h"
#include "platform/report.h"
#include "platform/streams.h"
#include "platform/threads.h"
#include "platform_side.h"

#ifdef __SANITIZE_ADDRESS__
#include <sanitizer/lsan_interface.h>
#endif

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

struct semaphore {
    unsigned count;
};

namespace sim {

world *the_world = nullptr;
thread_local run *this_run = nullptr;
thread_local int this_actor = 0; // which of the run's threads this is

run &caller() {
    return *this_run;
}

// Ends r where it stands: its descriptors closed, its locks with them; its other threads,
// waiting for the baton, unwind too.
[[noreturn]] static void end_run(run &r) {
    std::unique_lock lock(the_world->m, std::defer_lock);
    if (!r.actors.empty())
        lock.lock();
    r.fds.clear();
    r.ended_by_crash = true;
    r.crash_at = -1;
    the_world->turn_changed.notify_all();
    if (lock.owns_lock())
        lock.unlock();
    throw run_ended{};
}

// An interruption reaching r: its clean-up, then the end. One that arrives before the run
// set up its clean-up ends it as a kill does.
[[noreturn]] static void interrupt(run &r) {
    r.interruption_waiting = false;
    r.crash_at = -1;
    if (r.clean_up)
        r.clean_up();
    end_run(r);
}

// A crash of r at this call, as planned.
static void crash_here(run &r, crash kind) {
    r.crash_at = -1;
    switch (kind) {
    case crash::kill:
        end_run(r);
    case crash::interruption:
        if (r.noting) {
            r.noted = 15; // SIGTERM: the program ends where it says
            return;
        }
        if (r.interruptions_held) {
            r.interruption_waiting = true;
            return;
        }
        interrupt(r);
    case crash::power_loss:
        if (the_world->on_power_loss)
            the_world->on_power_loss(the_world->d);
        end_run(r);
    case crash::none:
        return;
    }
}

static bool alive(const run &r) {
    return r.status < 0 && !r.ended_by_crash;
}

// The other run of two, or null.
static run *other_of(const run &r) {
    for (run *o : the_world->runs)
        if (o != &r)
            return o;
    return nullptr;
}

// Waits, holding lock, until r has the baton again; ends r where it was killed meanwhile.
static void wait_turn(run &r, std::unique_lock<std::mutex> &lock) {
    world &w = *the_world;
    w.turn_changed.wait(lock, [&] { return w.turn == r.id; });
    if (r.ended_by_crash) {
        lock.unlock();
        r.crash_at = -1;
        throw run_ended{};
    }
}

// Hands the baton to o and waits until it comes back.
static void hand_over(run &r, run &o, std::unique_lock<std::mutex> &lock) {
    world &w = *the_world;
    w.turn = o.id;
    w.turn_changed.notify_all();
    wait_turn(r, lock);
}

// Whether thread a of a run could go on now.
static bool can_go_on(const actor &a) {
    return !a.finished && !(a.waiting && a.waiting->count == 0) &&
           !(a.joining && !a.joining->finished);
}

// The thread of r after from, in turn, that could go on now (not from itself); -1 where
// none could.
static int next_actor(const run &r, int from) {
    const int n = static_cast<int>(r.actors.size());
    for (int i = 1; i < n; i++)
        if (can_go_on(*r.actors[(from + i) % n]))
            return (from + i) % n;
    return -1;
}

// Passes r's baton from the calling thread to the next that could go on, and waits, holding
// lock, until it comes back; unwinds the thread where the run was ended meanwhile.
static void pass_baton(run &r, std::unique_lock<std::mutex> &lock) {
    const int me = this_actor, next = next_actor(r, me);
    if (next < 0) {
        if (can_go_on(*r.actors[me]))
            return;
        fprintf(stderr, "simulated disk: every thread of %s waits\n", r.argv[0].c_str());
        abort();
    }
    r.baton = next;
    the_world->turn_changed.notify_all();
    the_world->turn_changed.wait(lock, [&] { return r.baton == me || r.ended_by_crash; });
    if (r.ended_by_crash) {
        lock.unlock();
        throw run_ended{};
    }
}

// A point of a run's thread where its threads are scheduled: a crash or a switch to the
// next thread that could go on, where the schedule has one.
static void thread_point(run &r) {
    world &w = *the_world;
    std::unique_lock lock(w.m);
    const int p = w.points++;
    w.point_owner.push_back(this_actor);
    w.other_alive_at.push_back(next_actor(r, this_actor) >= 0);
    if (w.snapshots && p >= w.snapshot_from) {
        w.snapshotting = true;
        w.snapshots->push_back({p, w.d});
    }
    if (p == w.crash_point) {
        if (w.crash_kind == crash::power_loss && w.on_power_loss)
            w.on_power_loss(w.d);
        lock.unlock();
        end_run(r);
    }
    if (std::find(w.switch_at.begin(), w.switch_at.end(), p) != w.switch_at.end() &&
        next_actor(r, this_actor) >= 0)
        pass_baton(r, lock);
}

// A point of r with two runs: a crash or a switch, where the schedule has one.
static void scheduled_point(run &r) {
    world &w = *the_world;
    std::unique_lock lock(w.m);
    const int p = w.points++;
    w.point_owner.push_back(r.id);
    run *o = other_of(r);
    w.other_alive_at.push_back(o && alive(*o) && !o->finished);
    if (w.snapshots && p >= w.snapshot_from) {
        w.snapshotting = true;
        w.snapshots->push_back({p, w.d});
    }
    if (p == w.crash_point) {
        const bool both = w.crash_kind == crash::power_loss;
        if (both && w.on_power_loss)
            w.on_power_loss(w.d);
        for (run *x : w.runs)
            if (alive(*x) && (both || x->id == w.crash_run)) {
                x->fds.clear();
                x->ended_by_crash = true;
            }
        // The other run, ended while it waited, unwinds before this one goes on.
        if (o && o->ended_by_crash && o->calls > 0 && !o->finished)
            hand_over(r, *o, lock);
        if (r.ended_by_crash) {
            lock.unlock();
            throw run_ended{};
        }
    }
    if (o && alive(*o) && std::find(w.switch_at.begin(), w.switch_at.end(), p) != w.switch_at.end())
        hand_over(r, *o, lock);
}

run &enter(const char *call, bool point) {
    run &r = *this_run;
    r.calls++;
    if (r.tracing)
        r.trace.push_back(std::to_string(r.calls) + " " + call);
    world &w = *the_world;
    if (w.scheduled && point) {
        scheduled_point(r);
    } else if (w.threads_scheduled && point && !r.actors.empty()) {
        thread_point(r);
    } else if (w.snapshots && (w.scheduled ? w.snapshotting : r.calls >= w.snapshot_from)) {
        std::unique_lock lock(w.m, std::defer_lock);
        if (w.scheduled)
            lock.lock();
        w.snapshots->push_back({w.points, w.d});
    }
    if (r.calls == r.crash_at)
        crash_here(r, r.crash_kind);
    if (w.flush_due) {
        w.flush_due = w.flush_held_back = false;
        w.late_flush_done = true;
        w.d.flush_names(w.held_dir);
    }
    return r;
}

} // namespace sim

using namespace sim;

// Interruptions ------------------------------------------------------------------------

void clean_up_on_interruption(void (*action)()) {
    enter("clean_up_on_interruption", false).clean_up = action;
}

void hold_interruptions() {
    run &r = enter("hold_interruptions", false);
    r.holds++;
    r.interruptions_held = true;
}

void release_interruptions() {
    run &r = enter("release_interruptions", false);
    if (r.holds > 0 && --r.holds > 0)
        return;
    r.interruptions_held = false;
    if (r.interruption_waiting)
        interrupt(r);
}

void ignore_file_size_limit() {}

// Standard streams: none is a file on the simulated disk ---------------------------------

void open_standard_descriptors() {}

bool closed_at_start(int) {
    return false;
}

int standard_stream(const char *path) {
    static const char *const names[] = {"/dev/stdin", "/dev/stdout", "/dev/stderr"};
    for (int fd = 0; fd <= 2; fd++)
        if (strcmp(path, names[fd]) == 0)
            return fd;
    for (const char *dir : {"/dev/fd/", "/proc/self/fd/"})
        if (strncmp(path, dir, strlen(dir)) == 0 && path[strlen(dir)] >= '0' &&
            path[strlen(dir)] <= '9')
            return atoi(path + strlen(dir));
    return -1;
}

void write_standard_error(const char *text, size_t n) {
    caller().message.append(text, n);
}

void write_standard_error_without_waiting(const char *text, size_t n) {
    caller().message.append(text, n);
}

// Memory and threads: the threads of a run take turns ----------------------------------

void *new_page_buffer(size_t n) {
    return aligned_alloc(4096, (n + 4095) / 4096 * 4096);
}

int usable_cpus() {
    return 1;
}

struct thread {
    actor *of;
};

namespace {

// The threads that run the threads of runs, kept from one run to the next: what the
// program keeps for each of its threads (the buffers of transfer/) stays with it, as in a
// process that starts its threads once, instead of being left by every run.
struct pool_thread {
    std::function<void()> job;
    bool busy = false;
};

struct thread_pool {
    std::mutex m;
    std::condition_variable changed;
    std::vector<std::unique_ptr<pool_thread>> threads;
};

// Never destroyed: its threads wait on it until the process ends.
thread_pool &pool() {
    static thread_pool *p = new thread_pool;
    return *p;
}

// Runs job on a thread of the pool that is idle, or on a new one.
void run_in_pool(std::function<void()> job) {
    thread_pool &p = pool();
    std::unique_lock lock(p.m);
    pool_thread *idle = nullptr;
    for (const auto &t : p.threads)
        if (!t->busy && !idle)
            idle = t.get();
    if (!idle) {
        p.threads.push_back(std::make_unique<pool_thread>());
        idle = p.threads.back().get();
        std::thread([idle, &p] {
#ifdef __SANITIZE_ADDRESS__
            __lsan_disable(); // a run ended where it stood leaves what it allocated
#endif
            std::unique_lock wait(p.m);
            for (;;) {
                p.changed.wait(wait, [&] { return idle->busy; });
                std::function<void()> f = std::move(idle->job);
                wait.unlock();
                f();
                wait.lock();
                idle->busy = false;
            }
        }).detach();
    }
    idle->job = std::move(job);
    idle->busy = true;
    p.changed.notify_all();
}

} // namespace

// A thread where the world lets runs have them, waiting for the baton before it begins.
thread *start_thread(void *(*function)(void *), void *arg) {
    run &r = enter("start_thread", false);
    world &w = *the_world;
    if (!w.threads)
        return nullptr;
    std::unique_lock lock(w.m);
    if (r.actors.empty())
        r.actors.push_back(std::make_unique<actor>());
    r.actors.push_back(std::make_unique<actor>());
    const int id = static_cast<int>(r.actors.size()) - 1;
    actor *a = r.actors.back().get();
    run_in_pool([&r, &w, a, id, function, arg] {
        this_run = &r;
        this_actor = id;
        // What an interruption would remove, as a new thread has it.
        for (int slot = 0; slot < removal_slots; slot++)
            remove_on_interruption(static_cast<removal_slot>(slot), nullptr, nullptr);
        {
            std::unique_lock wait(w.m);
            w.turn_changed.wait(wait, [&] { return r.baton == id || r.ended_by_crash; });
        }
        try {
            if (!r.ended_by_crash)
                function(arg);
        } catch (const run_ended &) {
        }
        std::unique_lock end(w.m);
        a->finished = true;
        if (!r.ended_by_crash && r.baton == id) {
            const int next = next_actor(r, id);
            r.baton = next < 0 ? 0 : next;
        }
        w.turn_changed.notify_all();
    });
    return new thread{a};
}

void join_thread(thread *t) {
    run &r = caller();
    std::unique_lock lock(the_world->m);
    actor &me = *r.actors[this_actor];
    me.joining = t->of;
    while (!t->of->finished)
        pass_baton(r, lock);
    me.joining = nullptr;
    delete t;
}

void sim::join_every_thread(run &r) {
    if (r.actors.empty())
        return;
    std::unique_lock lock(the_world->m);
    the_world->turn_changed.notify_all();
    the_world->turn_changed.wait(lock, [&] {
        for (size_t i = 1; i < r.actors.size(); i++)
            if (!r.actors[i]->finished)
                return false;
        return true;
    });
    r.actors.clear();
    r.baton = 0;
}

// Simulated time stands still: two threads of a run are never judged, and take turns to
// the end.
int64_t thread_cpu_time(thread *) {
    return 0;
}

int64_t cpu_time_grain() {
    return 1;
}

int64_t monotonic_time() {
    return 0;
}

semaphore *new_semaphore(unsigned count) {
    return new semaphore{count};
}

void free_semaphore(semaphore *s) {
    delete s;
}

// Where the run has threads and s holds none, the baton passes on until another posts.
void wait_semaphore(semaphore *s) {
    run &r = caller();
    if (s->count == 0 && !r.actors.empty()) {
        std::unique_lock lock(the_world->m);
        actor &me = *r.actors[this_actor];
        me.waiting = s;
        while (s->count == 0)
            pass_baton(r, lock);
        me.waiting = nullptr;
    }
    s->count--;
}

bool try_wait_semaphore(semaphore *s) {
    if (s->count == 0)
        return false;
    s->count--;
    return true;
}

void post_semaphore(semaphore *s) {
    s->count++;
}

// Reports: each run's lines kept with the run -------------------------------------------

void report_text(const char *format, ...) {
    char line[3 * 4096 + 256];
    va_list args;
    va_start(args, format);
    vsnprintf(line, sizeof line, format, args);
    va_end(args);
    run &r = caller();
    (r.report_holds > 0 ? r.held : r.message) += line;
}

void report(const char *path, const char *reason) {
    report_text("%s: %s\n", path, reason);
}

void report_failure(const char *path, refusal why) {
    if (path && *path)
        report_text("%s: %s\n", path, reason_for(why, errno));
    else
        report_text("%s\n", reason_for(why, errno));
}

void report_errno(const char *path) {
    report_failure(path, refusal::none);
}

void report_error(const char *path, int err) {
    errno = err;
    report_errno(path);
}

void report_failure_after(const char *path, const char *what, refusal why) {
    report_text("%s: %s: %s\n", path, what, reason_for(why, errno));
}

void report_errno_after(const char *path, const char *what) {
    report_failure_after(path, what, refusal::none);
}

void report_error_after(const char *path, const char *what, int err) {
    report_text("%s: %s: %s\n", path, what, reason_for(refusal::none, err));
}

void hold_reports() {
    caller().report_holds++;
}

void release_reports() {
    run &r = caller();
    if (r.report_holds > 0 && --r.report_holds > 0)
        return;
    r.message += r.held;
    r.held.clear();
}

void print_held_reports() {
    run &r = caller();
    r.message += r.held;
    r.held.clear();
}
