// What the Linux implementations of the platform share: the directory handle's inside, a
// file status from the system's own, calls made again when a signal interrupted them, and
// the names of this process's descriptors.
#pragma once

#include "platform/status.h"

#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>

struct directory {
    int fd;
    bool path_only; // opened as a path only: the user may search it, not read it
    // Where it is opened as a path only, a descriptor of the first file created in it (-1
    // until then), kept to flush the file system it is on.
    mutable int file_on_it;
};

// Whether a call that has just failed, with errno set, is to be made again: when it was
// interrupted (EINTR). While interruptions are held (hold_interruptions) no signal can
// interrupt a call, and a file system that answers every call so would keep the run busy
// for ever, every held signal (SIGTERM too) waiting: there the call is given up, failing
// with EINTR, once *interrupted has counted a hundred interruptions in a row. The caller
// starts *interrupted at 0, and sets it back to 0 when a call gets somewhere. In
// interruptions.cpp.
bool call_again(int *interrupted);

// The result of call(), a system call that returns -1 on failure, made again as
// call_again says while a signal interrupts it.
template <typename Call> auto retried(Call call) {
    decltype(call()) result;
    int interrupted = 0;
    do {
        result = call();
    } while (result < 0 && call_again(&interrupted));
    return result;
}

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
