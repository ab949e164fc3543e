// Locking a file against other runs, the same on every platform over lock_exclusive: what
// a file system that locks only files open for writing (NFS) asks for is done here.
#include "files.h"

#include <cerrno>
#include <initializer_list>

bool still_at(const directory &dir, const char *name, int fd) {
    file_status there, open;
    return status_at(dir, name, &there) == 0 && status_of(fd, &open) == 0 &&
           same_regular_file_on_volume(there, open);
}

lock_result lock_for_rewrite(const directory &dir, const char *name, int fd, const file_status &st,
                             int *writer, refusal *why) {
    *writer = -1;
    *why = refusal::none;
    const lock_result result = lock_exclusive(fd);
    if (result != lock_result::locked && result != lock_result::needs_writer)
        return result;
    file_status opened;
    const int out = open_in(dir, name, open_for::writing, &opened, why);
    if (out < 0)
        return result == lock_result::locked ? lock_result::locked : lock_result::needs_writer;
    *writer = out;
    // The very object opened for reading, not the same file seen through another device.
    if (!same_regular_file_on_volume(opened, st)) {
        errno = EBADF;
        return lock_result::failed;
    }
    if (result == lock_result::locked)
        return lock_result::locked;
    const lock_result through_writer = lock_exclusive(out);
    // Only a descriptor open for writing is asked, and only needs_writer names that case.
    return through_writer == lock_result::needs_writer ? lock_result::failed : through_writer;
}

entry_lock lock_entry(const directory &dir, const char *name, int *fd, file_status *st) {
    for (open_for access : {open_for::reading, open_for::writing}) {
        switch (open_entry(dir, name, access, fd, st)) {
        case entry_open::absent:
            return entry_lock::absent;
        case entry_open::not_regular:
            return entry_lock::not_regular;
        case entry_open::failed:
            return entry_lock::failed;
        case entry_open::opened:
            break;
        }
        const lock_result locked = lock_exclusive(*fd);
        if (locked == lock_result::locked) {
            if (still_at(dir, name, *fd))
                return entry_lock::locked;
            close_file(*fd);
            *fd = -1;
            return entry_lock::absent;
        }
        const int err = errno;
        close_file(*fd);
        *fd = -1;
        if (locked == lock_result::held_elsewhere)
            return entry_lock::held;
        if (locked == lock_result::failed) {
            errno = err;
            return entry_lock::failed;
        }
        // needs_writer: opened again for writing.
    }
    errno = EBADF;
    return entry_lock::failed;
}
