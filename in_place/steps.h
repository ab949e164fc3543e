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
    lasting_identity lasting;   // what identifies it across a remount, for the mark
};

// The backup: its name as the user knows it and in the directory, and the new file
// written under a private name before it is renamed over that name. Its mark names the
// mode the file is rewritten under; where the file system keeps no marks, a record beside
// it, under its name and record_suffix, stands in for the mark.
struct backup_file {
    const char *path = nullptr;
    const char *base = nullptr;
    open_file file;
    char partial[32] = {};
    convert_mode mode = MODE_COPY;
    char *record_path = nullptr; // in new storage
    const char *record_base = nullptr;
    bool has_record = false; // this run made the record
};

inline constexpr char record_suffix[] = ".nivrel-rewriting";
