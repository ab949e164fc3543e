// The Linux side of private files (platform/steps.h).
#include "platform/steps.h"

#include "native.h"

#include <ctime>
#include <fcntl.h>
#include <sys/random.h>

// From the kernel's random source where it has one ready.
uint64_t unguessable_number() {
    uint64_t n;
    // GRND_NONBLOCK makes getrandom fail at once, rather than hold up the run, while the kernel's
    // source is not ready.
    if (getrandom(&n, sizeof n, GRND_NONBLOCK) == sizeof n)
        return n;
    struct timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    return (static_cast<uint64_t>(now.tv_nsec) << 32) ^ static_cast<uint64_t>(now.tv_sec) ^
           (static_cast<uint64_t>(getpid()) << 16);
}

// A link counts as taken even when it leads nowhere, since it is not followed. A null dir stands
// for the current directory.
bool name_taken(const directory *dir, const char *name) {
    struct stat st;
    return fstatat(dir ? dir->fd : AT_FDCWD, name, &st, AT_SYMLINK_NOFOLLOW) == 0;
}

int create_exclusive(const directory *dir, const char *name) {
    const int fd = openat(dir ? dir->fd : AT_FDCWD, name,
                          O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    // syncfs refuses a path-only descriptor, so flush_file_system needs this duplicate, which
    // outlives the caller's fd. The minimum of 3 keeps it off the standard streams.
    if (fd >= 0 && dir && dir->path_only && dir->file_on_it < 0)
        dir->file_on_it = fcntl(fd, F_DUPFD_CLOEXEC, 3);
    return fd;
}
