// The in-place run as its sequence of steps: open and lock the file, convert it into a
// temporary file, write the backup, then put the backup in place and write the file back
// (or restore it) with every signal held.
#include "in_place.h"

#include "backup.h"
#include "cleanup.h"
#include "transfer/convert.h"
#include "platform/files.h"
#include "platform/io.h"
#include "platform/signals.h"
#include "platform/streams.h"
#include "steps.h"
#include "write_back.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

static const char lock_refusal[] = "Locked by another process; try again later";

// Locks the file against other runs: through the descriptor it was read by, or, where
// the file system locks only files open for writing (NFS), through one of those, kept
// open in target->lock. Returns 0, or -1 reported.
static int lock_target(target_file *target) {
    const open_file &file = target->file;
    if (lock_exclusive(file.fd) == 0)
        return 0;
    if (errno != EBADF) {
        errno == EWOULDBLOCK ? report(file.path, lock_refusal) : report_errno(file.path);
        return -1;
    }
    struct stat st;
    target->lock = open_without_waiting(target->dir, target->base, O_WRONLY, &st);
    if (target->lock < 0) {
        char reason[256];
        snprintf(reason, sizeof reason,
                 "Cannot be locked: this file system locks only files open for writing: %s",
                 strerror(errno));
        report(file.path, reason);
        return -1;
    }
    if (!same_regular_file(st, file.status) || lock_exclusive(target->lock) != 0) {
        errno == EWOULDBLOCK ? report(file.path, lock_refusal) : report_errno(file.path);
        return -1;
    }
    return 0;
}

// Opens the file's directory, then the file through it, which must be a regular file,
// and locks it against other runs; its status is taken after the lock. Returns 0, or -1
// reported.
static int open_target(const char *path, target_file *target) {
    // Converting a stream the program was given would put its backup beside a name in
    // /dev or /proc.
    if (standard_stream(path) >= 0) {
        report(path, "A standard stream; only a regular file can be converted in place");
        return -1;
    }
    char *dir = split_path(path, &target->base);
    target->dir = open_directory(dir);
    free(dir);
    open_file &file = target->file;
    file.path = path;
    if (target->dir >= 0)
        file.fd = open_without_waiting(target->dir, target->base, O_RDONLY, &file.status);
    if (file.fd < 0) {
        report_errno(path);
        return -1;
    }
    if (!S_ISREG(file.status.st_mode)) {
        report(path, S_ISDIR(file.status.st_mode)
                         ? strerror(EISDIR)
                         : "Not a regular file; only a regular file can be converted in place");
        return -1;
    }
    if (lock_target(target) != 0)
        return -1;
    if (fstat(file.fd, &file.status) != 0) {
        report_errno(path);
        return -1;
    }
    return 0;
}

// Closes what open_target opened.
static void close_target(const target_file &target) {
    const int fds[] = {target.lock, target.file.fd, target.dir};
    for (int fd : fds)
        if (fd >= 0)
            close(fd);
}

// Creates the temporary file under the name picked for it and registers it for removal.
// Returns 0, or -1 reported.
static int create_temp(open_file *temp, char *name, size_t prefix_len) {
    temp->fd = create_removable_file(REMOVE_TEMP, AT_FDCWD, name, prefix_len);
    temp->path = name;
    if (temp->fd < 0)
        report_errno(name);
    return temp->fd < 0 ? -1 : 0;
}

// Hold, rename, rewrite, release: from the moment the old backup is replaced until the
// file is rewritten, or restored, and flushed, no signal can end the run. A failure
// leaves the temporary file behind.
static int replace_backup_and_write_back(const target_file &target, backup_file *backup,
                                         const open_file &temp) {
    hold_signals();
    int result = put_backup_in_place(target, backup);
    if (result == 0)
        result = write_back(target, temp, *backup);
    remove_on_signal(REMOVE_TEMP, -1, nullptr);
    if (result == 0)
        unlink(temp.path);
    release_signals();
    return result;
}

// The run once the names are chosen. Returns the exit status.
static int convert_in_place(const char *path, convert_mode mode, char *temp_name, size_t prefix_len,
                            const char *backup_path) {
    report_conversion(path, temp_name, mode);
    target_file target;
    if (open_target(path, &target) != 0) {
        close_target(target);
        return 1;
    }
    backup_file backup;
    backup.path = backup_path;
    const char *slash = strrchr(backup_path, '/');
    backup.base = slash ? slash + 1 : backup_path;
    int status = 1;
    open_file temp;
    if (check_no_unfinished_rewrite(target, backup) == 0 &&
        create_temp(&temp, temp_name, prefix_len) == 0) {
        if (convert_descriptors(target.file.fd, path, temp.fd, temp.path, mode) == 0 &&
            make_backup(target, &backup) == 0) {
            status = replace_backup_and_write_back(target, &backup, temp) == 0 ? 0 : 1;
            close(backup.file.fd);
        }
        // A failure leaves the temporary file behind, holding what was converted.
        remove_on_signal(REMOVE_TEMP, -1, nullptr);
        close(temp.fd);
    }
    close_target(target);
    return status;
}

int run_in_place(const char *path, convert_mode mode) {
    char *dir = temp_dir();
    const size_t dir_len = strlen(dir);
    char *prefix =
        joined(dir, dir_len, dir_len > 0 && dir[dir_len - 1] == '/' ? "nivrel." : "/nivrel.");
    free(dir);
    const size_t prefix_len = strlen(prefix);
    char digits[private_name_digits + 1];
    memset(digits, '0', private_name_digits);
    digits[private_name_digits] = '\0';
    char *temp_name = joined(prefix, prefix_len, digits);
    free(prefix);
    pick_private_name(AT_FDCWD, temp_name, prefix_len);
    char *backup = backup_name(path);
    on_terminating_signal(remove_registered_files);
    const int status = convert_in_place(path, mode, temp_name, prefix_len, backup);
    free(backup);
    free(temp_name);
    return status;
}
