// The words nivrel-tree is given, and its usage screen.
#pragma once

#include "tree.h"

// Reads the words after the program's name into *options. False when they are wrong (the
// usage screen is then the answer, with status 1).
[[nodiscard]] bool read_options(int argc, char *argv[], tree_options *options);

// Prints the usage screen to standard error.
void print_tree_usage();
