#include "convert.h"

#include "gather.h"
#include "kernels/kernels.h"
#include "pipeline.h"
#include "platform/files.h"
#include "platform/io.h"
#include "platform/streams.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

int verbosity = 0;

// The output gathered for writing: allocated at the first conversion that needs it, so
// that a run that needs none (or a tight address-space limit) does not pay for it.
static byte *output;

void report_conversion(const char *source, const char *destination, convert_mode mode) {
    if (verbosity >= 2)
        fprintf(stderr, "\nSource     : %s\nDestination: %s\n", source, destination);
    if (verbosity >= 1 && (mode != MODE_COPY || verbosity >= 2))
        fprintf(stderr, "%s\n", mode_descriptions[mode].text);
}

// Closes fd and reports err on path. Returns -1.
static int fail_open(int fd, int err, const char *path) {
    close(fd);
    errno = err;
    perror(path);
    return -1;
}

// A descriptor of our own on the given descriptor stream, sharing its offset and its
// appending, so that it can be closed like any other. -1 (EBADF) when that stream is
// closed, or was when the program started (what stands there now is /dev/null).
static int given_descriptor(int stream) {
    if (closed_at_start(stream)) {
        errno = EBADF;
        return -1;
    }
    return fcntl(stream, F_DUPFD_CLOEXEC, 3);
}

// Opens the source for reading and fills *st. Returns the descriptor, or -1 reported.
static int open_source(const char *source, struct stat *st) {
    const int stream = standard_stream(source);
    int fd = stream >= 0 ? given_descriptor(stream) : open(source, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        perror(source);
        return -1;
    }
    if (fstat(fd, st) != 0)
        return fail_open(fd, errno, source);
    if (S_ISDIR(st->st_mode))
        return fail_open(fd, EISDIR, source);
    posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
    return fd;
}

// Opens the destination for writing and empties it, unless it is the source file itself,
// which is refused as "Permission denied" before anything is written. Returns the
// descriptor, or -1 reported.
static int open_destination(const char *destination, const struct stat &source) {
    const int stream = standard_stream(destination);
    const bool given = stream >= 0;
    int fd = given ? given_descriptor(stream)
                   : open(destination, O_WRONLY | O_CREAT | O_CLOEXEC, copy_mode(source));
    if (fd < 0) {
        perror(destination);
        return -1;
    }
    struct stat st;
    if (fstat(fd, &st) != 0)
        return fail_open(fd, errno, destination);
    if (same_regular_file(st, source))
        return fail_open(fd, EACCES, destination);
    // A new file is not emptied: on some file systems (ext4) truncating even an empty
    // file makes closing it start writing it back. A given descriptor is written where
    // it stands.
    if (!given && S_ISREG(st.st_mode) && st.st_size > 0 && ftruncate(fd, 0) != 0)
        return fail_open(fd, errno, destination);
    return fd;
}

// Converts from in to out, each gathered buffer written before the next is gathered. After
// a read error, what came before it is written first. Returns a transfer_result, with the
// errno of a failure in *err.
static int convert_one_thread(int in, int out, convert_mode mode, int *err) {
    byte *const source_piece = source_scratch();
    if (!output)
        output = new_transfer_buffer(gather_room);
    if (!source_piece || !output) {
        *err = ENOMEM;
        return TRANSFER_NO_MEMORY;
    }
    convert_state state;
    for (;;) {
        size_t len;
        const int end = gather_converted(in, mode, &state, source_piece, output, &len, err);
        if (len > 0 && write_all(out, output, len) != 0) {
            *err = errno;
            return TRANSFER_WRITE_FAILED;
        }
        if (end == GATHER_END)
            return TRANSFER_DONE;
        if (end == GATHER_READ_ERROR)
            return TRANSFER_READ_FAILED;
    }
}

int convert_descriptors(int in, const char *source, int out, const char *destination,
                        convert_mode mode) {
    if (mode == MODE_COPY && kernel_copy(in, out))
        return 0;
    int err = 0;
    int result = pipeline_pays(in) ? convert_pipelined(in, out, mode, &err) : TRANSFER_NOT_STARTED;
    if (result == TRANSFER_NOT_STARTED)
        result = convert_one_thread(in, out, mode, &err);
    if (result == TRANSFER_DONE)
        return 0;
    errno = err;
    perror(result == TRANSFER_WRITE_FAILED ? destination : source);
    return -1;
}

int convert_file(const char *source, const char *destination, convert_mode mode) {
    report_conversion(source, destination, mode);
    struct stat source_status;
    int in = open_source(source, &source_status);
    if (in < 0)
        return -1;
    int out = open_destination(destination, source_status);
    if (out < 0) {
        close(in);
        return -1;
    }
    int result = convert_descriptors(in, source, out, destination, mode);
    close(in);
    if (close_written(out) != 0) {
        perror(destination);
        result = -1;
    }
    return result;
}
