#include "pipeline.h"

#include "gather.h"
#include "kernels/kernels.h"
#include "platform/files.h"
#include "platform/threads.h"

#include <cstdlib>
#include <cstring>

// Smaller regular files are converted by one thread: below it, starting a second one and
// touching its buffers for the first time cost more than the overlap wins
// (doc/performance.md).
constexpr int64_t pipeline_threshold = 16 << 20;

// Two threads take turns: each reads and converts a gathering into a buffer of its own,
// passes the turn to read on, then waits for its turn to write that buffer, so one
// converts while the other writes. A gathering is read, converted and written by the same
// processor, and stays in its cache: handed from a converting thread to a writing one,
// each megabyte was pulled by the writer's copy from the other core's cache.
struct worker {
    alignas(4096) byte data[gather_room];
    alignas(4096) byte scratch[read_size]; // for the modes that widen
};

// Allocated at a thread's first pipelined conversion, and kept.
static thread_local worker *workers;

// What the two threads share. The turn semaphores order every access: the reading fields
// are touched only by the thread holding the turn to read, the rest only by the one
// holding the turn to write.
struct turns {
    int in, out;
    convert_mode mode;
    worker *pair; // the calling thread's workers, one for each thread
    semaphore *read_turn[2], *write_turn[2];
    convert_state state;        // carried from one gathering to the next
    line_ends *ends = nullptr;  // likewise, where counted
    gather_progress progress;   // likewise
    const byte *left = nullptr; // what the last gathering left for the next, left_len bytes
    size_t left_len = 0;
    bool reading_over = false; // the source ended or a read failed
    bool writing_over = false; // the run's result is known
    bool alone = false;        // the calling thread goes on alone, the other's help not paying
    bool judged = false;       // whether two threads pay has been decided
    thread *second = nullptr;  // the other thread, for its processor time
    int64_t cpu_start = 0;     // the two threads' processor time, and the clock, at the start
    int64_t wall_start = 0;
    int forced_judgements = 0; // under NIVREL_TEST_PIPELINE=2, the calling thread's gatherings
    transfer_result result = transfer_result::done;
    int err = 0;
};

// What NIVREL_TEST_PIPELINE asks for: its first letter, or 0 where it is not set.
static char forced_pipeline() {
    const char *forced = getenv("NIVREL_TEST_PIPELINE");
    return forced ? forced[0] : 0;
}

bool pipeline_pays(const file_status &in) {
    if (const char forced = forced_pipeline())
        return forced == '1' || forced == '2';
    return is_regular(in) && in.size >= pipeline_threshold && usable_cpus() >= 2;
}

two_threads judge_two_threads(uint64_t written, int64_t cpu, int64_t wall, int64_t grain) {
    if (written < judged_after || wall < grain_multiple * grain)
        return two_threads::too_soon;
    return cpu * 100 >= wall * paying_cpu_percent ? two_threads::pay : two_threads::do_not_pay;
}

// The processor time of both threads so far.
static int64_t both_cpu_times(const turns *t) {
    return thread_cpu_time(nullptr) + thread_cpu_time(t->second);
}

// Called by the calling thread with the turn to read, after a gathering that left more to
// read: once enough has run to tell, decides whether the two threads go on. Under
// NIVREL_TEST_PIPELINE=2 the calling thread goes on alone after its second gathering, the
// other thread's first still to be written, as it is when the clocks decide.
static void judge_turns(turns *t) {
    two_threads verdict;
    if (forced_pipeline() == '2')
        verdict = ++t->forced_judgements < 2 ? two_threads::too_soon : two_threads::do_not_pay;
    else
        verdict = judge_two_threads(t->progress.written, both_cpu_times(t) - t->cpu_start,
                                    monotonic_time() - t->wall_start, cpu_time_grain());
    if (verdict == two_threads::too_soon)
        return;
    t->judged = true;
    t->alone = verdict == two_threads::do_not_pay;
}

// One of the two threads, the one numbered me (0 or 1): gathers and writes in turn with
// the other until the run's result is known.
static void take_turns(turns *t, int me) {
    worker *const w = &t->pair[me];
    const int other = 1 - me;
    for (;;) {
        size_t part = 0;
        gather_end end = gather_end::full;
        int read_err = 0;
        wait_semaphore(t->read_turn[me]);
        // Once the calling thread goes on alone, the other leaves at its next turn to read,
        // all it gathered written, and nothing waits for it.
        if (me == 1 && t->alone)
            return;
        if (!t->reading_over) {
            // The other thread writes only what comes before what it left, and gathers
            // again only once it has the turn back.
            size_t len = t->left_len;
            if (len > 0)
                memcpy(w->data, t->left, len);
            end = gather_converted(t->in, t->mode, &t->state, w->scratch, w->data,
                                   t->progress.limit, &len, &read_err, t->ends);
            part = writable_part(&t->progress, len, end);
            t->left = w->data + part;
            t->left_len = len - part;
            t->reading_over = end == gather_end::end || end == gather_end::read_error;
            if (me == 0 && !t->judged && !t->reading_over)
                judge_turns(t);
        }
        const bool leaving = me == 0 && t->alone;
        post_semaphore(t->read_turn[other]);
        wait_semaphore(t->write_turn[me]);
        if (!t->writing_over)
            t->writing_over =
                write_gathering(t->out, w->data, part, end, read_err, &t->result, &t->err);
        const bool over = t->writing_over || leaving;
        post_semaphore(t->write_turn[other]);
        if (over)
            return;
    }
}

static void *second_thread(void *arg) {
    take_turns(static_cast<turns *>(arg), 1);
    return nullptr;
}

// Allocates the workers once. Returns false when memory is short.
static bool have_workers() {
    if (!workers)
        workers = reinterpret_cast<worker *>(new_transfer_buffer(2 * sizeof(worker)));
    return workers;
}

// Makes the four turn semaphores, thread 0 holding both turns. False when one could not
// be had (those made are freed by free_turns).
static bool make_turns(turns *t) {
    for (int i = 0; i < 2; i++) {
        t->read_turn[i] = new_semaphore(i == 0);
        t->write_turn[i] = new_semaphore(i == 0);
    }
    for (int i = 0; i < 2; i++)
        if (!t->read_turn[i] || !t->write_turn[i])
            return false;
    return true;
}

static void free_turns(turns *t) {
    for (int i = 0; i < 2; i++) {
        free_semaphore(t->read_turn[i]);
        free_semaphore(t->write_turn[i]);
    }
}

transfer_result convert_pipelined(int in, int out, convert_mode mode,
                                  const gather_progress &progress, int *err, line_ends *ends) {
    if (!have_workers())
        return transfer_result::not_started;
    turns t;
    t.in = in;
    t.out = out;
    t.mode = mode;
    t.pair = workers;
    t.progress = progress;
    t.ends = ends;
    t.judged = forced_pipeline() == '1';
    t.cpu_start = thread_cpu_time(nullptr);
    t.wall_start = monotonic_time();
    t.second = make_turns(&t) ? start_thread(second_thread, &t) : nullptr;
    transfer_result result = transfer_result::not_started;
    if (t.second) {
        take_turns(&t, 0);
        result = t.result;
        *err = t.err;
        if (!t.writing_over) {
            // Alone, from what the last gathering left past its last whole chunk, while
            // the other thread leaves when it can.
            worker *const w = &workers[0];
            memmove(w->data, t.left, t.left_len);
            result = convert_alone(in, out, mode, &t.state, &t.progress, w->data, t.left_len,
                                   w->scratch, err, t.ends);
        }
        join_thread(t.second);
    }
    free_turns(&t);
    return result;
}
