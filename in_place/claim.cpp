/*
 * Takes and gives up the run's hold on a backup name. backup->keeping picks the claim's name,
 * removal slot and descriptor together, so make_claim follows one path for both ways of keeping
 * marks. make_new_backup comes after a successful make_claim, and give_up_claim undoes whatever
 * the two have opened.
 */
#include "claim.h"

#include "cleanup.h"
#include "platform/files.h"
#include "platform/interruptions.h"
#include "platform/report.h"

#include <cerrno>
#include <initializer_list>

const name_beside &claim_name(const backup_file &backup) {
    return backup.keeping == mark_keeping::in_records ? backup.names.record_new
                                                      : backup.names.fresh;
}

// The slot and descriptor of backup's claim file.
static removal_slot claim_slot(const backup_file &backup) {
    return backup.keeping == mark_keeping::in_records ? removal_slot::record_new
                                                      : removal_slot::fresh;
}

// With marks in records this is record_fd, which leaves file.fd for make_new_backup to fill.
static int *claim_fd(backup_file *backup) {
    return backup->keeping == mark_keeping::in_records ? &backup->record_fd : &backup->file.fd;
}

claim_end make_claim(const target_file &target, backup_file *backup) {
    const name_beside &name = claim_name(*backup);
    const int fd = create_registered_file(claim_slot(*backup), *target.dir, name.base);
    if (fd < 0)
        return errno == EEXIST ? claim_end::taken : claim_end::failed;
    const lock_result locked = lock_exclusive(fd);
    // Between its creation and its lock, another run may have taken the file for a gone
    // run's, and removed it or be about to: it is theirs to remove now.
    if (locked == lock_result::held_elsewhere ||
        (locked == lock_result::locked && !still_at(*target.dir, name.base, fd))) {
        // Only the registration is dropped, not the name: by now the name may belong to another
        // run's file, which an interruption here would otherwise remove.
        hold_interruptions();
        remove_on_interruption(claim_slot(*backup), nullptr, nullptr);
        release_interruptions();
        close_file(fd);
        return claim_end::busy;
    }
    *claim_fd(backup) = fd;
    // Any other lock result is a failure; the descriptor is already stored, so give_up_claim can
    // find the file.
    if (locked == lock_result::locked)
        return claim_end::claimed;
    // Removing and closing may change errno, which the caller reads on failed.
    const int err = errno;
    hold_interruptions();
    give_up_claim(target, backup);
    release_interruptions();
    errno = err;
    return claim_end::failed;
}

bool make_new_backup(const target_file &target, backup_file *backup) {
    if (backup->keeping == mark_keeping::on_files)
        return true;
    const name_beside &name = backup->names.fresh;
    backup->file.fd = create_registered_file(removal_slot::fresh, *target.dir, name.base);
    if (backup->file.fd >= 0)
        return true;
    report_errno(name.path);
    return false;
}

void give_up_claim(const target_file &target, backup_file *backup) {
    if (backup->file.fd >= 0) {
        remove_file(target.dir, backup->names.fresh.base);
        remove_on_interruption(removal_slot::fresh, nullptr, nullptr);
        close_file(backup->file.fd);
        backup->file.fd = -1;
    }
    // The record's descriptor is closed last, so its lock still covers the name while the new
    // backup is removed.
    if (backup->record_fd >= 0) {
        remove_file(target.dir, backup->names.record_new.base);
        remove_on_interruption(removal_slot::record_new, nullptr, nullptr);
        close_file(backup->record_fd);
        backup->record_fd = -1;
    }
}
