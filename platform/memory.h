// Memory for transfers.
#pragma once

#include <cstddef>

// n bytes starting on a page, never freed, or null when memory is short. The kernel
// copies into a buffer that does not start on one, as most of what malloc gives does,
// measurably slower (doc/performance.md).
void *new_page_buffer(size_t n);
