// Reading and writing a buffer whole, the same on every platform, over read_some and
// write_some.
#include "files.h"

#include <cerrno>

long read_fully(int fd, void *buf, size_t n) {
    char *p = static_cast<char *>(buf);
    size_t got = 0;
    while (got < n) {
        const long more = read_some(fd, p + got, n - got);
        if (more < 0)
            return -1;
        if (more == 0)
            break;
        got += static_cast<size_t>(more);
    }
    return static_cast<long>(got);
}

int write_all(int fd, const void *buf, size_t n) {
    const char *p = static_cast<const char *>(buf);
    while (n > 0) {
        const long put = write_some(fd, p, n);
        if (put < 0)
            return -1;
        if (put == 0) {
            // A regular file takes nothing only when its file system is full.
            errno = ENOSPC;
            return -1;
        }
        p += put;
        n -= static_cast<size_t>(put);
    }
    return 0;
}
