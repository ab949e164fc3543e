#include "pipeline.h"

#include "kernels.h"
#include "platform/platform.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <pthread.h>
#include <semaphore.h>
#include <sys/stat.h>

// Smaller regular files are converted by one thread: starting a second one and touching
// the ring's memory for the first time cost more than the overlap wins below about
// 12 MiB on tmpfs and 24 MiB on ext4 (measured, -k, 2026-12).
constexpr off_t pipeline_threshold = 16 << 20;

// The ring: each slot gathers converted blocks until it holds slot_size bytes, then is
// written whole (larger writes cost less on disk file systems). Memory stays fixed:
// slot_count slots, whatever the size of the file.
constexpr size_t slot_count = 4;
constexpr size_t slot_size = 1024 * 1024;

enum slot_end { SLOT_MORE, SLOT_END, SLOT_READ_ERROR };

struct slot {
    size_t len;
    int end; // a slot_end
    int err; // the errno of a read error
    byte data[slot_size + converted_room(convert_block_size)];
};

static slot ring[slot_count];
static byte source_block[convert_block_size]; // the reader's, for modes that move bytes
static sem_t free_slots, full_slots;
static std::atomic<bool> writer_stopped;

struct reader_job {
    int in, mode;
};

bool pipeline_pays(int in) {
    if (const char *forced = getenv("NIVREL_TEST_PIPELINE"))
        return forced[0] == '1';
    struct stat st;
    return fstat(in, &st) == 0 && S_ISREG(st.st_mode) && st.st_size >= pipeline_threshold &&
           usable_cpus() >= 2;
}

// Fills s with converted blocks until it is full, the source ends or fails, or the source
// had less to give than a block (a pipe that is waiting: what came goes on at once).
static void fill_slot(const reader_job &job, convert_state *state, slot *s) {
    const bool in_place = mode_keeps_positions(job.mode);
    s->len = 0;
    s->end = SLOT_MORE;
    for (;;) {
        byte *block = in_place ? s->data + s->len : source_block;
        const ssize_t got = read_some(job.in, block, convert_block_size);
        if (got < 0) {
            s->end = SLOT_READ_ERROR;
            s->err = errno;
            return;
        }
        if (got == 0) {
            s->end = SLOT_END;
            return;
        }
        s->len += convert_block(job.mode, state, block, got, s->data + s->len);
        if (s->len >= slot_size || got < static_cast<ssize_t>(convert_block_size))
            return;
    }
}

static void wait_for(sem_t *sem) {
    while (sem_wait(sem) != 0 && errno == EINTR) {
    }
}

static void *read_and_convert(void *arg) {
    const reader_job job = *static_cast<reader_job *>(arg);
    convert_state state;
    for (size_t n = 0;; n++) {
        wait_for(&free_slots);
        if (writer_stopped.load())
            return nullptr;
        slot *s = &ring[n % slot_count];
        fill_slot(job, &state, s);
        sem_post(&full_slots);
        if (s->end != SLOT_MORE)
            return nullptr;
    }
}

// Starts the reader with every signal blocked, so that signals reach the calling thread.
static int start_reader(pthread_t *reader, reader_job *job) {
    sigset_t all, old;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &old);
    const int result = pthread_create(reader, nullptr, read_and_convert, job);
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    return result;
}

// Writes the slots in order until the reader reports the end or a read error, or a write
// fails. Returns a transfer_result.
static int write_slots(int out, int *err) {
    for (size_t n = 0;; n++) {
        wait_for(&full_slots);
        const slot *s = &ring[n % slot_count];
        if (s->len > 0 && write_all(out, s->data, s->len) != 0) {
            *err = errno;
            return TRANSFER_WRITE_FAILED;
        }
        if (s->end == SLOT_READ_ERROR) {
            *err = s->err;
            return TRANSFER_READ_FAILED;
        }
        if (s->end == SLOT_END)
            return TRANSFER_DONE;
        sem_post(&free_slots);
    }
}

int convert_pipelined(int in, int out, int mode, int *err) {
    sem_init(&free_slots, 0, slot_count);
    sem_init(&full_slots, 0, 0);
    writer_stopped = false;
    reader_job job = {in, mode};
    pthread_t reader;
    int result = TRANSFER_NOT_STARTED;
    if (start_reader(&reader, &job) == 0) {
        result = write_slots(out, err);
        // The reader may be waiting for a free slot: let it see that writing is over.
        writer_stopped = true;
        sem_post(&free_slots);
        pthread_join(reader, nullptr);
    }
    sem_destroy(&free_slots);
    sem_destroy(&full_slots);
    return result;
}
