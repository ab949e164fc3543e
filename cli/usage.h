// The usage screen.
#pragma once

// The version shown on the usage screen.
extern const char *const nivrel_version;

// Prints the usage screen to standard error.
void print_usage();
