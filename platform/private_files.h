// What each platform gives the code of private files that all platforms share
// (private_files.cpp). For platform/ alone.
#pragma once

#include "directory.h"

#include <cstdint>

// A number no one can guess: from the system's random source, else from the clock and
// the process, which at least differ from run to run.
uint64_t unguessable_number();

// True when something (a file, a directory, a link) is at name in dir (the full path, with
// dir null), or, on Windows, the system cannot say that nothing is.
bool name_taken(const directory *dir, const char *name);

// Creates the file name in dir (the full path, with dir null) as create_new_file does.
// Returns the descriptor, open for reading and writing, or -1 with errno set (EEXIST when
// the name is taken).
[[nodiscard]] int create_exclusive(const directory *dir, const char *name);
