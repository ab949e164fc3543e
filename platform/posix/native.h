// What the POSIX implementations of the platform share: the directory handle's inside,
// and a file status from the system's own.
#pragma once

#include "platform/status.h"

#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>

struct directory {
    int fd;
};

// The status the rest of the program sees, from the system's.
file_status status_from(const struct stat &st);

// Closes fd, keeping errno as it was, for a failure being passed on.
inline void close_keeping_errno(int fd) {
    const int err = errno;
    close(fd);
    errno = err;
}
