// Opening files, reading and writing them, flushing them and setting their length.
// Descriptors are the C runtime's (POSIX's, or the Windows runtime's low-level ones).
#pragma once

#include "directory.h"
#include "refusal.h"
#include "status.h"

#include <cstddef>
#include <cstdint>

// Opens the source of a conversion for reading, following symbolic links as open_in does
// (refusal::link_of_another_user for one not followed), fills *st, and refuses a directory
// (EISDIR; on Windows EACCES, as the share modes there refuse it). On Windows others may
// read the file but not write it while it is open (a file another program writes is
// EACCES). The names of the standard streams (/dev/stdin, /dev/fd/N, ..., and the links
// that lead to them: standard_stream) stand for the descriptors the program was given: a
// new descriptor on the same open file is returned, EBADF when that stream was closed
// when the program started. Returns the descriptor, or -1 with the refusal in *why, or,
// where *why is refusal::none, errno set.
[[nodiscard]] int open_source(const char *path, file_status *st, refusal *why);

// Opens the destination of a conversion for writing, following symbolic links as
// open_directory_of and open_in do (a file is created at the end of links only when they
// are all the runner's or root's), creating it with the permission bits a copy of the
// source gets (on Windows never read-only), and empties it, unless it is the source file
// itself (under any name), which is refused with EACCES before anything is written (on
// Windows by the share modes of both opens, which also refuse a file another program has
// open for writing). A regular file is locked first, as lock_exclusive locks, and held
// for as long as the descriptor is open; one whose lock another open file holds is
// refused (refusal::locked_elsewhere), not emptied. A standard stream's name stands for
// its descriptor, used as it is. Returns the descriptor, or -1 with the refusal in *why,
// or, where *why is refusal::none, errno set.
[[nodiscard]] int open_destination(const char *path, const file_status &source, refusal *why);

// Opens name in dir, never following a FIFO or device into a wait; a regular file that
// another process holds a lease on (an oplock, on Windows) is waited for, as any open
// waits for a lease to be given up. A symbolic link there is followed only when its
// owner, and the owner of each link it leads on to, is the runner, root, or the owner of
// the file they end at; else nothing is opened (refusal::link_of_another_user). What was
// checked is what is opened. On Windows links are followed as the system follows them;
// the file cannot be renamed or removed while it is open; read, it may still be written
// by others; written, it may only be read (EACCES while another program has it open for
// writing), and a directory cannot be opened at all (EACCES). Fills *st. Returns the
// descriptor, or -1 with the refusal in *why, or, where *why is refusal::none, errno set.
[[nodiscard]] int open_in(const directory &dir, const char *name, open_for access, file_status *st,
                          refusal *why);

// How a lock ended.
enum class lock_result {
    locked,
    held_elsewhere, // another open file holds it
    needs_writer,   // this file system locks only files open for writing (NFS), and the
                    // descriptor is open for reading only (lock_for_rewrite: the file could
                    // not be opened for writing, as its refusal or errno says)
    failed          // errno says why
};

// Takes an exclusive advisory lock on fd without waiting: flock on Linux; on Windows a
// LockFileEx lock of one byte far past any file's end, which no read or write meets.
[[nodiscard]] lock_result lock_exclusive(int fd);

// Locks the regular file open for reading as fd, opened as name in dir, against every
// other run, without waiting, and opens it for writing as well where it can be, once the
// lock is known to be free, into *writer (-1 for a file that cannot be opened for
// writing, which is left to fail where it is written). Where its file system locks only
// files open for writing (NFS), the lock is taken through the writer, which then must be
// had; where it could not be opened, *why is its open's refusal. A writer that is not the
// very object open as fd (a file swapped in meanwhile, or the same file through another
// device) fails with EBADF.
[[nodiscard]] lock_result lock_for_rewrite(const directory &dir, const char *name, int fd,
                                           const file_status &st, int *writer, refusal *why);

// How lock_entry ended.
enum class entry_lock {
    locked,      // open and locked: no run holds it; still at its name
    held,        // a run holds it
    absent,      // nothing at the name (now)
    not_regular, // something there that is not a regular file: never opened
    failed       // errno says why
};

