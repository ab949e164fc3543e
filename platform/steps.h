// The steps in which the platforms differ, under the code that all of them share in
// platform/ (opening.cpp, directory.cpp, streams.cpp, temp_dir.cpp, copy.cpp,
// interruptions.cpp): each platform gives these, besides the functions of the portable
// headers it implements itself. For platform/ alone.
#pragma once

#include "directory.h"
#include "files.h"
#include "status.h"

#include <cerrno>
#include <cstddef>
#include <cstdint>

// Closes fd (unless -1) and sets errno to err, for a failure met once fd was open.
// Returns -1.
inline int fail_closing(int fd, int err) {
    if (fd >= 0)
        close_file(fd);
    errno = err;
    return -1;
}

// Closes fd (unless -1) and sets *why to reason, for a refusal met once fd was open.
// errno is EACCES, for the steps in between that look at nothing else. Returns -1.
inline int refuse_closing(int fd, refusal *why, refusal reason) {
    *why = reason;
    return fail_closing(fd, EACCES);
}

// Opening -------------------------------------------------------------------------------

// A descriptor of our own on the open standard stream (a number standard_stream
// returned), sharing its offset, so that it can be closed like any other. On Windows the
// new descriptor is binary, whatever the stream's mode. Returns it, or -1 with errno set
// (EBADF when that descriptor is not open).
[[nodiscard]] int duplicate_stream(int stream);

// Opens path, the name of no standard stream, for reading, following symbolic links as
// open_in does; on Windows letting others read the file but not write it while it is
// open. Returns the descriptor, or -1 with the refusal in *why, or, where *why is
// refusal::none, errno set.
[[nodiscard]] int open_named_source(const char *path, refusal *why);

// What refusing a directory as a source sets errno to: EISDIR; on Windows EACCES, what its
// runtime says when the share modes refuse one.
extern const int directory_source_error;

// Tells the system that fd, a source, is read from its start to its end, where it takes
// such a hint (POSIX's posix_fadvise).
void expect_sequential_reads(int fd);

// Opens path, the name of no standard stream, for writing as open_destination describes
// it, creating it with the permission bits a copy of the file with status source gets;
// it is neither looked at nor emptied here. Returns the descriptor, or -1 with the refusal
// in *why, or, where *why is refusal::none, errno set.
[[nodiscard]] int open_named_destination(const char *path, const file_status &source, refusal *why);

// Private files --------------------------------------------------------------------------

// A number no one can guess: from the system's random source, else from the clock and
// the process, which at least differ from run to run.
uint64_t unguessable_number();

// True when something (a file, a directory, a link) is at name in dir (the full path, with
// dir null), or, on Windows, the system cannot say that nothing is.
bool name_taken(const directory *dir, const char *name);

// Creates the file name in dir (the full path, with dir null) as create_new_file does.
// Returns the descriptor, open for reading and writing, or -1 with errno set (EEXIST when
// the name is taken).
[[nodiscard]] int create_exclusive(const directory *dir, const char *name);

// Adds name, in new storage that the listing takes over (null: memory was short), to the
// listing *names of *count names with room for *room, which it grows as needed (walk.h's
// list_directory). Returns 0, or -1 with errno set (name freed).
[[nodiscard]] int add_to_listing(char ***names, size_t *count, size_t *room, char *name);

// Frees the listing *names of *count names, leaves none, and fails with err: returns -1
// with errno err.
int fail_listing(char ***names, size_t *count, int err);

// The standard streams -------------------------------------------------------------------

bool descriptor_is_open(int fd);

// Opens the null device (/dev/null, NUL) as descriptor fd, which is closed, as are none
// below it. Returns 0, or -1 with errno set.
[[nodiscard]] int open_null_device_as(int fd);

// The number that digits spell, or -1 when they spell none that fits an int. Shared, in
// streams.cpp: the number after /dev/fd/ in a stream's name.
int descriptor_number(const char *digits);

// The directory for temporary files -------------------------------------------------------

// The value of the environment variable name, in UTF-8, in new storage; null where it is
// not set (or, on Windows, cannot be turned into UTF-8).
char *environment_value(const char *name);

// True when path, not empty, leads to something (through links).
bool path_exists(const char *path);

// The platform's own directory for temporary files, where TMP names none, in new
// storage: TMPDIR when it exists, else /tmp; on Windows "/", the root of the current
// drive.
char *default_temp_dir();

// The copy that keeps holes ---------------------------------------------------------------

// Where the first data of fd at or after offset from lies, or -1 with errno set (ENXIO:
// none is, from there to its end). Windows shows no holes: from itself.
[[nodiscard]] int64_t seek_data(int fd, int64_t from);

// Where the first hole of fd at or after offset from, which holds data, begins (its end
// counts as one), or -1 with errno set (ENXIO: from is past its end by now). Windows
// shows no holes: INT64_MAX.
[[nodiscard]] int64_t seek_hole(int fd, int64_t from);

// Makes the length bytes of fd from offset from read as zeros, as a hole, keeping its
// size. Returns 0, or -1 with errno set (ENOTSUP where the file system cannot punch one:
// always on Windows, where no copy meets a hole).
[[nodiscard]] int punch_hole(int fd, int64_t from, int64_t length);

// Lets the kernel copy up to n bytes from *in_at of in to *out_at of out, moving both
// offsets. Returns the count, 0 at in's end, or -1 with errno set where it cannot (never
// on Windows: ENOTSUP), so that the copy goes on through memory.
[[nodiscard]] long copy_by_kernel(int in, int64_t *in_at, int out, int64_t *out_at, size_t n);

// Reads up to n bytes of fd at offset at, or writes them. Returns the count (0 at the end,
// read), or -1 with errno set.
[[nodiscard]] long read_at(int fd, void *buf, size_t n, int64_t at);
[[nodiscard]] long write_at(int fd, const void *buf, size_t n, int64_t at);

// Whether a write_at that fails may still have written part of its bytes: on Windows
// (WriteFile on a full disk); a POSIX write that fails wrote nothing, and one that wrote
// part says how much.
extern const bool failed_writes_may_write;

// Starts writing the n bytes of fd at offset at to the disk, without waiting, where the
// system can be asked to (Linux's sync_file_range): every copy is flushed by its caller
// next, and then finds little left to wait for.
void start_writeback(int fd, int64_t at, int64_t n);

// Interruptions ---------------------------------------------------------------------------

// Holds every interruption that can be held, and lets them through again, as
// hold_interruptions and release_interruptions describe (interruptions.cpp keeps their
// count).
void block_interruptions();
void unblock_interruptions();
