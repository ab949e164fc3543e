/*
 * A failed allocation is not remembered, so the next call tries again.
 */
#include "copy_buffer.h"

#include <cstdlib>

char *copy_buffer(char *fallback, size_t *room) {
    static char *big;
    if (!big)
        big = static_cast<char *>(malloc(1 << 20));
    *room = big ? 1 << 20 : copy_fallback_room;
    return big ? big : fallback;
}