// Opens the regular file name in dir as open_entry does (for writing where only a
// descriptor open for writing can be locked, as on NFS) and locks it, without waiting, to
// tell whether a run holds it. locked: *fd and *st are the file's, open and locked.
[[nodiscard]] entry_lock lock_entry(const directory &dir, const char *name, int *fd,
                                    file_status *st);

// True when fd, open, is the file at name in dir.
bool still_at(const directory &dir, const char *name, int fd);

// Closes fd; its result is not looked at (a file only read, or one given up on).
void close_file(int fd);

// Closes fd, written to. Returns 0, or -1 with errno set when closing reports an error
// (writes that failed late, on NFS say).
[[nodiscard]] int close_written(int fd);

// Reads up to n bytes, retrying when interrupted (as hold_interruptions bounds it). Returns
// the count, 0 at end, -1 with errno set.
[[nodiscard]] long read_some(int fd, void *buf, size_t n);

// Writes up to n bytes, retrying when interrupted (as hold_interruptions bounds it). Returns
// the count, or -1 with errno set.
[[nodiscard]] long write_some(int fd, const void *buf, size_t n);

// Moves fd's offset to the start of the file. Returns 0, or -1 with errno set.
[[nodiscard]] int rewind_file(int fd);

// Reads up to n bytes, continuing short reads, stopping early only at the end. Returns
// the count, or -1 with errno set.
[[nodiscard]] long read_fully(int fd, void *buf, size_t n);

// Writes all n bytes, continuing short writes. Returns 0, or -1 with errno set when a
// write fails or transfers nothing.
[[nodiscard]] int write_all(int fd, const void *buf, size_t n);

// Lets the kernel copy from in to out, where it can (never on Windows). True when it reached the
// end of in; false when it could not go on, with both offsets where it stopped, so that reading and
// writing can continue.
bool kernel_copy(int in, int out);

// Flushes fd's data and everything needed to read it back (flush_data), or also all of
// its metadata (flush_file), to the disk (both FlushFileBuffers on Windows). Returns 0,
// or -1 with errno set.
[[nodiscard]] int flush_data(int fd);
[[nodiscard]] int flush_file(int fd);

// Makes fd length bytes long. Returns 0, or -1 with errno set.
[[nodiscard]] int set_length(int fd, int64_t length);

// Reserves disk space for the first length bytes of fd without changing its size
// (fallocate; on Windows the allocation size, which never goes below the file's size).
// Returns 0 when reserved or when the file system cannot reserve, -1 with errno set
// (ENOSPC, EDQUOT, EFBIG) when the space is not there.
[[nodiscard]] int reserve_space(int fd, int64_t length);

// Makes out share all of in's blocks (a reflink), as far as the file system can (left
// out on Windows: ENOTSUP). Returns 0, or -1 with errno set.
[[nodiscard]] int clone_file(int out, int in);

// Makes copy_keeping_holes leave what it copies to the next flush (but for a copy of more
// than 8 MiB), for a program that flushes a whole file system once for many files:
// started at each copy, the writing of a small file's pages made the cut that follows
// wait for it (10,000 files of 3 KiB took a fifth longer).
void leave_writeback_to_flushes();

// How copy_keeping_holes failed.
enum class copy_failure {
    none,
    reading,
    writing,
    ended_early // in ended before size bytes: cut meanwhile, or a file system that says less
};

// Copies the first size bytes of in over out at the same offsets, and makes out at least
// size bytes long; it never cuts out, which is the caller's to do once it has looked at
// out's length, given in *out_length (unless null) once the copy is done: more than size
// where out was longer, or another program wrote past it meanwhile. A hole of in is not
// written: where punch is set it becomes a hole in out as well (zeros where the file
// system cannot punch one), else out is taken to hold nothing there yet (Windows shows no
// holes: every byte is copied there). An in that ends before size bytes is a failure,
// never padded. Sets *wrote when out may have changed at all, even by a copy that then
// failed: once a write or a new length took, or as a call fails that may have changed
// part of out (a hole punched part-way; on Windows a write); left unset, out is as it
// was. Returns copy_failure::none, or which side failed, with errno set for reading and
// writing.
[[nodiscard]] copy_failure copy_keeping_holes(int in, int out, int64_t size, bool punch,
                                              bool *wrote, int64_t *out_length);
