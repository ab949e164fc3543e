// The files a signal removes before it ends the run: those this run created and has not
// yet put to use.
#pragma once

#include <cstddef>

enum removal_slot { REMOVE_TEMP, REMOVE_PARTIAL_BACKUP, REMOVAL_SLOTS };

// Registers name (relative to dir, AT_FDCWD for a full path) for removal, or with
// nullptr forgets what slot held. Called with signals held, so that a file is never
// created unregistered nor removed after it was put to use.
void remove_on_signal(removal_slot slot, int dir, const char *name);

// Creates the private file name in dir (create_private_file) and registers it in slot,
// with signals held between the two. Returns the descriptor, or -1 with errno set.
int create_removable_file(removal_slot slot, int dir, char *name, size_t prefix_len);

// Removes every registered file; async-signal-safe, for on_terminating_signal.
void remove_registered_files();
