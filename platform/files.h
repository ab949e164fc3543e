// Files by identity: status checks, locks, permissions, private new files, the directory
// a file lives in, and space on disk.
#pragma once

#include <cstddef>
#include <sys/stat.h>
#include <sys/types.h>

// True when a and b are the status of one regular file (same device and inode).
bool same_regular_file(const struct stat &a, const struct stat &b);

// True when now shows another file than then, or the same file written or changed since.
bool file_changed(const struct stat &then, const struct stat &now);

// Permission bits for a new copy of a file with status st: the owner can always read and
// write it, and it gets no more than the source had; set-id and sticky bits never carry.
mode_t copy_mode(const struct stat &st);

// Opens name in dirfd with flags (O_RDONLY or O_WRONLY, and O_CLOEXEC), never following a
// FIFO or device into a wait; a regular file that another process holds a lease on is
// waited for, as any open waits for a lease to be given up. Fills *st, and clears
// O_NONBLOCK on a regular file. Returns the descriptor, or -1 with errno set.
int open_without_waiting(int dirfd, const char *name, int flags, struct stat *st);

// Takes an exclusive advisory lock on fd without waiting. Returns 0, or -1 with errno set
// (EWOULDBLOCK when another open file holds it).
int lock_exclusive(int fd);

// The directory for temporary files, in new storage: TMP when it names something that
// exists (its double quotes removed), else TMPDIR when it exists, else /tmp.
char *temp_dir();

// Room for a private file's name: the prefix and the number create_private_file adds.
constexpr size_t private_name_digits = 20;

// Writes into name, after its first prefix_len bytes, a random decimal number (no
// leading zero) that no entry of dirfd has. name has room for private_name_digits more.
void pick_private_name(int dirfd, char *name, size_t prefix_len);

// Creates the file name relative to dirfd (AT_FDCWD for a full path), readable and
// writable by its owner only, never opening anything that was there; while the name is
// taken, picks another (pick_private_name). Returns the descriptor, open for reading and
// writing, or -1 with errno set.
int create_private_file(int dirfd, char *name, size_t prefix_len);

// Splits path into the directory that holds its last component (new storage; "." when
// there is none) and that component (a pointer into path; "." when path ends in "/").
char *split_path(const char *path, const char **base);

// Opens the directory dir to work relative to it: for reading, else, where the user may
// search it but not read it, as a path only. Returns the descriptor, or -1 with errno set.
int open_directory(const char *dir);

// Flushes the directory dirfd, so that names just given there survive a crash; where it
// was opened as a path only, flushes the whole file system through file, a descriptor on
// it. Returns 0, or -1 with errno set.
int sync_directory(int dirfd, int file);

// Reserves disk space for the first length bytes of fd without changing its size.
// Returns 0 when reserved or when the file system cannot reserve, -1 with errno set
// (ENOSPC, EDQUOT, EFBIG) when the space is not there.
int reserve_space(int fd, off_t length);

// Makes out share all of in's blocks (a reflink), as far as the file system can.
// Returns 0, or -1 with errno set.
int clone_file(int out, int in);
