// What each platform gives the code of opening that all platforms share (destination.cpp):
// the steps in which they differ; and the one way every opening gives up on a descriptor.
// For platform/ alone.
#pragma once

#include "files.h"
#include "status.h"

#include <cerrno>

// A descriptor of our own on the descriptor stream that the program was given (a number
// standard_stream returned), sharing its offset, so that it can be closed like any other.
// -1 (EBADF) when that descriptor is not open, or was closed when the program started
// (what stands there now is the null device). On Windows the new descriptor is binary,
// whatever the stream's mode.
[[nodiscard]] int given_descriptor(int stream);

// Opens path, the name of no standard stream, for writing as open_destination describes
// it, creating it with the permission bits a copy of the file with status source gets;
// it is neither looked at nor emptied here. Returns the descriptor, or -1 with errno set.
[[nodiscard]] int open_named_destination(const char *path, const file_status &source);

// Closes fd (unless -1) and sets errno to err, for a failure met once fd was open.
// Returns -1.
inline int fail_closing(int fd, int err) {
    if (fd >= 0)
        close_file(fd);
    errno = err;
    return -1;
}
