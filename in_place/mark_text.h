// What the marks of a rewrite in progress say, as text: the backup's (or the record
// standing in for it) names the file, its name, the mode and the backup name; the file's
// own names its backup.
#pragma once

#include "platform/mark.h"
#include "platform/status.h"

#include <cstddef>

// Room for a name of one directory entry and its terminating NUL.
constexpr size_t entry_room = 256;

// What a backup's mark says.
struct backup_mark {
    char file[identity_room] = {}; // the file being rewritten (write_identity)
    char name[entry_room] = {};    // its name in the directory; "" in an earlier version's mark
    char backup[entry_room] = {};  // the backup name it was made for; "" likewise
    int mode = -1;                 // the mode it is rewritten under; -1 where unsaid
};

// What the file's own mark says: which file its backup is, the mode it is rewritten
// under, and the backup's name in the directory of the name the run was given.
struct file_mark {
    char backup[identity_room] = {};
    int mode = -1; // -1 in an earlier version's mark
    char name[entry_room] = {};
};

// Writes m into text (mark_room bytes): "file=IDENTITY mode=MODE name=NAME backup=NAME",
// the names with every space, "%" and control byte as "%" and two hex digits.
void write_backup_mark(const backup_mark &m, char *text);

// Reads text, as write_backup_mark wrote it or as an earlier version did ("file=IDENTITY
// mode=MODE", with " partial=NAME" after it in a record; or the identity alone), into
// *m. False when it is none of them.
[[nodiscard]] bool read_backup_mark(const char *text, backup_mark *m);

// Writes m into text (mark_room bytes): "backup=IDENTITY mode=MODE name=NAME", the name
// as it is (it is the rest of the text).
void write_file_mark(const file_mark &m, char *text);

// Reads text, as write_file_mark wrote it or as an earlier version did (without the
// mode), into *m. False when it is neither.
[[nodiscard]] bool read_file_mark(const char *text, file_mark *m);

// True when name can be a name in one directory: not empty, no "/", not "." or "..".
bool is_entry_name(const char *name);
