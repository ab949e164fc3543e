// What the program knows of a file it has open or looks at: which file it is, what kind,
// its size and when it was last written or changed. The platform fills it; the rest of
// the program reads it only through the functions here.
#pragma once

#include <cstdint>

struct file_status {
    uint64_t volume = 0, index = 0;    // which file: device and inode, or volume and index
                                       // (Windows: the volume serial number and file index)
    int64_t size = 0;                  // in bytes
    int64_t modified = 0, changed = 0; // nanoseconds since 1970: data written; anything changed
    // Its kind (kind_bits) and, for platform/ alone, who may do what with it as POSIX keeps
    // it: permission bits, user and group ids; access.h answers the program's questions
    // about them. Windows keeps access in lists, and leaves all but the kind 0.
    uint32_t mode = 0;
    uint32_t owner = 0, group = 0;
    uint32_t links = 1; // how many names it has (hard links)
};

// The kind bits of file_status::mode, with POSIX's values on every platform.
constexpr uint32_t kind_bits = 0170000, regular_kind = 0100000, directory_kind = 0040000,
                   link_kind = 0120000;

// Fills *st with the status of the open descriptor fd. Returns 0, or -1 with errno set.
[[nodiscard]] int status_of(int fd, file_status *st);

// True when st is the status of a regular file, or of a directory.
bool is_regular(const file_status &st);
bool is_directory(const file_status &st);

// True when st is the status of a symbolic link itself.
bool is_link(const file_status &st);

// True when a and b are the status of one regular file, under any name: the same volume
// and index, or, where one file shows through two volumes (an overlay's merged view and
// its layer), the same index, size and times to the nanosecond on different volumes.
bool same_regular_file(const file_status &a, const file_status &b);

// True when a and b are the status of one regular file seen through one volume (the same
// volume and index), as a file opened again by the same name is: where what matters is
// the very object opened (a lock is taken on it), not only the data.
bool same_regular_file_on_volume(const file_status &a, const file_status &b);

// True when now shows another file than then, or the same file written or changed since.
bool file_changed(const file_status &then, const file_status &now);

// True when now shows another file than then, or the same file with its data written
// since: its size or modification time moved. Its change time, which setting an
// attribute moves too, is not looked at.
bool data_changed(const file_status &then, const file_status &now);

// What identifies a file across a remount or a reboot, either of which may give its volume
// another number: its index, with its birth time and its generation number where the
// file system keeps them (0 where it does not).
struct lasting_identity {
    uint64_t index = 0;
    int64_t born = 0; // nanoseconds since 1970
    uint64_t generation = 0;
};

// Fills *id for the open descriptor fd. Returns 0, or -1 with errno set.
[[nodiscard]] int lasting_identity_of(int fd, lasting_identity *id);

// Fills *st and *id for the open descriptor fd, as status_of and lasting_identity_of do,
// with one look at the file where the platform has one for both (statx). Returns 0, or -1
// with errno set.
[[nodiscard]] int status_and_identity_of(int fd, file_status *st, lasting_identity *id);

// True when a and b identify one file: the same index, and the same birth time and
// generation, at least one of which is kept. An index alone, which another file on
// another volume may have, never says so.
bool same_lasting_file(const lasting_identity &a, const lasting_identity &b);

// Room for a file's identity as text, and its terminating NUL.
constexpr unsigned identity_room = 128;

// Writes the identity of the file with status st and lasting identity lasting into text
// (identity_room bytes), as one word: its volume and index, then its birth time and
// generation. What the marks of a rewrite name a file by.
void write_identity(const file_status &st, const lasting_identity &lasting, char *text);

// True when text, an identity as write_identity wrote it (or as an earlier version did:
// volume and index alone), names the file with status st and lasting identity lasting:
// where text has a lasting part (a birth time or a generation), by its lasting identity
// alone (same_lasting_file), on any volume, so that a remount that gave the volume
// another number still finds it and a new file that got an old file's index does not;
// else by its volume and index.
bool identity_names(const char *text, const file_status &st, const lasting_identity &lasting);

// True when text, an identity as write_identity wrote it, has a lasting part: where it has
// none, its volume and index may name another file after a remount (exFAT through FUSE
// numbers its files anew at each mount), and only the file's name tells.
bool identity_is_lasting(const char *text);
