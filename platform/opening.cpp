// Opening a conversion's source and destination, the same on every platform once the
// file is open (steps.h gives the steps in which the platforms differ).
#include "files.h"
#include "steps.h"
#include "streams.h"

#include <cerrno>

// A descriptor of our own on the descriptor stream that the program was given (a number
// standard_stream returned), so that it can be closed like any other. -1 (EBADF) when
// that descriptor is not open, or was closed when the program started (what stands
// there now is the null device).
static int given_descriptor(int stream) {
    if (closed_at_start(stream)) {
        errno = EBADF;
        return -1;
    }
    return duplicate_stream(stream);
}

int open_source(const char *path, file_status *st, refusal *why) {
    *why = refusal::none;
    const int stream = standard_stream(path);
    const int fd = stream >= 0 ? given_descriptor(stream) : open_named_source(path, why);
    if (fd < 0)
        return -1;
    if (status_of(fd, st) != 0)
        return fail_closing(fd, errno);
    if (is_directory(*st))
        return fail_closing(fd, directory_source_error);
    expect_sequential_reads(fd);
    return fd;
}

int open_destination(const char *path, const file_status &source, refusal *why) {
    *why = refusal::none;
    const int stream = standard_stream(path);
    const bool given = stream >= 0;
    const int fd = given ? given_descriptor(stream) : open_named_destination(path, source, why);
    if (fd < 0)
        return -1;
    file_status st;
    if (status_of(fd, &st) != 0)
        return fail_closing(fd, errno);
    // Under any name: Windows' share modes refuse the source's own names as they open it,
    // but not a standard stream that leads to it.
    if (same_regular_file(st, source))
        return fail_closing(fd, EACCES);
    // A given descriptor is written where it stands: neither locked nor emptied.
    if (given || !is_regular(st))
        return fd;
    // Locked as the in-place run locks its file, so that neither run writes a file the
    // other is writing. Where nothing can be locked, the in-place run refuses every file,
    // so there is none to keep away from.
    if (lock_exclusive(fd) == lock_result::held_elsewhere)
        return refuse_closing(fd, why, refusal::locked_elsewhere);
    // A new file is not emptied: on some file systems (ext4) truncating even an empty
    // file makes closing it start writing it back.
    if (st.size > 0 && set_length(fd, 0) != 0)
        return fail_closing(fd, errno);
    return fd;
}
