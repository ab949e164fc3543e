#include "pipeline.h"

#include "gather.h"
#include "kernels/kernels.h"
#include "platform/files.h"
#include "platform/threads.h"

#include <atomic>
#include <cerrno>
#include <cstdlib>

// Smaller regular files are converted by one thread: starting a second one and touching
// the ring's memory for the first time cost more than the overlap wins below about
// 12 MiB on tmpfs and 24 MiB on ext4 (measured, -k, 2026-12).
constexpr int64_t pipeline_threshold = 16 << 20;

// The ring: each slot is one gathering, written whole. Memory stays fixed: slot_count
// slots, whatever the size of the file.
constexpr size_t slot_count = 4;

struct slot {
    size_t len;
    gather_end end;
    int err; // the errno of a read error
    alignas(4096) byte data[gather_room];
};

// Allocated at the first pipelined conversion, and kept.
static slot *ring;
static semaphore *free_slots, *full_slots;
static std::atomic<bool> writer_stopped;

struct reader_job {
    int in;
    convert_mode mode;
    byte *scratch; // for the modes that move bytes (source_scratch)
};

bool pipeline_pays(const file_status &in) {
    if (const char *forced = getenv("NIVREL_TEST_PIPELINE"))
        return forced[0] == '1';
    return is_regular(in) && in.size >= pipeline_threshold && usable_cpus() >= 2;
}

// The reader thread, given a reader_job: fills each free slot in turn with one gathering
// until the source ends, a read fails, or the writer has stopped.
static void *read_and_convert(void *arg) {
    const reader_job job = *static_cast<reader_job *>(arg);
    convert_state state;
    for (size_t n = 0;; n++) {
        wait_semaphore(free_slots);
        if (writer_stopped.load())
            return nullptr;
        slot *s = &ring[n % slot_count];
        s->end = gather_converted(job.in, job.mode, &state, job.scratch, s->data, &s->len, &s->err);
        post_semaphore(full_slots);
        if (s->end != gather_end::more)
            return nullptr;
    }
}

// Allocates the ring once. Returns false when memory is short.
static bool have_ring() {
    if (!ring)
        ring = reinterpret_cast<slot *>(new_transfer_buffer(slot_count * sizeof(slot)));
    return ring;
}

// Writes the slots in order until the reader reports the end or a read error, or a write
// fails.
static transfer_result write_slots(int out, int *err) {
    for (size_t n = 0;; n++) {
        wait_semaphore(full_slots);
        const slot *s = &ring[n % slot_count];
        if (s->len > 0 && write_all(out, s->data, s->len) != 0) {
            *err = errno;
            return transfer_result::write_failed;
        }
        if (s->end == gather_end::read_error) {
            *err = s->err;
            return transfer_result::read_failed;
        }
        if (s->end == gather_end::end)
            return transfer_result::done;
        post_semaphore(free_slots);
    }
}

transfer_result convert_pipelined(int in, int out, convert_mode mode, int *err) {
    byte *const scratch = source_scratch();
    if (!scratch || !have_ring())
        return transfer_result::not_started;
    free_slots = new_semaphore(slot_count);
    full_slots = new_semaphore(0);
    writer_stopped = false;
    reader_job job = {in, mode, scratch};
    thread *reader = free_slots && full_slots ? start_thread(read_and_convert, &job) : nullptr;
    transfer_result result = transfer_result::not_started;
    if (reader) {
        result = write_slots(out, err);
        // The reader may be waiting for a free slot: let it see that writing is over.
        writer_stopped = true;
        post_semaphore(free_slots);
        join_thread(reader);
    }
    free_semaphore(free_slots);
    free_semaphore(full_slots);
    return result;
}
