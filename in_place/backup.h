// The backup: a new file beside the file, filled with its old text, and renamed over the
// backup name only when whole and flushed.
#pragma once

#include "steps.h"

// True when no earlier run left the backup name marked as the only whole copy of a file
// whose rewrite did not finish; else false, reported on the file.
[[nodiscard]] bool no_unfinished_rewrite(const target_file &target, const backup_file &backup);

// Writes the new backup of target under a private name in its directory: its bytes (holes
// kept), its permission bits and, where the run may, its owner, and the mark of a rewrite
// in progress, then flushes it. Refuses a backup name that leads to the file itself.
// True with backup->file open; false reported, with nothing left of the new file.
[[nodiscard]] bool make_backup(const target_file &target, backup_file *backup);

// Renames the new backup over the backup name, replacing whatever was there unless it is
// marked as the only whole copy of a file being rewritten, and flushes the directory.
// Call with interruptions held. True when done; false reported with the file untouched,
// the new backup removed or its mark cleared.
[[nodiscard]] bool put_backup_in_place(const target_file &target, backup_file *backup);
