// A disk that writes down what it is sent: a FUSE file system of one file, "disk", kept in
// an image file, that logs every write and flush it receives, in the order it receives
// them. A loop device on "disk" with a file system on it then leaves in the log what that
// file system sent its disk, for the power-loss test to replay. A write to the file
// "mark" logs a marker, so that the test can tell the writes before a step of its own
// from those after it.
//
//     logged_disk IMAGE LOG MOUNTPOINT
//
// Runs in the foreground, on one thread, so that requests are taken one at a time in the
// order they arrive; fusermount3 -u MOUNTPOINT ends it, with the log written out.
//
// Each log record is a kind byte ('W' write, 'Z' range zeroed, 'F' flush, 'M' marker), the
// offset and the length as 64-bit little-endian numbers, then the bytes written (W) or the
// marker's text (M).
#define FUSE_USE_VERSION 31

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <fuse.h>
#include <linux/falloc.h>
#include <sys/stat.h>
#include <unistd.h>

static int image = -1;
static FILE *log_file = nullptr;

static const char disk_path[] = "/disk";
static const char mark_path[] = "/mark";

// Appends one record to the log. Returns 0, or -errno.
static int log_record(char kind, uint64_t offset, uint64_t length, const char *bytes) {
    unsigned char head[17];
    head[0] = static_cast<unsigned char>(kind);
    for (int i = 0; i < 8; i++) {
        head[1 + i] = static_cast<unsigned char>(offset >> (8 * i));
        head[9 + i] = static_cast<unsigned char>(length >> (8 * i));
    }
    if (fwrite(head, 1, sizeof head, log_file) != sizeof head ||
        (bytes && fwrite(bytes, 1, length, log_file) != length))
        return -EIO;
    return 0;
}

static int disk_getattr(const char *path, struct stat *st, struct fuse_file_info *) {
    memset(st, 0, sizeof *st);
    if (strcmp(path, "/") == 0) {
        st->st_mode = S_IFDIR | 0755;
        st->st_nlink = 2;
        return 0;
    }
    if (strcmp(path, mark_path) == 0) {
        st->st_mode = S_IFREG | 0200;
        st->st_nlink = 1;
        return 0;
    }
    if (strcmp(path, disk_path) != 0)
        return -ENOENT;
    struct stat image_st;
    if (fstat(image, &image_st) != 0)
        return -errno;
    st->st_mode = S_IFREG | 0600;
    st->st_nlink = 1;
    st->st_size = image_st.st_size;
    return 0;
}

static int disk_open(const char *path, struct fuse_file_info *fi) {
    if (strcmp(path, disk_path) != 0 && strcmp(path, mark_path) != 0)
        return -ENOENT;
    // Every read and write of the loop device comes here, none kept in a cache between.
    fi->direct_io = 1;
    return 0;
}

static int disk_read(const char *path, char *buf, size_t size, off_t at, struct fuse_file_info *) {
    if (strcmp(path, disk_path) != 0)
        return -EACCES;
    const ssize_t got = pread(image, buf, size, at);
    return got < 0 ? -errno : static_cast<int>(got);
}

static int disk_write(const char *path, const char *buf, size_t size, off_t at,
                      struct fuse_file_info *) {
    if (strcmp(path, mark_path) == 0) {
        const int logged = log_record('M', 0, size, buf);
        fflush(log_file);
        return logged < 0 ? logged : static_cast<int>(size);
    }
    if (strcmp(path, disk_path) != 0)
        return -EACCES;
    const ssize_t put = pwrite(image, buf, size, at);
    if (put < 0)
        return -errno;
    const int logged = log_record('W', static_cast<uint64_t>(at), static_cast<uint64_t>(put), buf);
    return logged < 0 ? logged : static_cast<int>(put);
}

// A flush of the loop device arrives as an fsync of its backing file.
static int disk_fsync(const char *path, int, struct fuse_file_info *) {
    return strcmp(path, disk_path) == 0 ? log_record('F', 0, 0, nullptr) : 0;
}

// A discard or a zeroed range arrives as a hole punched in, or a range zeroed of, the
// backing file: logged as a write of zeros.
static int disk_fallocate(const char *path, int mode, off_t at, off_t length,
                          struct fuse_file_info *) {
    if (strcmp(path, disk_path) != 0)
        return -EACCES;
    if (!(mode & (FALLOC_FL_PUNCH_HOLE | FALLOC_FL_ZERO_RANGE)))
        return 0;
    if (fallocate(image, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, at, length) != 0)
        return -errno;
    return log_record('Z', static_cast<uint64_t>(at), static_cast<uint64_t>(length), nullptr);
}

static int disk_truncate(const char *, off_t, struct fuse_file_info *) {
    return 0;
}

static void disk_destroy(void *) {
    fclose(log_file);
}

int main(int argc, char **argv) {
    if (argc != 4) {
        fprintf(stderr, "usage: logged_disk IMAGE LOG MOUNTPOINT\n");
        return 2;
    }
    image = open(argv[1], O_RDWR | O_CLOEXEC);
    log_file = fopen(argv[2], "wbe");
    if (image < 0 || !log_file) {
        perror(image < 0 ? argv[1] : argv[2]);
        return 1;
    }
    static struct fuse_operations operations = {};
    operations.getattr = disk_getattr;
    operations.open = disk_open;
    operations.read = disk_read;
    operations.write = disk_write;
    operations.fsync = disk_fsync;
    operations.fallocate = disk_fallocate;
    operations.truncate = disk_truncate;
    operations.destroy = disk_destroy;
    char *fuse_argv[] = {argv[0], const_cast<char *>("-f"), const_cast<char *>("-s"), argv[3],
                         nullptr};
    return fuse_main(4, fuse_argv, &operations, nullptr);
}
