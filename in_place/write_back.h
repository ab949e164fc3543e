// Writing the converted text back over the file, and restoring it from the backup when
// that fails.
#pragma once

#include "steps.h"

// Overwrites the file with the text of temp, unless another program changed it since it
// was read (looked at before and after the file is marked, naming its backup) or the disk
// lacks the room, cuts it to its new length unless another program wrote to it meanwhile,
// flushes it and gives it back what the writes took (its privileges); restores the file
// from the backup when writing fails after it began, or when the file could not be
// opened. Takes over target's writer. Clears the file's mark and the backup's unless the
// file is left damaged or written by another program too. Call with interruptions held.
// True when done, false reported.
[[nodiscard]] bool write_back(target_file *target, const open_file &temp,
                              const backup_file &backup);
