// The new backup: filled with the file's old text and its access, then put in place over
// the backup name.
#pragma once

#include "steps.h"

// Fills the new backup with the file's bytes (holes kept) and gives it the file's access:
// its permission bits, its owner and group where the run may give them, its ACL and user
// attributes; owner-only where the name given is a link, whose target's directory may
// keep others out. True when done, false reported.
[[nodiscard]] bool fill_backup(const target_file &target, const backup_file &backup);

// Puts the new backup in place: renames it over the backup name, replacing whatever is
// there, which the run's claim keeps from being another run's backup in progress, and
// which recovery judged. Call with interruptions held. True when done; false reported,
// with the new backup and the claim removed.
[[nodiscard]] bool put_backup_in_place(const target_file &target, backup_file *backup);
