// The walk of the trees: each directory depth first, its entries in bytewise order, so
// that every run takes the files in the same order; regular files only.
#pragma once

#include "tree.h"

// Walks each top of run, handing each regular file found to found(run, file, context),
// which takes it over; stops early once stop() says so. Counts what it passes over in
// run's tallies, and reports what it cannot read.
void walk_tops(tree_run *run, void (*found)(tree_run *, walked_file *, void *), void *context,
               bool (*stop)());

// Sets up each PATH of run as a top: a directory, or a file alone in its directory. False
// reported when one cannot be opened.
[[nodiscard]] bool open_tops(tree_run *run);

// Makes the directory of the walk for dir, below parent (null at a top).
walked_dir *new_walked_dir(directory *dir, const char *rel, const char *shown, walked_dir *parent,
                           tree_top *top);
