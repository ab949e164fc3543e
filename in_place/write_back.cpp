#include "write_back.h"

#include "transfer/convert.h"
#include "platform/attributes.h"
#include "platform/files.h"
#include "platform/io.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

static const char changed_reason[] =
    "Changed by another program during the conversion; left as it is";

// Opens the file again through its directory, for writing. Returns the descriptor with its
// status in *now, or -1 reported.
static int reopen_for_writing(const target_file &target, struct stat *now) {
    const int fd = open_without_waiting(target.dir, target.base, O_WRONLY, now);
    if (fd < 0)
        report_errno(target.file.path);
    return fd;
}

// True when now is the status of the file the run read; else reported.
static bool is_the_same_file(const target_file &target, const struct stat &now) {
    if (same_regular_file(now, target.file.status))
        return true;
    report(target.file.path, changed_reason);
    return false;
}

// True when now shows the file as the run read it, not written since; else reported.
static bool is_unchanged(const target_file &target, const struct stat &now) {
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
// blocks where the file system can, which needs no free space, else by copying. Returns
// 0, or -1 reported.
static int put_back(int out, const target_file &target, const backup_file &backup) {
    // The backup holds exactly the bytes the file had when the run read it.
    const off_t size = target.file.status.st_size;
    if (clone_file(out, backup.file.fd) == 0) {
        if (ftruncate(out, size) != 0) {
            report_errno(target.file.path);
            return -1;
        }
    } else {
        bool read_failed;
        if (copy_keeping_holes(backup.file.fd, out, size, true, &read_failed) != 0) {
            report_errno(read_failed ? backup.path : target.file.path);
            return -1;
        }
    }
    if (fdatasync(out) != 0) {
        report_errno(target.file.path);
        return -1;
    }
    return 0;
}

// Rewrites the file from the backup this run wrote: through out when the failed rewrite
// left it open, else by opening it again, as long as no other program changed it (when
// touched is false, the rewrite never wrote to it). Says so when the file is left damaged.
static void restore(const target_file &target, int out, bool touched, const backup_file &backup) {
    report_conversion(backup.path, target.file.path, MODE_COPY);
    if (out < 0) {
        struct stat now;
        out = reopen_for_writing(target, &now);
        if (out >= 0 &&
            (!is_the_same_file(target, now) || (!touched && !is_unchanged(target, now)))) {
            close(out);
            out = -1;
        }
    }
    const bool restored = out >= 0 && put_back(out, target, backup) == 0;
    if (out >= 0 && close_written(out) != 0 && restored)
        report_errno(target.file.path);
    if (touched && !restored)
        report_damaged(target, backup);
    else
        clear_rewrite_mark(backup.file.fd);
}

// How an overwrite ended.
enum overwrite_end { OVERWRITTEN, NOT_STARTED, FAILED_HALFWAY };

// Overwrites the file, open as out, with temp from its start, cuts it to temp's length
// and flushes it. Stops before writing when the disk cannot hold the larger of the two
// texts. Returns an overwrite_end, failures reported.
static int overwrite(int out, const target_file &target, const open_file &temp) {
    const off_t new_size = lseek(temp.fd, 0, SEEK_END);
    if (new_size < 0) {
        report_errno(temp.path);
        return NOT_STARTED;
    }
    if (reserve_space(out, std::max(new_size, target.file.status.st_size)) != 0) {
        report_errno(target.file.path);
        return NOT_STARTED;
    }
    bool read_failed;
    if (copy_keeping_holes(temp.fd, out, new_size, true, &read_failed) != 0) {
        report_errno(read_failed ? temp.path : target.file.path);
        return FAILED_HALFWAY;
    }
    if (fdatasync(out) != 0) {
        report_errno(target.file.path);
        return FAILED_HALFWAY;
    }
    return OVERWRITTEN;
}

int write_back(const target_file &target, const open_file &temp, const backup_file &backup) {
    report_conversion(temp.path, target.file.path, MODE_COPY);
    struct stat now;
    const int out = reopen_for_writing(target, &now);
    if (out < 0) {
        restore(target, -1, false, backup);
        return -1;
    }
    if (!is_the_same_file(target, now) || !is_unchanged(target, now)) {
        close(out);
        clear_rewrite_mark(backup.file.fd);
        return -1;
    }
    const int end = overwrite(out, target, temp);
    if (end == FAILED_HALFWAY) {
        restore(target, out, true, backup);
        return -1;
    }
    if (end == NOT_STARTED) {
        close(out);
        clear_rewrite_mark(backup.file.fd);
        return -1;
    }
    if (close_written(out) != 0) {
        report_errno(target.file.path);
        restore(target, -1, true, backup);
        return -1;
    }
    clear_rewrite_mark(backup.file.fd);
    return 0;
}
