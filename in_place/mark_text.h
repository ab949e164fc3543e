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
// under, and the backup's name in the directory of the name the run was given; or, for a
// backup kept elsewhere (a whole tree's, in the run's store), that backup's full path.
struct file_mark {
    char backup[identity_room] = {};
    int mode = -1;             // -1 in an earlier version's mark
    char kept[mark_room] = {}; // "" for a backup beside the file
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
// as it is (it is the rest of the text), with " kept=PATH" before the name for a backup
// kept elsewhere, escaped as write_backup_mark escapes names. False when the mark does
// not fit.
[[nodiscard]] bool write_file_mark(const file_mark &m, char *text);

// Reads text, as write_file_mark wrote it or as an earlier version did (without the
// mode, without a place kept), into *m. False when it is neither.
[[nodiscard]] bool read_file_mark(const char *text, file_mark *m);

// Appends " key=" and name to text (room bytes, len of them used), every space, "%" and
// control byte of name as "%" and two hex digits. Returns the length then (room - 1 where
// it was cut short).
size_t append_escaped(char *text, size_t room, size_t len, const char *key, const char *name);

// Copies the field at text, which must begin with key and "=", into word (room bytes),
// undoing the escapes where escaped is set. Returns what follows the field (at a space or
// the end), or null when text is not such a field or its value does not fit.
const char *read_field(const char *text, const char *key, bool escaped, char *word, size_t room);

// True when name can be a name in one directory: not empty, no "/", not "." or "..".
bool is_entry_name(const char *name);
