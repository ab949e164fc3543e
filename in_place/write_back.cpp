#include "write_back.h"

#include "mark.h"
#include "platform/files.h"
#include "platform/report.h"
#include "transfer/convert.h"

#include <algorithm>
#include <cstdio>

static const char changed_reason[] =
    "Changed by another program during the conversion; left as it is";

// Opens the file again through its directory, for writing. Returns the descriptor with its
// status in *now, or -1 reported.
static int reopen_for_writing(const target_file &target, file_status *now) {
    const int fd = open_in(*target.dir, target.base, open_for::writing, now);
    if (fd < 0)
        report_errno(target.file.path);
    return fd;
}

// True when now is the status of the file the run read; else reported.
static bool is_the_same_file(const target_file &target, const file_status &now) {
    if (same_regular_file(now, target.file.status))
        return true;
    report(target.file.path, changed_reason);
    return false;
}

// True when now shows the file's data as the run read it, not written since (its change
// time, which marking it moves, aside); else reported.
static bool data_unchanged(const target_file &target, const file_status &now) {
    if (!data_changed(target.file.status, now))
        return true;
    report(target.file.path, changed_reason);
    return false;
}

// True when now shows the file as the run read it, not written since; else reported.
static bool is_unchanged(const target_file &target, const file_status &now) {
    if (!file_changed(target.file.status, now))
        return true;
    report(target.file.path, changed_reason);
    return false;
}

static void report_damaged(const target_file &target, const backup_file &backup) {
    char reason[64 + 4096];
    snprintf(reason, sizeof reason, "Left damaged by a failed rewrite; its old text is in %s",
             backup.path);
    report(target.file.path, reason);
}

// Copies the backup over out, open on the file, and flushes it: by sharing the backup's
// blocks where the file system can, which needs no free space, else by copying. True when
// done, false reported.
static bool put_back(int out, const target_file &target, const backup_file &backup) {
    // The backup holds exactly the bytes the file had when the run read it.
    const int64_t size = target.file.status.size;
    if (clone_file(out, backup.file.fd) == 0) {
        if (set_length(out, size) != 0) {
            report_errno(target.file.path);
            return false;
        }
    } else {
        const copy_failure failed = copy_keeping_holes(backup.file.fd, out, size, true);
        if (failed != copy_failure::none) {
            report_errno(failed == copy_failure::reading ? backup.path : target.file.path);
            return false;
        }
    }
    if (flush_data(out) != 0) {
        report_errno(target.file.path);
        return false;
    }
    return true;
}

// Rewrites the file from the backup this run wrote: through out when the failed rewrite
// left it open, else by opening it again, as long as no other program changed it (when
// touched is false, the rewrite never wrote to it). Says so when the file is left damaged.
static void restore(const target_file &target, int out, bool touched, const backup_file &backup) {
    report_conversion(backup.path, target.file.path, MODE_COPY);
    if (out < 0) {
        file_status now;
        out = reopen_for_writing(target, &now);
        if (out >= 0 &&
            (!is_the_same_file(target, now) || (!touched && !is_unchanged(target, now)))) {
            close_file(out);
            out = -1;
        }
    }
    const bool restored = out >= 0 && put_back(out, target, backup);
    if (out >= 0 && close_written(out) != 0 && restored)
        report_errno(target.file.path);
    if (touched && !restored)
        report_damaged(target, backup);
    else
        clear_marks(target, backup);
}

// How an overwrite ended.
enum class overwrite_end { overwritten, not_started, failed_halfway };

// Overwrites the file, open as out, with temp from its start, cuts it to temp's length
// and flushes it. Stops before writing when the disk cannot hold the larger of the two
// texts. Says how it ended, failures reported.
static overwrite_end overwrite(int out, const target_file &target, const open_file &temp) {
    file_status converted;
    if (status_of(temp.fd, &converted) != 0) {
        report_errno(temp.path);
        return overwrite_end::not_started;
    }
    const int64_t new_size = converted.size;
    if (reserve_space(out, std::max(new_size, target.file.status.size)) != 0) {
        report_errno(target.file.path);
        return overwrite_end::not_started;
    }
    const copy_failure failed = copy_keeping_holes(temp.fd, out, new_size, true);
    if (failed != copy_failure::none) {
        report_errno(failed == copy_failure::reading ? temp.path : target.file.path);
        return overwrite_end::failed_halfway;
    }
    if (flush_data(out) != 0) {
        report_errno(target.file.path);
        return overwrite_end::failed_halfway;
    }
    return overwrite_end::overwritten;
}

bool write_back(const target_file &target, const open_file &temp, const backup_file &backup) {
    report_conversion(temp.path, target.file.path, MODE_COPY);
    file_status now;
    const int out = reopen_for_writing(target, &now);
    if (out < 0) {
        restore(target, -1, false, backup);
        return false;
    }
    if (!is_the_same_file(target, now) || !is_unchanged(target, now) ||
        !mark_file(out, target, backup, &now) || !data_unchanged(target, now)) {
        close_file(out);
        clear_marks(target, backup);
        return false;
    }
    const overwrite_end end = overwrite(out, target, temp);
    if (end == overwrite_end::failed_halfway) {
        restore(target, out, true, backup);
        return false;
    }
    if (end == overwrite_end::not_started) {
        close_file(out);
        clear_marks(target, backup);
        return false;
    }
    if (close_written(out) != 0) {
        report_errno(target.file.path);
        restore(target, -1, true, backup);
        return false;
    }
    clear_marks(target, backup);
    return true;
}
