// Who may read a copy of a file: the owner, group, permission bits, ACL and extended
// attributes it carries; and what running a file grants, which a write takes away.
#pragma once

#include "status.h"

#include <cstddef>

// Permission bits for a new copy of a file with status st: the owner can always read and
// write it, and it gets no more than the source had; set-id and sticky bits never carry.
// On Windows, 0666: a copy is never read-only.
uint32_t copy_mode(const file_status &st);

// Gives fd, a new copy of the file open as from with status of, exactly the access that
// file has: its owner (when the run may give files away), its group where the run may
// set it, its permission bits (as copy_mode has them) and access ACL, its privileges
// (read_privileges, where the run may grant them) and its user extended attributes. The
// copy stays readable by its owner only until its ACL is in place. Where the group or
// the ACL cannot be given, or with owner_only set, the copy gets no group or other
// access at all, and no ACL. On Windows: the file's access list (as it applies to the
// file, protected from the directory's), or, where it cannot be given or with owner_only
// set, none but the owner's; the owner is the runner, and neither the read-only
// attribute nor alternate data streams are copied. Returns 0, or -1 with errno set.
[[nodiscard]] int copy_access(int fd, int from, const file_status &of, bool owner_only);

// What running a file grants beyond its owner's own rights, and every write to it takes
// away: on Linux its file capabilities (the security.capability attribute, which the
// kernel removes on a write by anyone); Windows files carry none. The fields are the
// platform's own.
struct file_privileges {
    unsigned char data[64];
    int size = 0; // 0: none
};

inline bool has_privileges(const file_privileges &privileges) {
    return privileges.size > 0;
}

// Reads the privileges of fd into *privileges (none where it has none, or its file system
// keeps none). Returns 0, or -1 with errno set.
[[nodiscard]] int read_privileges(int fd, file_privileges *privileges);

// Gives fd privileges; nothing to do when they are none. Returns 0, or -1 with errno set
// (EPERM where the run may not grant them; ENOTSUP on Windows, where there are none to
// give).
[[nodiscard]] int give_privileges(int fd, const file_privileges &privileges);

// Takes fd's privileges away, if it has any. Returns 0, or -1 with errno set.
[[nodiscard]] int remove_privileges(int fd);

// Whether what the file with status st carries (a mark, a record) may be trusted by a run
// on the file with status file: when the runner or file's owner owns it, who alone may
// have made it; anyone else's may have been planted. On Windows always: the program does
// not compare its files' owners (file_status carries none).
bool owner_trusted(const file_status &st, const file_status &file);

// Writes into text (room bytes) who owns the file with status st, as a line names them:
// "user NAME (ID)", or "user ID" where the user has no name.
void describe_owner(const file_status &st, char *text, size_t room);
