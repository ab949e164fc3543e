// The backup: a new file beside the file, filled with its old text, and renamed over the
// backup name only when whole and flushed.
#pragma once

#include "steps.h"

// True when no earlier run left an unfinished rewrite of the file, or of another file at
// its backup name: looked for at the backup name (its mark, or the record beside it), on
// the file itself (its own mark, naming the backup of the name it was run on) and, where
// the file system keeps no marks, in the records beside it. What a finished rewrite left
// (the file exactly the backup converted under the mode its mark names) is cleared, and
// the new backups of the file's runs that never put them in place are removed. Else
// false, reported on the file, with nothing changed. Takes the file's status again, as
// clearing its mark moves its change time.
[[nodiscard]] bool no_unfinished_rewrite(target_file *target, const backup_file &backup);

// True when the backup name still holds no backup of an unfinished rewrite, but this
// run's own record; else false, reported. The look just before the backup's rename.
[[nodiscard]] bool backup_name_still_free(const target_file &target, const backup_file &backup);

// Writes the new backup of target under a private name in its directory: its bytes (holes
// kept), its permission bits and, where the run may, its owner, and the mark of a rewrite
// in progress (mark_backup), then flushes it. Refuses a backup name that leads to the file itself.
// True with backup->file open; false reported, with nothing left of the new file.
[[nodiscard]] bool make_backup(const target_file &target, backup_file *backup);

// Renames the new backup over the backup name, replacing whatever was there unless it is
// marked as the only whole copy of a file being rewritten, and flushes the directory.
// Call with interruptions held. True when done; false reported with the file untouched,
// the new backup removed or its mark cleared.
[[nodiscard]] bool put_backup_in_place(const target_file &target, backup_file *backup);
