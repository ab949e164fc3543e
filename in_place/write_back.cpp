#include "write_back.h"

#include "copy_report.h"
#include "look.h"
#include "platform/files.h"
#include "platform/report.h"
#include "transfer/convert.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>

static const char changed_reason[] =
    "Changed by another program during the conversion; left as it is";

// Opens the file again through its directory, for writing. Returns the descriptor with its
// status in *now, or -1 reported.
static int reopen_for_writing(const target_file &target, file_status *now) {
    refusal why;
    const int fd = open_in(*target.dir, target.base, open_for::writing, now, &why);
    if (fd < 0)
        report_failure(target.file.path, why);
    return fd;
}

bool unchanged_since_read(const target_file &target, const file_status &now) {
    if (!file_changed(target.file.status, now))
        return true;
    report(target.file.path, changed_reason);
    return false;
}

int take_writer(target_file *target, file_status *now) {
    const int fd = target->writer;
    target->writer = -1;
    if (fd < 0)
        return reopen_for_writing(*target, now);
    if (status_of(fd, now) == 0)
        return fd;
    report_errno(target->file.path);
    close_file(fd);
    return -1;
}

bool reserve_room(int out, const target_file &target, const open_file &temp) {
    if (reserve_space(out, std::max(temp.status.size, target.file.status.size)) == 0)
        return true;
    report_errno(target.file.path);
    return false;
}

bool unwritten_since(const target_file &target, const file_status &before, const file_status &now) {
    if (before.size == target.file.status.size && !data_changed(before, now))
        return true;
    report(target.file.path, changed_reason);
    return false;
}

overwrite_end overwrite(int out, const target_file &target, const open_file &temp) {
    const int64_t new_size = temp.status.size;
    bool wrote;
    int64_t length;
    const copy_failure failed = copy_keeping_holes(temp.fd, out, new_size, true, &wrote, &length);
    if (failed != copy_failure::none) {
        report_copy_failure(failed, temp.path, target.file.path);
        return wrote ? overwrite_end::failed_halfway : overwrite_end::not_started;
    }
    if (length != std::max(new_size, target.file.status.size))
        return overwrite_end::written_meanwhile;
    if (length > new_size && set_length(out, new_size) != 0) {
        report_errno(target.file.path);
        return overwrite_end::failed_halfway;
    }
    return overwrite_end::overwritten;
}

void report_left(const target_file &target, const backup_file &backup, const char *why) {
    char reason[256 + 4096];
    snprintf(reason, sizeof reason, "%s; its old text is in %s", why, backup.names.backup.path);
    report(target.file.path, reason);
}

// Copies the backup over out, open on the file: by sharing the backup's blocks where the
// file system can, which needs no free space, else by copying; and flushes it. True when
// done, false reported.
[[nodiscard]] static bool copy_back(int out, const target_file &target, const backup_file &backup) {
    // The backup holds exactly the bytes the file had when the run read it.
    const int64_t size = target.file.status.size;
    if (clone_file(out, backup.file.fd) != 0) {
        bool wrote;
        const copy_failure failed =
            copy_keeping_holes(backup.file.fd, out, size, true, &wrote, nullptr);
        if (failed != copy_failure::none) {
            report_copy_failure(failed, backup.names.backup.path, target.file.path);
            return false;
        }
    }
    if (set_length(out, size) != 0 || flush_data(out) != 0) {
        report_errno(target.file.path);
        return false;
    }
    return true;
}

// Gives the file, open as out, back its capabilities, as the backup has them again.
static void give_back_after_restore(int out, const target_file &target) {
    if (has_privileges(target.privileges) &&
        (give_privileges(out, target.privileges) != 0 || flush_file(out) != 0))
        report_errno_after(target.file.path, "Its file capabilities could not be given back");
}

bool put_back(const target_file &target, int out, bool touched, const backup_file &backup) {
    report_conversion(backup.names.backup.path, target.file.path, MODE_COPY);
    if (out < 0) {
        file_status now;
        out = reopen_for_writing(target, &now);
        if (out >= 0 && (!same_regular_file(now, target.file.status) ||
                         (!touched && file_changed(target.file.status, now)))) {
            report(target.file.path, changed_reason);
            close_file(out);
            out = -1;
        }
    }
    bool restored = out >= 0 && copy_back(out, target, backup);
    // The text is whole again even where its capabilities could not be given back.
    if (restored)
        give_back_after_restore(out, target);
    if (out >= 0 && close_written(out) != 0 && restored) {
        report_errno(target.file.path);
        restored = false;
    }
    if (touched && !restored)
        report_left(target, backup, "Left damaged by a failed rewrite");
    return restored;
}

bool give_back_privileges(int out, const target_file &target, const open_file &temp) {
    if (!has_privileges(target.privileges))
        return true;
    if (give_privileges(out, target.privileges) != 0 || flush_file(out) != 0) {
        report_errno_after(target.file.path, "Its file capabilities could not be given back");
        return false;
    }
    // Every write from now on takes them away again; one between the run's last and this
    // one would keep them, on bytes the run did not write: so the file is compared with
    // the converted text once they are given.
    const beside now = text_beside(target.file.fd, temp.fd, MODE_COPY);
    if (now == beside::whole)
        return true;
    const int err = errno;
    if (remove_privileges(out) != 0 || flush_file(out) != 0) {
        report_errno_after(target.file.path, "Its file capabilities could not be taken back");
        return false;
    }
    if (now == beside::failed)
        report_error_after(target.file.path, "Its file capabilities were not given back", err);
    else
        report(target.file.path, "Written by another program after its rewrite, so its file "
                                 "capabilities were not given back");
    return false;
}
