// What earlier runs of the file left in its directory, found by listing it: new backups
// never put in place, and, where the file system keeps no marks, the records of runs
// through the file's other names there.
#pragma once

#include "steps.h"

// Where the file system keeps marks: removes every new backup (a partial_prefix name) in
// the file's directory that is a regular file the runner or the file's owner owns and
// whose mark names this file. Call once no unfinished rewrite of it was found: each is
// then a run's that never began the rewrite, but the one that lost_backup (the identity
// the file's own mark gave its backup, or "") names, whose rename was lost after the
// rewrite began: then nothing is removed, and false is returned, reported. Nothing is
// removed where the directory cannot be listed.
[[nodiscard]] bool remove_orphaned_backups(const target_file &target, const char *lost_backup);

// Where the file system keeps no marks: judges every record in the file's directory, but
// that of the run's own backup name, that names this file (a run through another of its
// names there), as the run's own backup name is judged. True when none holds an
// unfinished rewrite; else false, reported. What cannot be listed or read is passed over.
[[nodiscard]] bool no_unfinished_record_beside(const target_file &target,
                                               const backup_file &backup);
