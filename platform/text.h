// Strings in new storage.
#pragma once

#include <cstddef>

// The first n bytes of head followed by tail, in new storage that lives as long as the
// process needs it (the caller frees it, or not). Ends the process with status 1 and one
// line when memory runs out: it is called only before any file is created.
char *joined(const char *head, size_t n, const char *tail);

// A copy of s, as joined makes it.
char *copy_of(const char *s);
