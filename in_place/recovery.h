// Recovery: what earlier runs left, for this file and at its backup name, looked at once
// and judged by one table of what is on disk and what the run does then: go on; go on
// after removing leftovers that are provably no one's to keep; or refuse, saying where
// the old text is.
#pragma once

#include "steps.h"

// Claims the backup name for the run (claim.h), taking over the claim of a run that is
// gone where the table says so, and judges what earlier runs left. True to go on, with
// the claim held, the new backup made and marked; false reported, with nothing of this
// run's left.
[[nodiscard]] bool claim_and_recover(const target_file &target, backup_file *backup);

// For a run that makes no backup beside the file (a whole tree's, which keeps its backups
// in a store of its own): true when what earlier runs left shows this file cut, its old
// text elsewhere, or cannot be looked at, as the table judges it; then reported with the
// refusal an in-place run gives. What concerns only the backup name (another file's
// rewrite, another user's file there) is not this run's: it makes nothing there. Nothing
// is claimed, cleared or made.
[[nodiscard]] bool refused_by_earlier_runs(const target_file &target, const backup_file &beside);
