// The text of a rewrite mark kept with a file, where its file system keeps such texts:
// on POSIX the extended attribute user.nivrel.rewriting. What the text says, and the
// record that stands in for it where the file system keeps none, are the in-place run's.
#pragma once

#include <cstddef>

// Room for a mark's text and its terminating NUL.
constexpr size_t mark_room = 2048;

// Sets the mark of fd, open on a regular file, to text. Returns 0, or -1 with errno set:
// ENOTSUP where the file system keeps no marks (or none that this user may set).
[[nodiscard]] int set_mark(int fd, const char *text);

// How read_mark ended.
enum class mark_read {
    found,       // text holds the mark
    none,        // the file has none
    unsupported, // its file system keeps no marks
    failed       // errno says why
};

// Reads the mark of fd into text (mark_room bytes, NUL-terminated). A mark too long to be
// one of this program's is read as an empty text.
[[nodiscard]] mark_read read_mark(int fd, char *text);

// Removes the mark of fd, if it has one.
void remove_mark(int fd);
