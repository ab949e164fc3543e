#include "cleanup.h"

#include <atomic>
#include <unistd.h>

static std::atomic<const char *> names[REMOVAL_SLOTS];
static std::atomic<int> dirs[REMOVAL_SLOTS];

void remove_on_signal(removal_slot slot, int dir, const char *name) {
    dirs[slot] = dir;
    names[slot] = name;
}

void remove_registered_files() {
    for (int slot = 0; slot < REMOVAL_SLOTS; slot++)
        if (const char *name = names[slot].load())
            unlinkat(dirs[slot].load(), name, 0);
}
