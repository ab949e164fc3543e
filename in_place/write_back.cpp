#include "write_back.h"

#include "copy_report.h"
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

// The file open for writing, taken over from target (which no longer holds it): the
// descriptor opened before anything was made, else, for a file that could not be opened
// for writing then, one opened again now. Returns it with its status in *now, or -1
// reported.
static int take_writer(target_file *target, file_status *now) {
    const int fd = target->writer;
    if (fd < 0)
        return reopen_for_writing(*target, now);
    target->writer = -1;
    if (status_of(fd, now) == 0)
        return fd;
    report_errno(target->file.path);
    close_file(fd);
    return -1;
}

// True when now is the status of the file the run read; else reported.
[[nodiscard]] static bool is_the_same_file(const target_file &target, const file_status &now) {
    if (same_regular_file(now, target.file.status))
        return true;
    report(target.file.path, changed_reason);
    return false;
}

// True when now shows the file as the run read it, not written since; else reported.
[[nodiscard]] static bool is_unchanged(const target_file &target, const file_status &now) {
    if (!file_changed(target.file.status, now))
        return true;
    report(target.file.path, changed_reason);
    return false;
}

// Says the file is left as its rewrite left it, for the reason given, and where its old
// text is.
static void report_left(const target_file &target, const backup_file &backup, const char *why) {
    char reason[256 + 4096];
    snprintf(reason, sizeof reason, "%s; its old text is in %s", why, backup.path);
    report(target.file.path, reason);
}

// Gives the file, open as out, back what the writes took from it (file capabilities), and
// flushes that. True when done, false reported.
[[nodiscard]] static bool give_back_privileges(int out, const target_file &target) {
    if (target.privileges.size == 0)
        return true;
    if (give_privileges(out, target.privileges) != 0 || flush_file(out) != 0) {
        report_errno_after(target.file.path, "Its file capabilities could not be given back");
        return false;
    }
    return true;
}

// Copies the backup over out, open on the file, and flushes it: by sharing the backup's
// blocks where the file system can, which needs no free space, else by copying. True when
// done, false reported.
[[nodiscard]] static bool put_back(int out, const target_file &target, const backup_file &backup) {
    // The backup holds exactly the bytes the file had when the run read it.
    const int64_t size = target.file.status.size;
    if (clone_file(out, backup.file.fd) != 0) {
        bool wrote;
        const copy_failure failed =
            copy_keeping_holes(backup.file.fd, out, size, true, &wrote, nullptr);
        if (failed != copy_failure::none) {
            report_copy_failure(failed, backup.path, target.file.path);
            return false;
        }
    }
    if (set_length(out, size) != 0 || flush_data(out) != 0) {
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
    // The text is whole again even where its capabilities could not be given back.
    if (restored)
        (void)give_back_privileges(out, target);
    if (out >= 0 && close_written(out) != 0 && restored)
        report_errno(target.file.path);
    if (touched && !restored)
        report_left(target, backup, "Left damaged by a failed rewrite");
    else
        clear_marks(target, backup);
}

// Marks the file, open as out, as rewritten from backup (mark_file), once nothing else
// stands in the way of writing it: marking moves its change time, as reserving room moves
// its times. True when marked, and no other program wrote it (its length as the run read
// it, its data as before the mark); else false, reported.
[[nodiscard]] static bool mark_unwritten(int out, const target_file &target,
                                         const backup_file &backup) {
    file_status before, after;
    if (status_of(out, &before) != 0) {
        report_errno(target.file.path);
        return false;
    }
    if (!mark_file(out, target, backup, &after))
        return false;
    if (before.size == target.file.status.size && !data_changed(before, after))
        return true;
    report(target.file.path, changed_reason);
    return false;
}

// How an overwrite ended.
enum class overwrite_end {
    overwritten,
    not_started,      // nothing of the file was written
    failed_halfway,   // the file holds part of each text
    written_meanwhile // another program wrote to it too: not cut, so as to keep its bytes
};

// Cuts out, just written over with new_size bytes and length bytes long now, to new_size
// and flushes it; but where another program wrote to it meanwhile (its length is not that
// of the longer text), only flushes it, so that none of that program's bytes is cut away.
// Its writes within the new text cannot be told from the run's own. Says how it ended,
// failures reported.
static overwrite_end cut_and_flush(int out, const target_file &target, int64_t new_size,
                                   int64_t length) {
    const bool written_meanwhile = length != std::max(new_size, target.file.status.size);
    if (!written_meanwhile && length > new_size && set_length(out, new_size) != 0) {
        report_errno(target.file.path);
        return overwrite_end::failed_halfway;
    }
    if (flush_data(out) != 0) {
        report_errno(target.file.path);
        return overwrite_end::failed_halfway;
    }
    return written_meanwhile ? overwrite_end::written_meanwhile : overwrite_end::overwritten;
}

// Overwrites the file, open as out, with temp from its start, cuts it to temp's length
// and flushes it (cut_and_flush). Stops before writing when the disk cannot hold the
// larger of the two texts, or when another program wrote the file while it was being
// marked as rewritten from backup. Says how it ended, failures reported.
static overwrite_end overwrite(int out, const target_file &target, const backup_file &backup,
                               const open_file &temp) {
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
    if (!mark_unwritten(out, target, backup))
        return overwrite_end::not_started;
    bool wrote;
    int64_t length;
    const copy_failure failed = copy_keeping_holes(temp.fd, out, new_size, true, &wrote, &length);
    if (failed != copy_failure::none) {
        report_copy_failure(failed, temp.path, target.file.path);
        return wrote ? overwrite_end::failed_halfway : overwrite_end::not_started;
    }
    return cut_and_flush(out, target, new_size, length);
}

bool write_back(target_file *target, const open_file &temp, const backup_file &backup) {
    report_conversion(temp.path, target->file.path, MODE_COPY);
    file_status now;
    const int out = take_writer(target, &now);
    if (out < 0) {
        restore(*target, -1, false, backup);
        return false;
    }
    // One look serves: a file unchanged is the same file, its volume and index compared too.
    if (!is_unchanged(*target, now)) {
        close_file(out);
        clear_marks(*target, backup);
        return false;
    }
    const overwrite_end end = overwrite(out, *target, backup, temp);
    if (end == overwrite_end::failed_halfway) {
        restore(*target, out, true, backup);
        return false;
    }
    if (end == overwrite_end::not_started) {
        close_file(out);
        clear_marks(*target, backup);
        return false;
    }
    if (end == overwrite_end::written_meanwhile) {
        // The backup stays marked: it is the only whole copy of the old text.
        report_left(*target, backup,
                    "Written by another program during the rewrite, so not cut to its new length");
        close_file(out);
        return false;
    }
    const bool given_back = give_back_privileges(out, *target);
    if (close_written(out) != 0) {
        report_errno(target->file.path);
        restore(*target, -1, true, backup);
        return false;
    }
    clear_marks(*target, backup);
    return given_back;
}
