// Who may read a copy of a file: the owner, group, permission bits, ACL and extended
// attributes it carries.
#pragma once

#include "status.h"

#include <cstddef>

// Permission bits for a new copy of a file with status st: the owner can always read and
// write it, and it gets no more than the source had; set-id and sticky bits never carry.
uint32_t copy_mode(const file_status &st);

// Gives fd, a new copy of the file open as from with status of, exactly the access that
// file has: its owner (when run as root), its group where the run may set it, its
// permission bits (as copy_mode has them) and access ACL, and its user extended
// attributes. Where the group or the ACL cannot be given, the copy gets no group or
// other access at all, and no ACL. Returns 0, or -1 with errno set.
[[nodiscard]] int copy_access(int fd, int from, const file_status &of);

// True when the user running the program owns the file with status st.
bool owned_by_runner(const file_status &st);

// Writes into text (room bytes) who owns the file with status st, as a line names them:
// "user NAME (ID)", or "user ID" where the user has no name.
void describe_owner(const file_status &st, char *text, size_t room);
