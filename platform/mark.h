// The mark a backup carries while the file it was made from is being rewritten: set with
// the file's identity before the backup is flushed, cleared once the file is flushed. A
// run that finds it knows the file may be cut, and its backup the only whole copy.
#pragma once

#include "directory.h"
#include "status.h"

// Marks fd as the backup of the file with status of and lasting identity lasting: the
// extended attribute user.nivrel.rewriting on POSIX, the alternate data stream
// nivrel.rewriting on Windows. Returns 0 when marked or when the file system takes no
// such mark (no user extended attributes; on Windows no named streams: FAT, exFAT), -1
// with errno set.
[[nodiscard]] int set_rewrite_mark(int fd, const file_status &of, const lasting_identity &lasting);

// Clears the mark of fd, if it has one.
void clear_rewrite_mark(int fd);

// What find_rewrite_mark found.
enum class rewrite_mark { none, this_file, other_file };

// Looks at the regular file name in dir (never following a link, never waiting on one
// that is not a regular file) for a mark, and says whose it is: this file's when it names
// the file with status of, or, after a remount gave its volume another number, the file
// with lasting identity lasting (same_lasting_file).
[[nodiscard]] rewrite_mark find_rewrite_mark(const directory &dir, const char *name,
                                             const file_status &of,
                                             const lasting_identity &lasting);
