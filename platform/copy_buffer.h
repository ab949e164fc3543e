// The buffer of the copies that go through memory, the same on every platform. For
// platform/ alone.
#pragma once

#include <cstddef>

// The room of the buffer a caller keeps on its stack for when memory is short.
constexpr size_t copy_fallback_room = 64 * 1024;

// The buffer of the copies between files: a megabyte, since on a disk file system larger
// writes cost less per byte, allocated at the first call and kept; fallback
// (copy_fallback_room bytes) when memory is short. Sets *room to its size.
char *copy_buffer(char *fallback, size_t *room);
