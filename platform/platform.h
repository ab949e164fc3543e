// The Linux specifics: retried descriptor I/O, standard streams, file identity and
// locking, the permissions of new files, temporary names, durable renames and the holding
// of interrupts.
#pragma once

#include <cstddef>
#include <sys/stat.h>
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

// True when a and b are the status of one regular file (same device and inode).
bool same_regular_file(const struct stat &a, const struct stat &b);

// Permission bits for a new copy of a file with status st: the owner can always read and
// write it, and it gets no more than the source had; set-id and sticky bits never carry.
mode_t copy_mode(const struct stat &st);

// The first n bytes of head followed by tail, in new storage that lives as long as the
// process needs it (the caller frees it, or not). Ends the process when memory runs out.
char *joined(const char *head, size_t n, const char *tail);

// The directory for temporary files, in new storage: TMP when it names something that
// exists (its double quotes removed), else TMPDIR when it exists, else /tmp.
char *temp_dir();

// Finds a name dir/prefixN that no file has. Returns 0 with the name, in new storage, in
// *name, or -1 with errno set (EEXIST when every number was taken); creates nothing.
int temp_name(const char *dir, const char *prefix, char **name);

// Runs action when one of the interrupting signals (INT, TERM, HUP, QUIT) arrives, then
// ends the process by that signal. action must be async-signal-safe.
void on_interrupt(void (*action)());

// Holds the interrupting signals until release_interrupts; a held signal then ends the
// process as on_interrupt set it up.
void hold_interrupts();
void release_interrupts();

// How many processors this process may run on (at least 1).
int usable_cpus();

// Opens /dev/null on each of the descriptors 0, 1 and 2 that is closed, so that no file
// opened later can take their place and receive what is meant for them.
void open_standard_descriptors();

// The descriptor a name of a standard stream stands for: 0, 1 and 2 for /dev/stdin,
// /dev/stdout and /dev/stderr, N for /dev/fd/N; -1 for every other path.
int standard_stream(const char *path);

// True when now shows another file than then, or the same file written or changed since.
bool file_changed(const struct stat &then, const struct stat &now);

// Takes an exclusive advisory lock on fd without waiting. Returns 0, or -1 with errno set
// (EWOULDBLOCK when another open file holds it).
int lock_exclusive(int fd);

// The directory part of path, in new storage: "." when it has none.
char *directory_of(const char *path);

// Creates a new file dir/prefixN, readable and writable by its owner only, never opening
// anything that was there. Returns its descriptor (open for reading and writing) with the
// name, in new storage, in *name, or -1 with errno set.
int create_new_file(const char *dir, const char *prefix, char **name);

// Gives fd, a new copy of the file with status of, that file's permission bits (as
// copy_mode has them) and, when run as root, its owner and group. Returns 0 or -1.
int take_attributes(int fd, const struct stat &of);

// Flushes the directory that holds path, so that a name just given there survives a crash.
// Returns 0, or -1 with errno set.
int sync_directory_of(const char *path);
