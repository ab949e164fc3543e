// Holding interruptions, the same on every platform over its own blocking: holds nest, so
// that a step that holds them can be called where they are held already.
#include "interruptions.h"

#include "steps.h"

// How many holds the calling thread has in force: each thread holds for itself.
static thread_local int holds;

void hold_interruptions() {
    if (holds++ == 0)
        block_interruptions();
}

void release_interruptions() {
    if (holds > 0 && --holds == 0)
        unblock_interruptions();
}
