// Setting and clearing the marks of a rewrite in progress. The new backup is marked before
// its one flush, naming the file and the mode, so that a run that finds it knows the file
// may be cut and the backup its only whole copy; the file is marked before it is written
// over, naming its backup, so that a run on any other name of it knows too. Both are
// cleared once the file is flushed (or restored), the file's first. Where the file system
// keeps no marks, a record beside the backup name stands in for the backup's.
#pragma once

#include "steps.h"

// Marks the new backup of target, before its flush: by its mark or, where the file system
// keeps none, by a new record beside the backup name, filled and flushed, given the
// file's access, and registered for removal on an interruption. True when done, false
// reported.
[[nodiscard]] bool mark_backup(const target_file &target, backup_file *backup);

// Marks the file, open as out, as being rewritten from backup; where the file system
// keeps no marks, leaves it be. The mark is not flushed: it is there for a run through
// another name of the file after a kill, and a flush of its own would cost every run one
// more wait for the disk, while after a power loss the backup's flushed mark still
// refuses the file's own name and keeps the only whole copy. Fills *now with the file's
// status afterwards. True when done, false reported.
[[nodiscard]] bool mark_file(int out, const target_file &target, const backup_file &backup,
                             file_status *now);

// Clears the file's mark, then the backup's (or removes the record this run made).
void clear_marks(const target_file &target, const backup_file &backup);

// Clears the file's mark, then that of the backup open as backup_fd, or, with record_name
// set, removes the record of that name instead.
void clear_marks_of(const target_file &target, int backup_fd, const char *record_name);

// Removes the record this run made, if it made one, before its new backup is discarded.
// Call with interruptions held.
void discard_record(const target_file &target, backup_file *backup);
