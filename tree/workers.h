// Converting with -j N: the walk hands each file to a queue, and N threads take files
// from it into batches of their own.
#pragma once

#include "tree.h"

// Walks the tops of run and converts every file found, in jobs threads (in the calling
// thread alone where jobs is 1, or no thread can be had). Returns once every file found
// is done with; stops taking files once an interruption came.
void convert_tree(tree_run *run, int jobs);
