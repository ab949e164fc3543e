#include "target.h"

#include "platform/files.h"
#include "platform/report.h"
#include "platform/streams.h"

#include <cerrno>

// Locks the file against other runs, and opens the writer, the file open for writing as
// well, where it can be, before anything is made: on an overlay that copies a file of its
// lower layer up, changing its status, and another process's lease is waited out while an
// interruption can still end the run. A file that cannot be opened for writing (a
// read-only one) is left to fail where it is rewritten, unless its lock needs the writer.
// True when locked, false reported.
[[nodiscard]] static bool lock_target(target_file *target) {
    const open_file &file = target->file;
    refusal why;
    switch (
        lock_for_rewrite(*target->dir, target->base, file.fd, file.status, &target->writer, &why)) {
    case lock_result::locked:
        return true;
    case lock_result::held_elsewhere:
        report_failure(file.path, refusal::locked_elsewhere);
        return false;
    case lock_result::needs_writer:
        report_failure_after(
            file.path, "Cannot be locked: this file system locks only files open for writing", why);
        return false;
    case lock_result::failed:
        break;
    }
    report_errno(file.path);
    return false;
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
    refusal why;
    target->dir = open_directory_of(path, &why);
    if (!target->dir) {
        report_failure(path, why);
        return false;
    }
    return open_target_in(base_name(path), path, target);
}

bool open_target_in(const char *base, const char *path, target_file *target) {
    target->base = base;
    open_file &file = target->file;
    file.path = path;
    refusal why;
    file.fd = open_in(*target->dir, target->base, open_for::reading, &file.status, &why);
    if (file.fd < 0) {
        report_failure(path, why);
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

void close_target_files(target_file *target) {
    if (target->writer >= 0)
        close_file(target->writer);
    if (target->file.fd >= 0)
        close_file(target->file.fd);
    target->writer = target->file.fd = -1;
}

void close_target(const target_file &target) {
    target_file files = target;
    close_target_files(&files);
    close_directory(target.dir);
}
