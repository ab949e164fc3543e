/*
 * Marks a rewrite on both sides: the backup gets the file's identity and the mode, the file gets
 * the backup's identity and name. mark_backup tries a mark first and falls back to a record file,
 * which sets has_record; clear_marks and discard_record later go by that flag to know what to
 * remove. The names in backup must be chosen, and its file open, before mark_backup is called.
 */
#include "mark.h"

#include "cleanup.h"
#include "mark_text.h"
#include "platform/access.h"
#include "platform/files.h"
#include "platform/interruptions.h"
#include "platform/report.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

// The record of a rewrite in progress, for a file system that keeps no marks: created
// only where no entry has its name, given the file's access (so that whoever may read the
// file may read it, and its owner owns it where root runs), filled and flushed. True when
// done, false reported.
[[nodiscard]] static bool make_record(const target_file &target, backup_file *backup,
                                      const backup_mark &m) {
    char text[mark_room];
    write_backup_mark(m, true, text);
    hold_interruptions();
    const int fd = create_new_file(*target.dir, backup->record_base);
    const int err = errno;
    if (fd >= 0) {
        remove_on_interruption(removal_slot::record, target.dir, backup->record_base);
        backup->has_record = true;
    }
    release_interruptions();
    if (fd < 0) {
        report_error(backup->record_path, err);
        return false;
    }
    // The steps stop at the first failure, whose errno the report below needs before close_file
    // can change it. A failed record stays registered with has_record set, so that discard_record
    // can still remove it.
    const bool done =
        copy_access(fd, target.file.fd, target.file.status, target.named_by_link) == 0 &&
        write_all(fd, text, strlen(text)) == 0 && flush_file(fd) == 0;
    if (!done)
        report_errno(backup->record_path);
    close_file(fd);
    return done;
}

bool mark_backup(const target_file &target, backup_file *backup) {
    backup_mark m;
    write_identity(target.file.status, target.lasting, m.file);
    m.mode = backup->mode;
    snprintf(m.partial, sizeof m.partial, "%s", backup->partial);
    char text[mark_room];
    write_backup_mark(m, false, text);
    switch (set_mark(backup->file.fd, text)) {
    case mark_set::set:
        return true;
    case mark_set::unsupported:
        return make_record(target, backup, m);
    case mark_set::failed:
        break;
    }
    report_errno(backup->path);
    return false;
}

bool mark_file(int out, const target_file &target, const backup_file &backup, file_status *now) {
    file_status backup_status;
    lasting_identity backup_lasting;
    if (status_and_identity_of(backup.file.fd, &backup_status, &backup_lasting) != 0) {
        report_errno(backup.path);
        return false;
    }
    file_mark m;
    write_identity(backup_status, backup_lasting, m.backup);
    snprintf(m.name, sizeof m.name, "%s", backup.base);
    char text[mark_room];
    write_file_mark(m, text);
    // Only failed stops the run here; unsupported goes on without a mark on the file. The status
    // is read last, so that *now takes in whatever setting the mark changed.
    if (set_mark(out, text) == mark_set::failed || status_of(out, now) != 0) {
        report_errno(target.file.path);
        return false;
    }
    return true;
}

void clear_marks(const target_file &target, const backup_file &backup) {
    clear_marks_of(target, backup.file.fd, backup.has_record ? backup.record_base : nullptr);
}

void clear_marks_of(const target_file &target, int backup_fd, const char *record_name) {
    // If the run is stopped right after this line, the backup's mark or record is still there and
    // still names the file.
    remove_mark(target.file.fd);
    if (record_name)
        remove_file(target.dir, record_name);
    else
        remove_mark(backup_fd);
}

void discard_record(const target_file &target, backup_file *backup) {
    if (!backup->has_record)
        return;
    // With interruptions held, the removal and the emptied slot count as one step; once has_record
    // is cleared, a second call does nothing.
    remove_file(target.dir, backup->record_base);
    remove_on_interruption(removal_slot::record, nullptr, nullptr);
    backup->has_record = false;
}
