// Before a run converts anything, and again just before its backup's rename: whether an
// earlier run left an unfinished rewrite at the backup name, or of the file under another
// of its names.
#include "backup.h"
#include "backup_look.h"
#include "mark_text.h"
#include "orphans.h"
#include "platform/report.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

// The look at the run's own backup name.
static backup_look own_name_look(const backup_file &backup) {
    backup_look look;
    look.name = backup.base;
    look.shown = backup.path;
    look.record_name = backup.record_base;
    look.record_shown = backup.record_path;
    return look;
}

// The file's mark names m.name, the backup made through another of its names: judged as
// the run's own backup name is, when it is here and marked as this file's; when the backup
// the mark names is here, marked no more, the file's mark is stale and is cleared. True to
// go on, else false, reported.
[[nodiscard]] static bool other_names_backup_allows(const target_file &target, const file_mark &m) {
    backup_look look;
    name_look(target, m.name, &look);
    bool go_on = false;
    const look_end end = look_at_backup(target, &look);
    if (end == look_end::failed) {
        report_cannot_look(target, look.shown, look.err);
    } else if (end == look_end::looked && names_the_file(look, target)) {
        go_on = judge_look(target, &look, true, nullptr);
    } else if (end == look_end::looked && look.fd >= 0 &&
               is_identity(m.backup, look.fd, look.status)) {
        remove_mark(target.file.fd);
        go_on = true;
    } else {
        char reason[128 + 4096];
        snprintf(reason, sizeof reason,
                 "An earlier run was stopped while rewriting it under another of its names; "
                 "its old text is in a backup named %s beside that name",
                 m.name);
        report(target.file.path, reason);
    }
    end_look(&look);
    free_look_names(&look);
    return go_on;
}

// What the file's own mark, read as text before its backup name was judged, says once
// that name holds no unfinished rewrite. True to go on, with the identity of the backup
// it names in lost_backup when that is the run's own backup name; else false, reported.
[[nodiscard]] static bool file_mark_allows(const target_file &target, const backup_file &backup,
                                           const char *text, char *lost_backup) {
    file_mark m;
    if (!read_file_mark(text, &m))
        return true; // not a mark this program set
    if (strcmp(m.name, backup.base) != 0)
        return other_names_backup_allows(target, m);
    // The backup it names holds no unfinished rewrite (any more): the rewrite finished, or
    // its backup was put back and cleared, or removed; or, where a directory's flush did
    // not keep the rename, that backup is still a new backup beside it.
    memcpy(lost_backup, m.backup, identity_room);
    remove_mark(target.file.fd);
    return true;
}

// Looks for the unfinished rewrites that no_unfinished_rewrite refuses. True when none
// was found, with *file_marked set when the file carried a mark.
[[nodiscard]] static bool nothing_unfinished(const target_file &target, const backup_file &backup,
                                             bool *file_marked) {
    char text[mark_room], lost_backup[identity_room] = "";
    const mark_read file_read = read_mark(target.file.fd, text);
    if (file_read == mark_read::failed) {
        report_cannot_look(target, target.file.path, errno);
        return false;
    }
    *file_marked = file_read == mark_read::found;
    backup_look look = own_name_look(backup);
    if (!look_and_judge(target, &look, true, nullptr) ||
        (*file_marked && !file_mark_allows(target, backup, text, lost_backup)))
        return false;
    if (file_read == mark_read::unsupported) {
        // The record will be needed: a name too long for it is refused before converting.
        if (check_name_length(*target.dir, backup.record_base) != 0) {
            report_errno(backup.record_path);
            return false;
        }
        return no_unfinished_record_beside(target, backup);
    }
    return remove_orphaned_backups(target, lost_backup);
}

bool no_unfinished_rewrite(target_file *target, const backup_file &backup) {
    bool file_marked = false;
    if (!nothing_unfinished(*target, backup, &file_marked))
        return false;
    // Clearing the file's mark moved its change time. Nothing has been read from it yet,
    // so the status the run compares with later is taken again.
    if (file_marked && status_of(target->file.fd, &target->file.status) != 0) {
        report_errno(target->file.path);
        return false;
    }
    return true;
}

bool backup_name_still_free(const target_file &target, const backup_file &backup) {
    backup_look look = own_name_look(backup);
    return look_and_judge(target, &look, false, backup.partial);
}
