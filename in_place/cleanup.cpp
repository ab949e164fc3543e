#include "cleanup.h"

#include "platform/interruptions.h"
#include "platform/report.h"

#include <atomic>
#include <cerrno>

// Each thread's own: a process that converts several files at once, one per thread,
// removes each thread's files.
static thread_local std::atomic<const char *> names[removal_slots];
static thread_local std::atomic<const directory *> dirs[removal_slots];

void remove_on_interruption(removal_slot slot, const directory *dir, const char *name) {
    dirs[static_cast<int>(slot)] = dir;
    names[static_cast<int>(slot)] = name;
}

int create_removable_file(removal_slot slot, const directory *dir, char *name, size_t prefix_len,
                          const char *shown_as) {
    hold_interruptions();
    const int fd = create_private_file(dir, name, prefix_len);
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
        if (const char *name = names[slot].load())
            remove_file(dirs[slot].load(), name);
}
