#include "native.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>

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

int lasting_identity_of(int fd, lasting_identity *id) {
    struct statx native;
    if (statx(fd, "", AT_EMPTY_PATH, STATX_INO | STATX_BTIME, &native) != 0)
        return -1;
    *id = lasting_identity();
    id->index = native.stx_ino;
    if (native.stx_mask & STATX_BTIME)
        id->born = int64_t(native.stx_btime.tv_sec) * 1000000000 + native.stx_btime.tv_nsec;
    // ext4, xfs and btrfs keep a generation; elsewhere the call fails, and none is kept.
    int generation;
    if (ioctl(fd, FS_IOC_GETVERSION, &generation) == 0)
        id->generation = static_cast<unsigned>(generation);
    return 0;
}
