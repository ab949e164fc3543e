#include "target.h"

#include "platform/files.h"
#include "platform/report.h"
#include "platform/streams.h"

#include <cerrno>

// Reports a lock that could not be taken on path.
static void report_lock_failure(const char *path, lock_result result) {
    report_error(path, result == lock_result::held_elsewhere ? locked_elsewhere : errno);
}

// Opens the file for writing as well, where it can be, before anything is made: on an
// overlay that copies a file of its lower layer up, changing its status, and another
// process's lease is waited out while an interruption can still end the run. A file that
// cannot be opened for writing (a read-only one) is left to fail where it is rewritten,
// unless lock_needs_writer says the lock can only be taken through the writer (NFS). True
// when done, false reported.
[[nodiscard]] static bool open_writer(target_file *target, bool lock_needs_writer) {
    file_status st;
    target->writer = open_in(*target->dir, target->base, open_for::writing, &st);
    if (target->writer < 0) {
        if (!lock_needs_writer)
            return true;
        report_errno_after(target->file.path,
                           "Cannot be locked: this file system locks only files open for writing");
        return false;
    }
    // The very object opened for reading, not the same file seen through another device.
    if (!same_regular_file_on_volume(st, target->file.status)) {
        report_error(target->file.path, EBADF);
        return false;
    }
    return true;
}

// Locks the file against other runs: through the descriptor it was read by, or, where
// the file system locks only files open for writing (NFS), through the writer. Opens the
// writer (open_writer) once the lock is known to be free. True when locked, false
// reported.
[[nodiscard]] static bool lock_target(target_file *target) {
    const open_file &file = target->file;
    lock_result result = lock_exclusive(file.fd);
    if (result != lock_result::locked && result != lock_result::needs_writer) {
        report_lock_failure(file.path, result);
        return false;
    }
    if (!open_writer(target, result == lock_result::needs_writer))
        return false;
    if (result == lock_result::locked)
        return true;
    result = lock_exclusive(target->writer);
    if (result != lock_result::locked) {
        report_lock_failure(file.path, result);
        return false;
    }
    return true;
}

// True when the name the file was opened by is a symbolic link (or names another file by
// now): the backup beside it must not show what the link's target hid.
static bool named_by_link(const target_file &target) {
    file_status st;
    return status_at(*target.dir, target.base, &st) != 0 ||
           !same_regular_file(st, target.file.status);
}

bool open_target(const char *path, target_file *target) {
    // Converting a stream the program was given would put its backup beside a name in
    // /dev or /proc.
    if (standard_stream(path) >= 0) {
        report(path, "A standard stream; only a regular file can be converted in place");
        return false;
    }
    target->base = base_name(path);
    target->dir = open_directory_of(path);
    open_file &file = target->file;
    file.path = path;
    if (target->dir)
        file.fd = open_in(*target->dir, target->base, open_for::reading, &file.status);
    if (file.fd < 0) {
        report_errno(path);
        return false;
    }
    if (!is_regular(file.status)) {
        if (is_directory(file.status))
            report_error(path, EISDIR);
        else
            report(path, "Not a regular file; only a regular file can be converted in place");
        return false;
    }
    if (!lock_target(target))
        return false;
    if (status_and_identity_of(file.fd, &file.status, &target->lasting) != 0 ||
        read_privileges(file.fd, &target->privileges) != 0) {
        report_errno(path);
        return false;
    }
    target->named_by_link = named_by_link(*target);
    return true;
}

void close_target(const target_file &target) {
    if (target.writer >= 0)
        close_file(target.writer);
    if (target.file.fd >= 0)
        close_file(target.file.fd);
    close_directory(target.dir);
}
