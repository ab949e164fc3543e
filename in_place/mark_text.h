// What the marks of a rewrite in progress say, as text: the backup's (or the record
// standing in for it) names the file and the mode; the file's names its backup.
#pragma once

#include "platform/mark.h"
#include "platform/status.h"

// What a backup's mark says.
struct backup_mark {
    char file[identity_room] = {}; // the file being rewritten (write_identity)
    int mode = -1;                 // the mode it is rewritten under; -1 where the mark (one
                                   // of an earlier version) does not say
    char partial[32] = {};         // a record's only: the new backup's name before its rename
};

// What the file's own mark says: which file its backup is, and the backup's name in the
// directory of the name the run was given.
struct file_mark {
    char backup[identity_room] = {};
    char name[mark_room - identity_room - 16] = {};
};

// The prefix of a new backup's private name, which a number follows.
inline constexpr char partial_prefix[] = ".nivrel.";

// True when name is one that a new backup is given: partial_prefix and digits.
bool is_partial_name(const char *name);

// Writes m into text (mark_room bytes): "file=IDENTITY mode=MODE", and for a record
// " partial=NAME" after it.
void write_backup_mark(const backup_mark &m, bool record, char *text);

// Reads text, as write_backup_mark wrote it (for a record when record is set) or as the
// mark of an earlier version (the identity alone), into *m. False when it is neither.
[[nodiscard]] bool read_backup_mark(const char *text, bool record, backup_mark *m);

// Writes m into text (mark_room bytes): "backup=IDENTITY name=NAME".
void write_file_mark(const file_mark &m, char *text);

// Reads text, as write_file_mark wrote it, into *m. False when it is not such a text.
[[nodiscard]] bool read_file_mark(const char *text, file_mark *m);
