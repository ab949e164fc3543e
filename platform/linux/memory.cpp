/*
 * Hands out page-aligned buffers, their size rounded up to whole pages: 4097 bytes take 8192.
 */
#include "platform/memory.h"

#include <cstdlib>

constexpr size_t page = 4096;

void *new_page_buffer(size_t n) {
    return aligned_alloc(page, (n + page - 1) / page * page);
}
