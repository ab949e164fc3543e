#include "backup.h"

#include "claim.h"
#include "cleanup.h"
#include "copy_report.h"
#include "platform/access.h"
#include "platform/files.h"
#include "platform/report.h"
#include "transfer/convert.h"

#include <cerrno>

bool fill_backup(const target_file &target, const backup_file &backup) {
    const open_file &file = target.file;
    const name_beside &name = backup.names.backup;
    report_conversion(file.path, name.path, MODE_COPY);
    // A backup name that leads to the file itself (data.bak, or a link to the file) would
    // put the backup in the file's place.
    file_status there;
    if (status_of_target(*target.dir, name.base, &there) == 0 &&
        same_regular_file(there, file.status)) {
        report_error(name.path, EACCES);
        return false;
    }
    bool wrote;
    const copy_failure failed =
        copy_keeping_holes(file.fd, backup.file.fd, file.status.size, false, &wrote, nullptr);
    if (failed != copy_failure::none) {
        report_copy_failure(failed, file.path, name.path);
        return false;
    }
    if (copy_access(backup.file.fd, file.fd, file.status, target.named_by_link) != 0) {
        report_errno(name.path);
        return false;
    }
    // The record is readable by whoever may read the file, and its owner's where root runs.
    if (backup.keeping == mark_keeping::in_records &&
        copy_access(backup.record_fd, file.fd, file.status, target.named_by_link) != 0) {
        report_errno(backup.names.record.path);
        return false;
    }
    return true;
}

bool put_backup_in_place(const target_file &target, backup_file *backup) {
    const backup_names &names = backup->names;
    if (rename_over(*target.dir, names.fresh.base, names.backup.base) == 0) {
        remove_on_interruption(removal_slot::fresh, nullptr, nullptr);
        return true;
    }
    report_errno(names.backup.path);
    give_up_claim(target, backup);
    return false;
}
