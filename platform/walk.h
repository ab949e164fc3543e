// What a program that converts a whole tree asks of the platform beyond what converting one
// file does: directories opened through their parent's handle and listed, made and removed;
// a whole file system flushed at once; files in memory; the room for descriptors; whether
// standard error is a terminal; interruptions noted for the program to end by, once its
// threads have ended what they were doing.
#pragma once

#include "directory.h"
#include "status.h"

#include <cstddef>
#include <cstdint>

// Opens the directory path itself, following links on the way and at its end as
// open_directory_of follows those on the way. Fills *st. Returns the handle, or null
// with errno set (ENOTDIR where it is no directory) or the refusal in *why.
[[nodiscard]] directory *open_directory(const char *path, file_status *st, refusal *why);

// Opens the directory name in dir, never following a link there (a link, or anything else
// that is not a directory, is ENOTDIR). Fills *st. Returns the handle, or null with errno
// set.
[[nodiscard]] directory *open_subdirectory(const directory &dir, const char *name, file_status *st);

// The names in dir but "." and "..", in no order, into *names, an array of *count names,
// all in new storage that free_listing frees. Returns 0, or -1 with errno set.
[[nodiscard]] int list_directory(const directory &dir, char ***names, size_t *count);
void free_listing(char **names, size_t count);

// Makes the directory name in dir, its owner's alone (mode 0700), when no entry has that
// name. Returns 0, or -1 with errno set (EEXIST when the name is taken).
[[nodiscard]] int make_directory(const directory &dir, const char *name);

// Removes the empty directory name from dir. Returns 0, or -1 with errno set.
int remove_directory(const directory &dir, const char *name);

// Whether flush_file_system can be done here: not on Windows, which flushes a file at a
// time.
bool can_flush_file_system();

// Flushes everything written to the file system dir is on, and its names, to the disk
// (syncfs). Returns 0, or -1 with errno set (ENOTSUP where can_flush_file_system says no).
[[nodiscard]] int flush_file_system(const directory &dir);

// path made absolute, links resolved, in new storage; null with errno set.
[[nodiscard]] char *absolute_path(const char *path);

// A new file in memory, for reading and writing, gone once closed. Returns its
// descriptor, or -1 with errno set.
[[nodiscard]] int create_memory_file();

// Raises the number of descriptors the process may have open as far as it may, and
// returns that number.
int raise_open_file_limit();

// True when standard error is a terminal, where a line that is rewritten in place can be
// shown.
bool standard_error_is_terminal();

// Notes every interruption that would end the process (as clean_up_on_interruption
// names them; one the caller chose to ignore stays ignored) instead of ending it:
// noted_interruption then says which came. Threads started later block them (start_thread),
// so they reach the thread that called this, whose calls go on as if none came.
void note_interruptions();

// The interruption noted, or 0 while none came.
int noted_interruption();

// Ends the process by the interruption noted (its number, as noted_interruption gave it),
// as it would have ended without note_interruptions: by the signal, or on Windows with
// the status of Ctrl-C.
[[noreturn]] void end_by_interruption(int which);
