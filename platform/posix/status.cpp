#include "native.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>

// A time of the system's, in seconds and nanoseconds, as nanoseconds since 1970.
static int64_t nanoseconds(int64_t seconds, int64_t nanos) {
    return seconds * 1000000000 + nanos;
}

file_status status_from(const struct stat &st) {
    file_status s;
    s.volume = static_cast<uint64_t>(st.st_dev);
    s.index = static_cast<uint64_t>(st.st_ino);
    s.size = st.st_size;
    s.modified = nanoseconds(st.st_mtim.tv_sec, st.st_mtim.tv_nsec);
    s.changed = nanoseconds(st.st_ctim.tv_sec, st.st_ctim.tv_nsec);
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
        id->born = nanoseconds(native.stx_btime.tv_sec, native.stx_btime.tv_nsec);
    // ext4, xfs and btrfs keep a generation; elsewhere the call fails, and none is kept.
    int generation;
    if (ioctl(fd, FS_IOC_GETVERSION, &generation) == 0)
        id->generation = static_cast<unsigned>(generation);
    return 0;
}
