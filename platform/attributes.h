// What a copy of a file carries besides its bytes: owner, group, permission bits, ACL and
// extended attributes; and the mark a backup carries while its file is rewritten.
#pragma once

#include <sys/stat.h>

// Gives fd, a new copy of the file open as from with status of, exactly the access that
// file has: its owner (when run as root), its group where the run may set it, its
// permission bits (as copy_mode has them) and access ACL, and its user extended
// attributes. Where the group or the ACL cannot be given, the copy gets no group or
// other access at all, and no ACL. Returns 0, or -1 with errno set.
int copy_access(int fd, int from, const struct stat &of);

// The mark a backup carries while the file it was made from is being rewritten: set with
// the file's identity before the backup is flushed, cleared once the file is flushed.

// Marks fd as the backup of the file with status of. Returns 0 when marked or when the
// file system takes no such mark, -1 with errno set.
int set_rewrite_mark(int fd, const struct stat &of);

// Clears the mark of fd, if it has one.
void clear_rewrite_mark(int fd);

// Looks at the regular file name in dirfd (never following a link, never waiting on
// one that is not a regular file). Returns 1 when it carries a mark for the file with
// status of, 2 when its mark is for another file, 0 when it has none or is no such file.
int find_rewrite_mark(int dirfd, const char *name, const struct stat &of);
