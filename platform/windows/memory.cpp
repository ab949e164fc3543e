#include "platform/memory.h"

#include <windows.h>

// Whole pages from the system, zeroed.
void *new_page_buffer(size_t n) {
    return VirtualAlloc(nullptr, n, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE);
}
