#include "cleanup.h"

#include "platform/files.h"
#include "platform/signals.h"

#include <atomic>
#include <cerrno>
#include <unistd.h>

static std::atomic<const char *> names[REMOVAL_SLOTS];
static std::atomic<int> dirs[REMOVAL_SLOTS];

void remove_on_signal(removal_slot slot, int dir, const char *name) {
    dirs[slot] = dir;
    names[slot] = name;
}

int create_removable_file(removal_slot slot, int dir, char *name, size_t prefix_len) {
    hold_signals();
    const int fd = create_private_file(dir, name, prefix_len);
    const int err = errno;
    if (fd >= 0)
        remove_on_signal(slot, dir, name);
    release_signals();
    errno = err;
    return fd;
}

void remove_registered_files() {
    for (int slot = 0; slot < REMOVAL_SLOTS; slot++)
        if (const char *name = names[slot].load())
            unlinkat(dirs[slot].load(), name, 0);
}
