// The in-place run: one file converted through a temporary file, with a backup.
#pragma once

#include "kernels/modes.h"

// The backup name for path: the last "." of its last component (unless that is the
// component's first character) and all after it replaced by ".bak", or ".bak" appended.
char *backup_name(const char *path);

// Converts the file at path in place under mode, leaving its old contents under the
// backup name. Returns the exit status: 0, or 1 after a reported failure.
int run_in_place(const char *path, convert_mode mode);
