// --check: what each file's line ends are, and what a mode would change; nothing changed.
#pragma once

#include "tree.h"

// Walks the tops of run and tells, per file and in total, what its line ends are and,
// where a mode is given, what it would change. Returns the exit status.
int check_trees(tree_run *run);
