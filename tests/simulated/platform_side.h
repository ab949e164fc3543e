// What the simulated platform's calls share: the disk of the world, the calling run's
// descriptors, permissions and the walk along a path.
#pragma once

#include "platform/refusal.h"
#include "platform/status.h"
#include "world.h"

#include <cerrno>
#include <string>

struct directory {
    int fd;
};

namespace sim {

inline disk &the_disk() {
    return the_world->d;
}

// Sets errno to err. Returns -1.
inline int fail(int err) {
    errno = err;
    return -1;
}

// Sets errno to err. Returns 0, the file that none is.
inline int no_file(int err) {
    errno = err;
    return 0;
}

// Whether r may read (4), write (2) or search (1) f.
bool may(const run &r, const inode &f, unsigned want);

// The descriptor fd of r, or null (errno EBADF).
descriptor *descriptor_of(run &r, int fd);

// A new descriptor of r.
int new_descriptor(run &r, const descriptor &d);

// The file fd is open on, or 0 (EBADF).
int file_of(run &r, int fd);

file_status status_from(int ino);

// True when ino lies on the tmpfs, where only the run itself looks.
bool on_tmpfs(int ino);

// Looks name up in dir (no link followed): the file, 0 where absent.
int entry(int dir, const std::string &name);

// The directory that holds path's last component, for r, following links on the way as
// the program's rule has it (kernel: as the kernel follows them, with protected_symlinks),
// and that component. 0 with errno set, and *why, unless kernel, as follow sets it.
int parent_of(run &r, const std::string &path, bool kernel, std::string *last, refusal *why);

// Follows name in dir: a link there is followed by the program's rule (kernel: as the
// kernel does). Returns the file, or 0 with errno set (ENOENT where nothing is at the end:
// then *dir_at and *name_at say where, for a creation), EACCES for a link not followed,
// which, unless kernel, is said in *why (left alone otherwise).
int follow(run &r, int dir, std::string name, bool kernel, int *dir_at, std::string *name_at,
           refusal *why);

// Notes what r does to a file of another user: "read", "changed", "removed".
void touch(const run &r, int ino, const char *what);

// Issues a write of text at offset of ino, a block at a time, as run r.
void issue_write(run &r, int ino, int64_t offset, const std::string &text);

// Issues the name name in dir leading to target: made (add_name) or removed (remove_name).
void issue_name(op::type what, int dir, const std::string &name, int target);

// True (ENOSPC) where r's disk is full now and the call needs room.
bool out_of_room(run &r);

// True (EIO) where this call of r is to fail its reads.
bool read_fails(run &r);

} // namespace sim
