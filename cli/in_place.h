// The in-place run: one file converted through a temporary file, with a backup.
#pragma once

// The backup name for path: its last "." and all after it replaced by ".bak", or ".bak"
// appended when it has no ".".
char *backup_name(const char *path);

// Converts the file at path in place under mode, leaving its old contents under the
// backup name. Returns the exit status: 0, or 1 after a reported failure.
int run_in_place(const char *path, int mode);
