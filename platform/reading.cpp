// Reading a small file whole, the same on every platform, over read_some.
#include "files.h"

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
