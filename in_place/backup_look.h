// A look at a backup name before a run: the backup there and what marks it (its mark, or
// the record beside it), and what the run makes of that.
#pragma once

#include "mark_text.h"
#include "steps.h"

// What look_at_backup found at a backup name.
struct backup_look {
    const char *name = nullptr;        // the backup name in the directory
    const char *shown = nullptr;       // the same, as the user knows it
    const char *record_name = nullptr; // the record beside it, in the directory
    const char *record_shown = nullptr;
    int fd = -1;                  // the backup, when a regular file is there, open for reading
    file_status status;           // its status then
    bool marked = false;          // its mark, or a record, says a rewrite was in progress
    bool readable = false;        // and says it in a form this program wrote
    bool from_record = false;     // a record says it
    file_status record_status;    // the record's status then
    bool partial_present = false; // a record's new backup is still under its private name
    backup_mark mark;
    int err = 0; // why the look failed, as an errno value
};

// How look_at_backup ended.
enum class look_end { looked, failed, bad_record };

// Fills look's names for the backup name name beside the file: its record's, and both
// as the user knows them (in the directory of the name the run was given), in new
// storage that free_look_names frees.
void name_look(const target_file &target, const char *name, backup_look *look);

// Frees the names name_look gave look.
void free_look_names(backup_look *look);

// Looks at look->name in the file's directory, and where the backup there has no mark
// (or the file system keeps none), at the record beside it. failed: look->err says why;
// bad_record: a record is there that cannot be made out, or that says its backup was put
// in place where no regular file is. Close look->fd afterwards (end_look).
[[nodiscard]] look_end look_at_backup(const target_file &target, backup_look *look);

// Closes the backup that look_at_backup left open in look, if any.
void end_look(backup_look *look);

// Whether identity (an identity text) names the file open as fd, with status st.
bool is_identity(const char *identity, int fd, const file_status &st);

// Whether the look found a mark or record that names target's file.
bool names_the_file(const backup_look &look, const target_file &target);

// Judges what look found, for the run on target: true to go on, when nothing there marks
// an unfinished rewrite, when what marked one is cleared (may_clear: the file is whole,
// exactly the backup converted under the mark's mode or the backup itself), or removed
// (may_clear: the record and new backup of a run of this file that never put it in
// place); a record of own_partial, this run's new backup, is its own. Else false,
// reported on the file.
[[nodiscard]] bool judge_look(const target_file &target, backup_look *look, bool may_clear,
                              const char *own_partial);

// Looks at look's backup name and judges what is there (judge_look); reports a look
// that failed or a record that cannot be made out. True to go on, else false, reported.
[[nodiscard]] bool look_and_judge(const target_file &target, backup_look *look, bool may_clear,
                                  const char *own_partial);

// Reports on the file that an earlier run was stopped while rewriting it, its old text
// being in backup_shown.
void report_stopped_rewrite(const target_file &target, const char *backup_shown);

// Reports on the file that looking at shown failed, with the text of err (an errno value).
void report_cannot_look(const target_file &target, const char *shown, int err);

// True when the runner or the file's owner owns the file with status st: a mark anyone
// else owns may have been planted, naming a backup of their own text.
bool trusted_owner(const target_file &target, const file_status &st);
