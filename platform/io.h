// Descriptor I/O and the one way a failure is reported.
#pragma once

#include <cstddef>
#include <sys/types.h>

// Reads up to n bytes, retrying when interrupted. Returns the count, 0 at end, -1 on error.
ssize_t read_some(int fd, void *buf, size_t n);

// Writes all n bytes, continuing short writes. Returns 0, or -1 with errno set when a
// write fails or transfers nothing.
int write_all(int fd, const void *buf, size_t n);

// Closes fd, written to. Returns 0, or -1 with errno set when closing reports an error
// (writes that failed late, on NFS say); an interrupted close is not one, since Linux has
// closed the descriptor anyway.
int close_written(int fd);

// Lets the kernel copy from in to out. True when it reached the end of in; false when it
// could not go on, with both offsets where it stopped, so read and write can continue.
bool kernel_copy(int in, int out);

// Copies the first size bytes of in over out at the same offsets and makes out size bytes
// long. A hole of in (as SEEK_HOLE finds it) is not written: where punch is set it becomes
// a hole in out as well (zeros where the file system cannot punch one), else out is taken
// to hold nothing there yet. Returns 0, or -1 with errno set and *read_failed telling
// whether reading in (true) or writing out (false) failed.
int copy_keeping_holes(int in, int out, off_t size, bool punch, bool *read_failed);

// Prints "path: reason" on standard error: the one form of every failure line.
void report(const char *path, const char *reason);

// Reports the current errno on path, as perror does.
void report_errno(const char *path);

// The first n bytes of head followed by tail, in new storage that lives as long as the
// process needs it (the caller frees it, or not). Ends the process with status 1 and one
// line when memory runs out: it is called only before any file is created.
char *joined(const char *head, size_t n, const char *tail);

// How many processors this process may run on (at least 1).
int usable_cpus();
