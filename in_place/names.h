// The names the in-place run uses beside the file: the backup name and the private names
// that go with it.
#pragma once

#include "steps.h"

// The name beside path's last component called name, as the user knows it, and in the
// directory: in new storage that free_name frees.
name_beside name_beside_path(const char *path, const char *name);

// Frees what name_beside_path made.
void free_name(name_beside *name);

// The backup name of path and its private names: the new backup's, ".nivrel." and the
// backup name's hash, so that every run using that backup name, and only those but by
// chance, finds it under one short name; the record's, the backup name and
// ".nivrel-rewriting"; and the record's own private name, the new backup's and ".record".
backup_names names_for_backup(const char *path);

// The names that go with a backup name base in path's directory, as names_for_backup.
backup_names names_for_backup_name(const char *path, const char *base);

// Whether name (a last component) is one of the private names names_for_backup gives: a
// new backup's, a record's or a record's own private name.
bool is_private_name(const char *name);

// Frees what names_for_backup made.
void free_names(backup_names *names);

// The full name of a new temporary file, "nivrel." and a number (pick_private_name) in
// the directory for temporary files, with room for another number, in new storage; the
// length of all before the number in *prefix_len.
char *new_temp_name(size_t *prefix_len);
