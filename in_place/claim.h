// The run's claim on its backup name: a private file it creates exclusively beside the
// backup name and holds locked for as long as it runs: the new backup, where marks are
// kept on files; the record under its private name, where they are kept in records (the
// new backup is then made under the claim). One run at a time holds a backup name's
// claim, and only a run that holds it puts a backup or a record there, so two runs on
// files that share a backup name never replace each other's; a claim file whose lock is
// free was left by a run that is gone.
#pragma once

#include "steps.h"

const name_beside &claim_name(const backup_file &backup);

// How make_claim ended.
enum class claim_end {
    claimed, // the claim file is open in backup and locked, still at its name
    taken,   // a file is at the claim's name already
    busy,    // another run took the file just made, as a gone run's
    failed   // errno says why
};

// Creates backup's claim file, registered for removal on an interruption, and locks it.
[[nodiscard]] claim_end make_claim(const target_file &target, backup_file *backup);

// Where marks are kept in records, creates the new backup under the claim, registered
// for removal on an interruption; where they are kept on files the claim is the new
// backup. True when done, false reported (EEXIST: a file is there).
[[nodiscard]] bool make_new_backup(const target_file &target, backup_file *backup);

// Removes what the run made under its claim, and the claim last: the new backup, then
// the record under its private name. Call with interruptions held.
void give_up_claim(const target_file &target, backup_file *backup);
