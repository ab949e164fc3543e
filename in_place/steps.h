// What the steps of the in-place run pass to each other.
#pragma once

#include "kernels/modes.h"
#include "platform/access.h"
#include "platform/directory.h"
#include "platform/status.h"

// A file the run has open: its descriptor, the name its failures are reported on, and
// its status when the run first read it.
struct open_file {
    int fd = -1;
    const char *path = nullptr;
    file_status status;
};

// The file converted in place: its directory, opened once, and its name there. Every
// later look at the file, the backup or the new backup goes through that directory.
struct target_file {
    directory *dir = nullptr;
    const char *base = nullptr;
    open_file file;
    // The file open for writing since before anything was made, where it could be (-1
    // for a read-only file); the one locked where only such can be locked (NFS).
    int writer = -1;
    bool named_by_link = false; // the name given is a symbolic link
    file_privileges privileges; // what the writes take from it, given back after them
    lasting_identity lasting;   // what identifies it across a remount, for the marks
};

// A name beside the file, in its directory and as the user knows it (the directory part
// of the name the run was given, then the name), both in new storage.
struct name_beside {
    const char *base = nullptr;
    const char *path = nullptr;
};

// Where the marks of a backup name are kept: on the backup itself (an extended
// attribute), or, where the file system keeps none, in a record beside it.
enum class mark_keeping { on_files, in_records };

// A backup name and the names that go with it. The new backup is made under a private
// name derived from the backup name, so that any run using the backup name finds it, and
// creating it exclusively is the run's claim on the backup name; the record and the
// record's own private name are used only where marks are kept in records.
struct backup_names {
    name_beside backup;     // notes.bak
    name_beside fresh;      // .nivrel.HASH: the new backup until it is put in place
    name_beside record;     // notes.bak.nivrel-rewriting
    name_beside record_new; // .nivrel.HASH.record: the record until it is whole
};

// The backup this run makes: its names; the new backup, created under names.fresh and
// then put in place, open for as long as the run lasts; where marks are kept in records,
// the record under its private name, open too; the mode the file is rewritten under. The
// run's claim on the backup name is the file it created first and holds locked: the new
// backup where marks are kept on files, else the record.
struct backup_file {
    backup_names names;
    open_file file;
    int record_fd = -1;
    convert_mode mode = MODE_COPY;
    mark_keeping keeping = mark_keeping::on_files;
    // The backup's full path where it is kept elsewhere than beside the file (a whole
    // tree's run keeps it in a store of its own), for the file's mark; null beside it.
    const char *kept_at = nullptr;
};
