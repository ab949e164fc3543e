#include "backup.h"

#include "cleanup.h"
#include "copy_report.h"
#include "in_place.h"
#include "mark.h"
#include "mark_text.h"
#include "platform/access.h"
#include "platform/files.h"
#include "platform/interruptions.h"
#include "platform/report.h"
#include "platform/text.h"
#include "transfer/convert.h"

#include <cerrno>
#include <cstring>

char *backup_name(const char *path) {
    const char *name = last_component(path);
    const char *dot = strrchr(name, '.');
    return joined(path, dot && dot != name ? dot - path : strlen(path), ".bak");
}

// Removes the new backup, which is not to be used. Call with interruptions held.
static void discard_partial(const target_file &target, backup_file *backup) {
    discard_record(target, backup);
    remove_file(target.dir, backup->partial);
    remove_on_interruption(removal_slot::partial_backup, nullptr, nullptr);
    close_file(backup->file.fd);
    backup->file.fd = -1;
}

// Fills the new backup and flushes it, with everything it must carry set before its one
// flush. True when done, false reported.
[[nodiscard]] static bool fill_backup(const target_file &target, backup_file *backup) {
    const open_file &file = target.file;
    bool wrote;
    const copy_failure failed =
        copy_keeping_holes(file.fd, backup->file.fd, file.status.size, false, &wrote, nullptr);
    if (failed != copy_failure::none) {
        report_copy_failure(failed, file.path, backup->path);
        return false;
    }
    // A backup beside a link given as the name would show what the link's target, in
    // another directory, may hide: it is its owner's alone.
    if (copy_access(backup->file.fd, file.fd, file.status, target.named_by_link) != 0) {
        report_errno(backup->path);
        return false;
    }
    if (!mark_backup(target, backup))
        return false;
    if (flush_file(backup->file.fd) != 0) {
        report_errno(backup->path);
        return false;
    }
    return true;
}

bool make_backup(const target_file &target, backup_file *backup) {
    report_conversion(target.file.path, backup->path, MODE_COPY);
    file_status there;
    if (status_of_target(*target.dir, backup->base, &there) == 0 &&
        same_regular_file(there, target.file.status)) {
        report_error(backup->path, EACCES);
        return false;
    }
    const size_t prefix_len = strlen(partial_prefix);
    memcpy(backup->partial, partial_prefix, prefix_len);
    pick_private_name(target.dir, backup->partial, prefix_len);
    backup->file.fd = create_removable_file(removal_slot::partial_backup, target.dir,
                                            backup->partial, prefix_len, backup->path);
    if (backup->file.fd < 0)
        return false;
    backup->file.path = backup->path;
    if (!fill_backup(target, backup)) {
        hold_interruptions();
        discard_partial(target, backup);
        release_interruptions();
        return false;
    }
    return true;
}

bool put_backup_in_place(const target_file &target, backup_file *backup) {
    // Looked at again: a run on another file with this backup name (notes.txt beside
    // notes.md) may have put its marked backup there while this one was converting.
    if (!backup_name_still_free(target, *backup)) {
        discard_partial(target, backup);
        return false;
    }
    if (rename_over(*target.dir, backup->partial, backup->base) != 0) {
        report_errno(backup->path);
        discard_partial(target, backup);
        return false;
    }
    remove_on_interruption(removal_slot::record, nullptr, nullptr);
    remove_on_interruption(removal_slot::partial_backup, nullptr, nullptr);
    if (flush_directory(*target.dir, backup->file.fd) != 0) {
        report_errno(backup->path);
        clear_marks(target, *backup);
        return false;
    }
    return true;
}
