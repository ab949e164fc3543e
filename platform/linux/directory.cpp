/*
 * Works on the entries of one directory through a descriptor held open on it, so that looking,
 * opening, renaming and removing keep to the same directory even if its path is later renamed or
 * replaced. open_directory_of makes the handle the other calls take, and close_directory ends it.
 * Failures come back as a null pointer, -1 or an entry_open value, with the reason left in errno.
 */
#include "platform/directory.h"

#include "follow.h"
#include "native.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

const char directory_separator[] = "/";

bool is_separator(char c) {
    return c == '/';
}

const char *last_component(const char *path) {
    const char *slash = strrchr(path, '/');
    return slash ? slash + 1 : path;
}

directory *open_directory_of(const char *path, refusal *why) {
    const int handle = open_parent_path(path, why);
    if (handle < 0)
        return nullptr;
    // Opened again for reading, to be flushed, where the user may; else the path handle.
    int fd = openat(handle, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // Only EACCES falls back to the path handle, which needs no read permission on the directory;
    // after another error the handle is closed and fd stays -1, so null is returned below.
    if (fd >= 0 || errno != EACCES)
        close_keeping_errno(handle);
    else
        fd = handle;
    directory *d = fd >= 0 ? static_cast<directory *>(malloc(sizeof(directory))) : nullptr;
    if (fd >= 0 && !d) {
        close(fd);
        errno = ENOMEM;
    }
    if (!d)
        return nullptr;
    d->fd = fd;
    // The two numbers can be equal only after the fallback, since handle was still open when fd
    // was opened.
    d->path_only = fd == handle;
    d->file_on_it = -1;
    return d;
}

void close_directory(directory *dir) {
    if (!dir)
        return;
    close(dir->fd);
    // A descriptor put in file_on_it belongs to the directory from then on and is closed with it.
    if (dir->file_on_it >= 0)
        close(dir->file_on_it);
    free(dir);
}

int status_at(const directory &dir, const char *name, file_status *st) {
    struct stat native;
    if (fstatat(dir.fd, name, &native, AT_SYMLINK_NOFOLLOW) != 0)
        return -1;
    *st = status_from(native);
    return 0;
}

int status_of_target(const directory &dir, const char *name, file_status *st) {
    struct stat native;
    if (fstatat(dir.fd, name, &native, 0) != 0)
        return -1;
    *st = status_from(native);
    return 0;
}

bool can_flush_directory() {
    return true;
}

int flush_directory(const directory &dir) {
    // A path handle cannot be flushed, nor its file system flushed through it.
    if (dir.path_only) {
        if (dir.file_on_it < 0) {
            errno = EBADF;
            return -1;
        }
        // Flushes the whole file system that file_on_it lies on, the directory's entries included.
        return syncfs(dir.file_on_it);
    }
    if (fsync(dir.fd) == 0)
        return 0;
    // A file system that cannot flush a directory keeps nothing there to flush.
    return errno == EINVAL ? 0 : -1;
}

int check_name_length(const directory &dir, const char *name) {
    const long longest = fpathconf(dir.fd, _PC_NAME_MAX);
    // A negative limit means none is known, so the name passes. With a limit of 255, a name of 255
    // bytes passes and one of 256 is refused.
    if (longest < 0 || strlen(name) <= static_cast<size_t>(longest))
        return 0;
    errno = ENAMETOOLONG;
    return -1;
}

int rename_over(const directory &dir, const char *from, const char *to) {
    return renameat(dir.fd, from, dir.fd, to);
}

int remove_file(const directory *dir, const char *name) {
    return unlinkat(dir ? dir->fd : AT_FDCWD, name, 0);
}

entry_open open_entry(const directory &dir, const char *name, open_for access, int *fd,
                      file_status *st) {
    struct stat there;
    if (fstatat(dir.fd, name, &there, AT_SYMLINK_NOFOLLOW) != 0)
        return errno == ENOENT || errno == ENAMETOOLONG ? entry_open::absent : entry_open::failed;
    if (!S_ISREG(there.st_mode))
        return entry_open::not_regular;
    const int flags = access == open_for::reading   ? O_RDONLY
                      : access == open_for::writing ? O_WRONLY
                                                    : O_WRONLY | O_APPEND;
    *fd = openat(dir.fd, name, flags | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    // ENOENT and ELOOP here mean the entry was removed, or replaced by a link, since the look
    // above.
    if (*fd < 0)
        return errno == ENOENT  ? entry_open::absent
               : errno == ELOOP ? entry_open::not_regular
                                : entry_open::failed;
    struct stat opened;
    const bool looked = fstat(*fd, &opened) == 0;
    if (looked && S_ISREG(opened.st_mode)) {
        *st = status_from(opened);
        return entry_open::opened;
    }
    // Swapped for something else between the two looks: that is never read.
    close_keeping_errno(*fd);
    *fd = -1;
    return looked ? entry_open::not_regular : entry_open::failed;
}
