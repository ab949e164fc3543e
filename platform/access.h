// Who may read a copy of a file: the owner, group, permission bits, ACL and extended
// attributes it carries.
#pragma once

#include "status.h"

// Permission bits for a new copy of a file with status st: the owner can always read and
// write it, and it gets no more than the source had; set-id and sticky bits never carry.
// On Windows, 0666: a copy is never read-only.
uint32_t copy_mode(const file_status &st);

// Gives fd, a new copy of the file open as from with status of, exactly the access that
// file has: its owner (when run as root), its group where the run may set it, its
// permission bits (as copy_mode has them) and access ACL, and its user extended
// attributes. Where the group or the ACL cannot be given, the copy gets no group or
// other access at all, and no ACL. On Windows: the file's access list (as it applies to
// the file, protected from the directory's), or, where it cannot be given, none but the
// owner's; the owner is the runner, and neither the read-only attribute nor alternate
// data streams are copied. Returns 0, or -1 with errno set.
[[nodiscard]] int copy_access(int fd, int from, const file_status &of);
