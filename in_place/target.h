// Opening the file converted in place: its directory, the file through it, the lock
// against other runs and the descriptor it is written back through.
#pragma once

#include "steps.h"

// Opens the file's directory, then the file through it, which must be a regular file,
// and locks it against other runs; its status is taken after the lock, and what a write
// takes from it. True when done, false reported.
[[nodiscard]] bool open_target(const char *path, target_file *target);

// open_target for the file base in target->dir, open already, shown as path.
[[nodiscard]] bool open_target_in(const char *base, const char *path, target_file *target);

// Closes the file and its writer, leaving its directory open.
void close_target_files(target_file *target);

// Closes the file, its writer and its directory.
void close_target(const target_file &target);
