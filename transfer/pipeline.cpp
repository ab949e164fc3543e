#include "pipeline.h"

#include "gather.h"
#include "kernels/kernels.h"
#include "platform/files.h"
#include "platform/threads.h"

#include <cstdlib>
#include <cstring>

// Smaller regular files are converted by one thread: starting a second one and touching
// its buffers for the first time cost more than the overlap wins below about 12 MiB on
// tmpfs and 24 MiB on ext4 (measured, -k, 2026-12).
constexpr int64_t pipeline_threshold = 16 << 20;

// Two threads take turns: each reads and converts a gathering into a buffer of its own,
// passes the turn to read on, then waits for its turn to write that buffer, so one
// converts while the other writes. A gathering is read, converted and written by the same
// processor, and stays in its cache: handing each megabyte from a converting thread to a
// writing one cost a sixth more processor time than one thread (the writer's copy pulled
// it from the other core's cache).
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
    transfer_result result = transfer_result::done;
    int err = 0;
};

bool pipeline_pays(const file_status &in) {
    if (const char *forced = getenv("NIVREL_TEST_PIPELINE"))
        return forced[0] == '1';
    return is_regular(in) && in.size >= pipeline_threshold && usable_cpus() >= 2;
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
        }
        post_semaphore(t->read_turn[other]);
        wait_semaphore(t->write_turn[me]);
        if (!t->writing_over)
            t->writing_over =
                write_gathering(t->out, w->data, part, end, read_err, &t->result, &t->err);
        const bool over = t->writing_over;
        post_semaphore(t->write_turn[other]);
        if (over)
            return;
    }
}

// The started thread's side, given the turns.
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
    thread *second = make_turns(&t) ? start_thread(second_thread, &t) : nullptr;
    if (second) {
        take_turns(&t, 0);
        join_thread(second);
    }
    free_turns(&t);
    if (!second)
        return transfer_result::not_started;
    *err = t.err;
    return t.result;
}
