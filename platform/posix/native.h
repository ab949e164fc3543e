// What the POSIX implementations of the platform share: the directory handle's inside,
// and a file status from the system's own.
#pragma once

#include "platform/status.h"

#include <sys/stat.h>

struct directory {
    int fd;
};

// The status the rest of the program sees, from the system's.
file_status status_from(const struct stat &st);
