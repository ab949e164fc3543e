// The one store of the marks of a rewrite in progress. A backup's mark says that the
// backup (or the new backup, before it is put in place) is the only whole copy of a file
// being rewritten; it is an extended attribute of the new backup where the file system
// keeps them, else a record beside the backup name: written under its private name (the
// run's claim on the backup name, see claim.h), flushed, and renamed into place with the
// new backup, so that it appears whole or not at all. The file's own mark, where its file
// system keeps them, names its backup for runs through the file's other names. Nothing
// here flushes or renames: the in-place run does that, in the order it must.
#pragma once

#include "mark_text.h"
#include "steps.h"

// How a look at a mark ended.
enum class mark_look {
    none,        // no mark
    found,       // the mark, read
    unreadable,  // a mark or record that this program did not write
    unsupported, // the file system keeps no marks on files
    failed       // errno says why
};

// The mark a new backup of target gets, made for the backup name names.
backup_mark mark_for(const target_file &target, const backup_file &backup);

// Marks the new backup, just created: on itself, or in the record under its private name
// (backup->claim_fd), as backup->keeping says. True when done, false reported.
[[nodiscard]] bool put_backup_mark(const target_file &target, const backup_file &backup);

// Where marks are kept in records, puts the record in place, over the record name, once
// the new backup is in place and that is on the disk: until then the record stays the
// run's claim, so that no run that claims the name next finds the new backup under its
// private name and takes it for one of its own claim's. Call with interruptions held.
// True when done; false reported, with the claim removed and the backup in place left
// unmarked (the file is not written then).
[[nodiscard]] bool put_record_in_place(const target_file &target, backup_file *backup);

// Reads a backup's mark from what carries it, open as fd: the backup itself (on_files),
// or its record (in_records). Fills *m when found; errno says why when failed.
[[nodiscard]] mark_look get_backup_mark(mark_keeping keeping, int fd, backup_mark *m);

// Clears the backup's mark: on the backup open as fd, or the record at names.
void clear_backup_mark(const target_file &target, const backup_names &names, mark_keeping keeping,
                       int fd);

// Marks the file, open in target, as rewritten from the backup open in backup. True when
// done, false reported.
[[nodiscard]] bool put_file_mark(const target_file &target, const backup_file &backup);

// Reads the file's own mark (of the file open as fd) into *m.
[[nodiscard]] mark_look get_file_mark(int fd, file_mark *m);

// Clears the file's own mark.
void clear_file_mark(const target_file &target);

// Chooses where the marks of the file's rewrite are kept: on files where its file system
// keeps marks, else in records. True when they can be kept; false reported for a file
// whose file system keeps none, with another name (a hard link) or given by a symbolic
// link: a run through its other name would look for a record beside another backup name.
[[nodiscard]] bool choose_mark_keeping(const target_file &target, backup_file *backup);
