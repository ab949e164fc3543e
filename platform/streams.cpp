// The standard streams' bookkeeping, the same on every platform.
#include "streams.h"

#include "steps.h"

#include <climits>
#include <cstdlib>

// Which of descriptors 0, 1 and 2 were closed when the program started.
static bool closed[3];

void open_standard_descriptors() {
    for (int fd = 0; fd <= 2; fd++) {
        if (descriptor_is_open(fd))
            continue;
        closed[fd] = true;
        if (open_null_device_as(fd) != 0)
            _Exit(1);
    }
}

bool closed_at_start(int fd) {
    return fd >= 0 && fd <= 2 && closed[fd];
}

int descriptor_number(const char *digits) {
    if (*digits == '\0')
        return -1;
    int n = 0;
    for (const char *p = digits; *p; p++) {
        if (*p < '0' || *p > '9' || n > (INT_MAX - (*p - '0')) / 10)
            return -1;
        n = n * 10 + (*p - '0');
    }
    return n;
}
