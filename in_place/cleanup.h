// The files a signal removes before it ends the run: those this run created and has not
// yet put to use.
#pragma once

enum removal_slot { REMOVE_TEMP, REMOVE_PARTIAL_BACKUP, REMOVAL_SLOTS };

// Registers name (relative to dir, AT_FDCWD for a full path) for removal, or with
// nullptr forgets what slot held. Called with signals held, so that a file is never
// created unregistered nor removed after it was put to use.
void remove_on_signal(removal_slot slot, int dir, const char *name);

// Removes every registered file; async-signal-safe, for on_terminating_signal.
void remove_registered_files();
