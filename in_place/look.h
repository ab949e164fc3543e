// Looking at what earlier runs left, for recovery's table: at the backup name, on the
// file itself, and of a file that a mark names. Nothing here changes the disk: what is
// found open is handed back, for recovery to act on and close.
#pragma once

#include "mark_text.h"
#include "steps.h"

// What is at a backup name, or at the backup a file's mark names, as the run on the file
// sees it.
enum class backup_state {
    free,           // nothing there marks a rewrite in progress
    this_whole,     // marked as this file's, and the file is whole beside it
    this_cut,       // marked as this file's, and the file is neither it nor it converted
    other_live,     // marked as another file's, which a run is rewriting now
    other_whole,    // marked as another file's, whose run is gone and which is whole beside it
    other_cut,      // marked as another file's, which is cut, gone, or not this run's to read
    untrusted,      // marked, but owned by neither the runner nor the file's owner
    unreadable,     // a mark or record that this program did not write
    in_the_way,     // something at the new backup's name that this program does not make
    not_ours,       // unmarked, but another user's: neither the runner's nor the file's owner's
    backup_missing, // a record, whose backup is not at the backup name
    cannot_look     // looking failed
};

// Which file the mark was found about: the backup at the name, or the new backup beside
// it that its run never put in place (where marks are kept in records).
enum class marked_file { backup, fresh };

// What look_at_backup_name found.
struct backup_look {
    backup_state state = backup_state::free;
    marked_file subject = marked_file::backup;
    backup_mark mark;            // the mark, where one was read
    int fd = -1;                 // the marked file, open
    int other_fd = -1;           // other_whole: the file the mark names, open and locked
    file_status owner;           // untrusted: the status of what carries the mark
    const char *shown = "";      // the name looked at, as the user knows it
    const char *mark_shown = ""; // what carries the mark, as the user knows it
    int err = 0;                 // cannot_look: why, as an errno value
};

// Looks at the backup name names under the run's claim: the backup there and its mark,
// or, where marks are kept in records, the record and the backup (or new backup) it is
// about; and judges what it finds against the file, or against the file the mark names.
backup_look look_at_backup_name(const target_file &target, const backup_names &names,
                                mark_keeping keeping);

// Closes what a look left open.
void end_backup_look(backup_look *look);

// What the file's own mark says.
enum class file_mark_state {
    nothing,          // no mark, or none this program set
    backup_whole,     // it names a backup here beside which the file is whole
    backup_cut,       // it names a backup here beside which the file is cut
    backup_elsewhere, // it names a backup not here: beside another of the file's names
    backup_gone,      // it names the run's own backup name, where its backup is no more
    kept_whole,       // it names a backup kept elsewhere (a tree's store), the file whole beside it
    kept_cut,         // it names a backup kept elsewhere, the file cut beside it
    kept_gone,        // it names a backup kept elsewhere, which is no more there
    cannot_look       // looking failed
};

// What look_at_file_mark found.
struct file_mark_look {
    file_mark_state state = file_mark_state::nothing;
    file_mark mark;
    backup_names names;     // the names that go with the backup name it gives
    int backup_fd = -1;     // backup_whole, backup_cut: the backup it names, open
    const char *shown = ""; // and where that is (cannot_look: what could not be looked at)
    int err = 0;
};

// Looks at the file's own mark and, where it names a backup in the file's directory (at
// the backup name it gives, or under that name's new backup name, where a lost rename
// left it) or kept elsewhere (by its full path), judges the file beside it. own is this
// run's backup name.
file_mark_look look_at_file_mark(const target_file &target, const backup_names &own);

// Closes and frees what a look left.
void end_file_mark_look(file_mark_look *look);

// How a file stands beside a backup.
enum class beside { whole, cut, failed };

// Whether the file open as fd is whole beside the backup open as backup_fd, both read
// from their start: exactly the backup (the rewrite never reached it, or it was put back)
// or exactly the backup converted under mode (the rewrite finished; mode -1, which an
// earlier version's mark gives, counts the first only). failed: errno says why.
beside text_beside(int fd, int backup_fd, int mode);

// Whether m names the file the run is on: by its lasting identity where the mark has one;
// else by its name, or another name of it in the directory (a hard link), or, in an
// earlier version's mark, which gives no name, by its volume and index.
bool mark_names_file(const target_file &target, const backup_mark &m);

// text_beside for the file the run is on, through the descriptor it was opened by, which
// is put back at its start for the conversion.
beside file_beside_backup(const target_file &target, int backup_fd, int mode);

// True when the runner or the file's owner owns the file with status st: a mark anyone
// else owns may have been planted.
bool trusted_owner(const target_file &target, const file_status &st);
