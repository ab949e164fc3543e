#include "cleanup.h"

#include "platform/interruptions.h"
#include "platform/report.h"

#include <atomic>
#include <cerrno>

// The files one thread registers: each thread's own, so that threads converting files at
// once never forget each other's.
struct registered_files {
    std::atomic<const char *> names[removal_slots];
    std::atomic<const directory *> dirs[removal_slots];
};

// Those of the first thread to register a file (nivrel's only one), which an interruption
// removes: on Windows it is handled on a thread of the system's, which sees no other
// thread's own storage, so these are the process's; those of any later thread are its own.
static registered_files first;
// An int, not a bool: a byte's compare-and-swap needs libatomic on some targets (riscv64).
static std::atomic<int> first_taken{0};
static thread_local registered_files later;
static thread_local registered_files *own;

void remove_on_interruption(removal_slot slot, const directory *dir, const char *name) {
    if (!own) {
        if (!name)
            return;
        int taken = 0;
        own = first_taken.compare_exchange_strong(taken, 1) ? &first : &later;
    }
    own->dirs[static_cast<int>(slot)] = dir;
    own->names[static_cast<int>(slot)] = name;
}

int create_removable_file(removal_slot slot, const directory *dir, char *name, size_t prefix_len,
                          const char *shown_as) {
    hold_interruptions();
    const int fd = create_private_file(dir, name, prefix_len);
    // Saved now, since release_interruptions may change errno before the report below.
    const int err = errno;
    if (fd >= 0)
        remove_on_interruption(slot, dir, name);
    // Reported once interruptions are let through again: standard error may be a pipe
    // that blocks.
    release_interruptions();
    if (fd < 0)
        report_error(shown_as, err);
    return fd;
}

int create_registered_file(removal_slot slot, const directory &dir, const char *name) {
    hold_interruptions();
    const int fd = create_new_file(dir, name);
    const int err = errno;
    if (fd >= 0)
        remove_on_interruption(slot, &dir, name);
    release_interruptions();
    errno = err;
    return fd;
}

void remove_registered_files() {
    for (int slot = 0; slot < removal_slots; slot++)
        if (const char *name = first.names[slot].load())
            remove_file(first.dirs[slot].load(), name);
}
