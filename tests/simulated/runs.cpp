#include "runs.h"

#include "cli/scan_option.h"
#include "in_place/cleanup.h"
#include "platform/start.h"
#include "transfer/convert.h"

#include <thread>

#ifdef __SANITIZE_ADDRESS__
#include <sanitizer/lsan_interface.h>
#endif

namespace sim {

extern thread_local run *this_run;

} // namespace sim

// nivrel-tree's program_main, built here under another name.
int tree_program_main(int argc, char *argv[]);

namespace sim {

// The process-wide state of the program, as a new process has it: the option scanner's
// place, the verbosity, the names an interruption would remove.
static void reset_program_state() {
    next_arg = 1;
    char_pos = 1;
    verbosity = 0;
    for (int slot = 0; slot < removal_slots; slot++)
        remove_on_interruption(static_cast<removal_slot>(slot), nullptr, nullptr);
}

// program_main on r's arguments, until it returns or a crash ends it. A run ended where
// it stood leaves what it allocated: not a leak of the program's.
static void call_program(run &r) {
    std::vector<std::string> words = r.argv;
    std::vector<char *> argv;
    for (std::string &w : words)
        argv.push_back(w.data());
    argv.push_back(nullptr);
    reset_program_state();
#ifdef __SANITIZE_ADDRESS__
    __lsan_disable();
#endif
    try {
        r.status = words[0] == "nivrel-tree"
                       ? tree_program_main(static_cast<int>(words.size()), argv.data())
                       : program_main(static_cast<int>(words.size()), argv.data());
    } catch (const run_ended &) {
        r.status = -1;
    }
#ifdef __SANITIZE_ADDRESS__
    __lsan_enable();
#endif
    join_every_thread(r);
    // The process ends: its descriptors close.
    r.fds.clear();
}

static outcome outcome_of(const run &r) {
    outcome o;
    o.status = r.ended_by_crash ? -1 : r.status;
    o.message = r.message;
    o.calls = r.calls;
    o.locked_ino = r.locked_ino;
    o.locked_point = r.locked_point;
    o.text_when_locked = r.text_when_locked;
    o.changed_point = r.changed_point;
    o.faulted = r.faulted;
    o.trace = r.trace;
    return o;
}

static void start(run &r, int id, const std::vector<std::string> &argv, uint32_t uid,
                  uint64_t seed) {
    r.id = id;
    r.uid = r.gid = uid;
    r.argv = argv;
    r.random_state = seed;
}

outcome run_one(world &w, const std::vector<std::string> &argv, uint32_t uid, const plan &p,
                uint64_t seed) {
    run r;
    start(r, 0, argv, uid, seed);
    r.crash_kind = p.kind;
    r.crash_at = p.at;
    r.full_from = p.full_from;
    r.read_error_at = p.read_error_at;
    r.tracing = p.trace;
    w.runs = {&r};
    w.scheduled = false;
    this_run = &r;
    call_program(r);
    this_run = nullptr;
    w.runs.clear();
    return outcome_of(r);
}

// Sets w up for schedule s, its points not yet counted.
static void set_schedule(world &w, const schedule &s) {
    w.switch_at = s.switch_at;
    w.crash_point = s.crash_point;
    w.crash_kind = s.kind;
    w.crash_run = s.crash_run;
    w.points = 0;
    w.point_owner.clear();
    w.other_alive_at.clear();
}

outcome run_threads(world &w, const std::vector<std::string> &argv, uint32_t uid, const schedule &s,
                    std::vector<bool> *other_alive) {
    w.threads_scheduled = true;
    set_schedule(w, s);
    const outcome o = run_one(w, argv, uid, plan{}, 0x1000);
    *other_alive = w.other_alive_at;
    w.threads_scheduled = false;
    return o;
}

// Two threads kept for the runs of every schedule: starting two for each costs more than
// the runs themselves.
struct workers {
    std::mutex m;
    std::condition_variable changed;
    std::function<void()> job[2];
    bool done[2] = {true, true};
    std::thread threads[2];

    workers() {
        for (int i = 0; i < 2; i++)
            threads[i] = std::thread([this, i] {
                for (;;) {
                    std::unique_lock lock(m);
                    changed.wait(lock, [&] { return !done[i]; });
                    std::function<void()> f = std::move(job[i]);
                    lock.unlock();
                    if (!f)
                        return;
                    f();
                    lock.lock();
                    done[i] = true;
                    changed.notify_all();
                }
            });
    }
    ~workers() {
        run_both(nullptr, nullptr);
        for (std::thread &t : threads)
            t.join();
    }
    // Runs a and b, one on each thread, until both return (null: the threads end).
    void run_both(std::function<void()> a, std::function<void()> b) {
        std::unique_lock lock(m);
        const bool ending = !a;
        job[0] = std::move(a);
        job[1] = std::move(b);
        done[0] = done[1] = false;
        changed.notify_all();
        if (!ending)
            changed.wait(lock, [&] { return done[0] && done[1]; });
    }
};

std::array<outcome, 2> run_two(world &w, const std::vector<std::string> &a,
                               const std::vector<std::string> &b, uint32_t uid, const schedule &s,
                               const std::function<void(int, const outcome &)> &on_end,
                               std::vector<bool> *other_alive) {
    run runs[2];
    start(runs[0], 0, a, uid, 0x1000);
    start(runs[1], 1, b, uid, 0x2000);
    w.runs = {&runs[0], &runs[1]};
    w.scheduled = true;
    set_schedule(w, s);
    other_alive->clear();
    auto body = [&](run &r) {
        this_run = &r;
        std::unique_lock lock(w.m);
        w.turn_changed.wait(lock, [&] { return w.turn == r.id; });
        lock.unlock();
        if (!r.ended_by_crash)
            call_program(r);
        lock.lock();
        // A run killed alone ends too, as far as the other sees: what it did is done.
        if ((!r.ended_by_crash || s.kind == crash::kill) && on_end)
            on_end(r.id, outcome_of(r));
        r.finished = true;
        run &o = runs[1 - r.id];
        w.turn = o.finished ? -1 : o.id;
        w.turn_changed.notify_all();
    };
    {
        std::unique_lock lock(w.m);
        w.turn = s.first;
    }
    static workers pair;
    pair.run_both([&] { body(runs[0]); }, [&] { body(runs[1]); });
    for (size_t p = 0; p < w.point_owner.size(); p++)
        other_alive->push_back(p < w.other_alive_at.size() && w.other_alive_at[p]);
    w.scheduled = false;
    w.runs.clear();
    return {outcome_of(runs[0]), outcome_of(runs[1])};
}

} // namespace sim
