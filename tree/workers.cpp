#include "workers.h"

#include "batch.h"
#include "platform/threads.h"
#include "platform/walk.h"
#include "summary.h"
#include "walk.h"

// The files found and not yet taken: a ring of slots, the walk waiting for a free one.
struct file_queue {
    walked_file **slots = nullptr;
    size_t room = 0, head = 0, tail = 0;
    semaphore *free_slots = nullptr, *filled = nullptr, *lock = nullptr;
};

// What each thread works with.
struct worker_context {
    tree_run *run;
    file_queue *queue;
    int jobs;
};

static bool interrupted() {
    return noted_interruption() != 0;
}

// Puts file (null: the end, for one thread) into the queue, waiting for a free slot.
static void put(file_queue *q, walked_file *file) {
    wait_semaphore(q->free_slots);
    wait_semaphore(q->lock);
    q->slots[q->tail] = file;
    q->tail = (q->tail + 1) % q->room;
    post_semaphore(q->lock);
    post_semaphore(q->filled);
}

// Takes a file from the queue into *file (null: the end), waiting for one where wait is
// set. False where none is there now.
static bool take(file_queue *q, bool wait, walked_file **file) {
    if (wait)
        wait_semaphore(q->filled);
    else if (!try_wait_semaphore(q->filled))
        return false;
    wait_semaphore(q->lock);
    *file = q->slots[q->head];
    q->head = (q->head + 1) % q->room;
    post_semaphore(q->lock);
    post_semaphore(q->free_slots);
    return true;
}

// How many files a batch of one of jobs threads takes now: the threads' share of the
// files found so far, so that a small tree is spread over them all, but at least a few
// dozen, whose flushes cost what one file's would, and at most run->batch_files.
static int batch_target(const tree_run &run, int jobs) {
    const uint64_t share = run.tally.files_found / static_cast<uint64_t>(jobs);
    constexpr uint64_t fewest = 32;
    return static_cast<int>(share < fewest                                   ? fewest
                            : share > static_cast<uint64_t>(run.batch_files) ? run.batch_files
                                                                             : share);
}

// Adds file to b, running b first where it does not take it, and running it once it
// holds as many as the jobs threads' batches take now.
static void add_to_batch(batch *b, walked_file *file, int jobs) {
    if (!batch_takes(*b, *file))
        run_batch(b);
    b->files[b->count++].found = file;
    b->bytes += file->size;
    if (b->count >= batch_target(*b->run, jobs))
        run_batch(b);
}

// Runs b where it holds files, and shows the progress.
static void flush_batch(batch *b) {
    if (b->count > 0)
        run_batch(b);
    show_progress(b->run);
}

// A file not begun, an interruption having come.
static void give_up_file(tree_run *run, walked_file *file) {
    count_outcome(run, outcome::given_up, *file);
    free_walked_file(file);
}

// One thread's work: files from the queue into batches, until the end. Once the walk is
// over, a batch is run as soon as no more files wait.
static void *work(void *arg) {
    const worker_context *w = static_cast<worker_context *>(arg);
    batch *b = new_batch(w->run);
    for (;;) {
        walked_file *file;
        if (!take(w->queue, b->count == 0 || !w->run->tally.walk_over, &file)) {
            flush_batch(b);
            continue;
        }
        if (!file)
            break;
        if (interrupted()) {
            give_up_file(w->run, file);
            continue;
        }
        add_to_batch(b, file, w->jobs);
    }
    flush_batch(b);
    free_batch(b);
    return nullptr;
}

// The walk's hand-over to the queue.
static void to_queue(tree_run *, walked_file *file, void *context) {
    put(static_cast<file_queue *>(context), file);
}

// The walk's hand-over to the one thread's own batch.
static void to_batch(tree_run *run, walked_file *file, void *context) {
    batch *b = static_cast<batch *>(context);
    if (interrupted())
        return give_up_file(run, file);
    add_to_batch(b, file, 1);
    show_progress(run);
}

// Converts in the calling thread alone.
static void convert_alone(tree_run *run) {
    batch *b = new_batch(run);
    walk_tops(run, to_batch, b, interrupted);
    flush_batch(b);
    free_batch(b);
}

void convert_tree(tree_run *run, int jobs) {
    thread **threads = jobs > 1 ? new_plain<thread *>(static_cast<size_t>(jobs)) : nullptr;
    file_queue q;
    worker_context context = {run, &q, jobs};
    q.room = static_cast<size_t>(jobs) * static_cast<size_t>(run->batch_files) * 2;
    int started = 0;
    if (threads) {
        q.slots = new_plain<walked_file *>(q.room);
        q.free_slots = new_semaphore(static_cast<unsigned>(q.room));
        q.filled = new_semaphore(0);
        q.lock = new_semaphore(1);
        if (q.free_slots && q.filled && q.lock)
            while (started < jobs && (threads[started] = start_thread(work, &context)))
                started++;
    }
    if (started == 0) {
        convert_alone(run);
    } else {
        walk_tops(run, to_queue, &q, interrupted);
        for (int i = 0; i < started; i++)
            put(&q, nullptr);
        for (int i = 0; i < started; i++)
            join_thread(threads[i]);
    }
    free_semaphore(q.free_slots);
    free_semaphore(q.filled);
    free_semaphore(q.lock);
    free(q.slots);
    free(threads);
}
