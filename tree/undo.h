// --undo RUN: every file the run converted put back in place from its store.
#pragma once

// Puts back every file the run whose store is at path converted, written over in place,
// with the same crash safety as a conversion; a file changed since is left as it is and
// listed. Then removes the backups put back, and the store once empty. Returns the exit
// status.
int undo_run(const char *path, bool verbose);
