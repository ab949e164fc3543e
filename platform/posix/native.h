// What the POSIX implementations of the platform share: the directory handle's inside, a
// file status from the system's own, and the names of this process's descriptors.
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

// The descriptor of this process that name in dir (a directory handle) names as it is
// written: stdin, stdout or stderr in /dev (0, 1, 2), or N in this process's descriptor
// directory (/proc/PID/fd, or its thread's /proc/PID/task/TID/fd: where /dev/fd,
// /proc/self/fd and /proc/thread-self/fd lead). -1 for every other name. In streams.cpp.
int descriptor_named(int dir, const char *name);
