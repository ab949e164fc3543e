#include "pipeline.h"

#include "gather.h"
#include "kernels/kernels.h"
#include "platform/io.h"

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

// The ring: each slot is one gathering, written whole. Memory stays fixed: slot_count
// slots, whatever the size of the file.
constexpr size_t slot_count = 4;

struct slot {
    size_t len;
    int end; // a gather_end
    int err; // the errno of a read error
    alignas(4096) byte data[gather_room];
};

// Allocated at the first pipelined conversion, and kept.
static slot *ring;
static sem_t free_slots, full_slots;
static std::atomic<bool> writer_stopped;

struct reader_job {
    int in;
    convert_mode mode;
    byte *scratch; // for the modes that move bytes (source_scratch)
};

bool pipeline_pays(int in) {
    if (const char *forced = getenv("NIVREL_TEST_PIPELINE"))
        return forced[0] == '1';
    struct stat st;
    return fstat(in, &st) == 0 && S_ISREG(st.st_mode) && st.st_size >= pipeline_threshold &&
           usable_cpus() >= 2;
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
        s->end = gather_converted(job.in, job.mode, &state, job.scratch, s->data, &s->len, &s->err);
        sem_post(&full_slots);
        if (s->end != GATHER_MORE)
            return nullptr;
    }
}

// Starts the reader with every signal blocked, so that signals reach the calling thread.
// Its stack is small: the reader calls little, and a default stack (often 8 MiB of
// address space) would fail under a tight address-space limit.
static int start_reader(pthread_t *reader, reader_job *job) {
    pthread_attr_t attr;
    if (pthread_attr_init(&attr) != 0)
        return -1;
    pthread_attr_setstacksize(&attr, 256 * 1024);
    sigset_t all, old;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &old);
    const int result = pthread_create(reader, &attr, read_and_convert, job);
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    pthread_attr_destroy(&attr);
    return result;
}

// Allocates the ring once. Returns false when memory is short.
static bool have_ring() {
    if (!ring)
        ring = reinterpret_cast<slot *>(new_transfer_buffer(slot_count * sizeof(slot)));
    return ring;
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
        if (s->end == GATHER_READ_ERROR) {
            *err = s->err;
            return TRANSFER_READ_FAILED;
        }
        if (s->end == GATHER_END)
            return TRANSFER_DONE;
        sem_post(&free_slots);
    }
}

int convert_pipelined(int in, int out, convert_mode mode, int *err) {
    byte *const scratch = source_scratch();
    if (!scratch || !have_ring())
        return TRANSFER_NOT_STARTED;
    sem_init(&free_slots, 0, slot_count);
    sem_init(&full_slots, 0, 0);
    writer_stopped = false;
    reader_job job = {in, mode, scratch};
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
