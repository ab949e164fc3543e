#include "backup.h"

#include "cleanup.h"
#include "transfer/convert.h"
#include "in_place.h"
#include "platform/attributes.h"
#include "platform/files.h"
#include "platform/io.h"
#include "platform/signals.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

char *backup_name(const char *path) {
    const char *name = strrchr(path, '/');
    name = name ? name + 1 : path;
    const char *dot = strrchr(name, '.');
    return joined(path, dot && dot != name ? dot - path : strlen(path), ".bak");
}

int check_no_unfinished_rewrite(const target_file &target, const backup_file &backup) {
    char reason[64 + 4096];
    switch (find_rewrite_mark(target.dir, backup.base, target.file.status)) {
    case 1:
        snprintf(reason, sizeof reason,
                 "An earlier run was stopped while rewriting it; its old text is in %s",
                 backup.path);
        break;
    case 2:
        snprintf(
            reason, sizeof reason,
            "%s holds the old text of another file, whose rewrite is unfinished; left as it is",
            backup.path);
        break;
    default:
        return 0;
    }
    report(target.file.path, reason);
    return -1;
}

// Removes the new backup, which is not to be used. Call with signals held.
static void discard_partial(const target_file &target, backup_file *backup) {
    unlinkat(target.dir, backup->partial, 0);
    remove_on_signal(REMOVE_PARTIAL_BACKUP, -1, nullptr);
    close(backup->file.fd);
    backup->file.fd = -1;
}

// Fills the new backup and flushes it, with everything it must carry set before its one
// flush. Returns 0, or -1 reported.
static int fill_backup(const open_file &file, backup_file *backup) {
    bool read_failed;
    if (copy_keeping_holes(file.fd, backup->file.fd, file.status.st_size, false, &read_failed)) {
        report_errno(read_failed ? file.path : backup->path);
        return -1;
    }
    if (copy_access(backup->file.fd, file.fd, file.status) != 0) {
        report_errno(backup->path);
        return -1;
    }
    if (set_rewrite_mark(backup->file.fd, file.status) != 0 || fsync(backup->file.fd) != 0) {
        report_errno(backup->path);
        return -1;
    }
    return 0;
}

int make_backup(const target_file &target, backup_file *backup) {
    report_conversion(target.file.path, backup->path, MODE_COPY);
    struct stat there;
    if (fstatat(target.dir, backup->base, &there, 0) == 0 &&
        same_regular_file(there, target.file.status)) {
        errno = EACCES;
        report_errno(backup->path);
        return -1;
    }
    const size_t prefix_len = strlen(".nivrel.");
    memcpy(backup->partial, ".nivrel.", prefix_len);
    pick_private_name(target.dir, backup->partial, prefix_len);
    backup->file.fd =
        create_removable_file(REMOVE_PARTIAL_BACKUP, target.dir, backup->partial, prefix_len);
    if (backup->file.fd < 0) {
        report_errno(backup->path);
        return -1;
    }
    backup->file.path = backup->path;
    if (fill_backup(target.file, backup) != 0) {
        hold_signals();
        discard_partial(target, backup);
        release_signals();
        return -1;
    }
    return 0;
}

int put_backup_in_place(const target_file &target, backup_file *backup) {
    // Looked at again: a run on another file with this backup name (notes.txt beside
    // notes.md) may have put its marked backup there while this one was converting.
    if (check_no_unfinished_rewrite(target, *backup) != 0) {
        discard_partial(target, backup);
        return -1;
    }
    if (renameat(target.dir, backup->partial, target.dir, backup->base) != 0) {
        report_errno(backup->path);
        discard_partial(target, backup);
        return -1;
    }
    remove_on_signal(REMOVE_PARTIAL_BACKUP, -1, nullptr);
    if (sync_directory(target.dir, backup->file.fd) != 0) {
        report_errno(backup->path);
        clear_rewrite_mark(backup->file.fd);
        return -1;
    }
    return 0;
}
