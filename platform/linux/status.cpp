#include "native.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/sysmacros.h>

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
    s.links = static_cast<uint32_t>(st.st_nlink);
    return s;
}

int status_of(int fd, file_status *st) {
    struct stat native;
    if (fstat(fd, &native) != 0)
        return -1;
    *st = status_from(native);
    return 0;
}

// What statx asks for: the status of stat and the birth time.
constexpr unsigned statx_fields = STATX_BASIC_STATS | STATX_BTIME;

// The status the rest of the program sees, from statx's, as status_from has it from stat's
// (glibc's stat makes its device number so where it is made from statx).
static file_status status_from_statx(const struct statx &st) {
    file_status s;
    s.volume = static_cast<uint64_t>(makedev(st.stx_dev_major, st.stx_dev_minor));
    s.index = st.stx_ino;
    s.size = static_cast<int64_t>(st.stx_size);
    s.modified = nanoseconds(st.stx_mtime.tv_sec, st.stx_mtime.tv_nsec);
    s.changed = nanoseconds(st.stx_ctime.tv_sec, st.stx_ctime.tv_nsec);
    s.mode = st.stx_mode;
    s.owner = st.stx_uid;
    s.group = st.stx_gid;
    s.links = st.stx_nlink;
    return s;
}

// The lasting identity of fd, whose statx is native.
static lasting_identity identity_from(int fd, const struct statx &native) {
    lasting_identity id;
    id.index = native.stx_ino;
    if (native.stx_mask & STATX_BTIME)
        id.born = nanoseconds(native.stx_btime.tv_sec, native.stx_btime.tv_nsec);
    // ext4, xfs and btrfs keep a generation; elsewhere the call fails, and none is kept.
    int generation;
    if (ioctl(fd, FS_IOC_GETVERSION, &generation) == 0)
        id.generation = static_cast<unsigned>(generation);
    return id;
}

int status_and_identity_of(int fd, file_status *st, lasting_identity *id) {
    struct statx native;
    if (statx(fd, "", AT_EMPTY_PATH, statx_fields, &native) != 0)
        return -1;
    *st = status_from_statx(native);
    *id = identity_from(fd, native);
    return 0;
}
