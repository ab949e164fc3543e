// What a user sees of a run: on a terminal a progress line, at the end a summary.
#pragma once

#include "tree.h"

// Shows the progress line again (on a terminal only): files and bytes done of those found,
// the rate, and the time left once the walk has found them all.
void show_progress(tree_run *run);

// Clears the progress line, before the summary.
void clear_progress(const tree_run &run);

// Prints the summary of a run that converted (or was ended by an interruption): what was
// converted, unchanged, skipped and why, what failed, where the backups are and how to undo.
// Returns the exit status: 0 when every file was converted, unchanged or skipped as
// listed, else 1.
int print_summary(const tree_run &run);
