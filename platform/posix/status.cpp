#include "native.h"

static int64_t nanoseconds(const struct timespec &t) {
    return int64_t(t.tv_sec) * 1000000000 + t.tv_nsec;
}

file_status status_from(const struct stat &st) {
    file_status s;
    s.volume = static_cast<uint64_t>(st.st_dev);
    s.index = static_cast<uint64_t>(st.st_ino);
    s.size = st.st_size;
    s.modified = nanoseconds(st.st_mtim);
    s.changed = nanoseconds(st.st_ctim);
    s.mode = st.st_mode;
    s.owner = st.st_uid;
    s.group = st.st_gid;
    return s;
}

int status_of(int fd, file_status *st) {
    struct stat native;
    if (fstat(fd, &native) != 0)
        return -1;
    *st = status_from(native);
    return 0;
}
