// Carrying on a stopped run: what its store holds for a file, judged by the file's
// contents beside its backup there.
#pragma once

#include "batch.h"

// What carry_on found.
enum class carried {
    fresh,   // no backup of the stopped run's: the file is converted as any other
    reuse,   // its backup holds the file's text (the file was put back from it where it was
             // cut): converted with that backup
    done,    // converted by the stopped run: its marks cleared
    changed, // changed since the stopped run converted it: left as it is, said so
    failed   // reported
};

// Judges the file of f beside the backup the stopped run kept for it, if any: the same
// (the rewrite never reached it), converted (it finished), or neither: cut, where its own
// mark names the backup (own_mark), else changed since, where the log names the backup,
// else a backup that never reached the disk whole, which is removed.
carried carry_on(batch_file *f, tree_store *store, convert_mode mode, bool own_mark);

// Reads the backups a stopped run's log names, for carry_on. False reported.
[[nodiscard]] bool read_logged_backups(tree_store *store);

// Frees what read_logged_backups read.
void free_logged_backups(tree_store *store);

// Whether the log read by read_logged_backups names a backup of rel (below the top).
bool is_logged(const tree_store &store, const char *rel);
