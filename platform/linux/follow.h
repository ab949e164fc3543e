// Following symbolic links for the runner: a link is followed only when its owner is the
// runner, root, or the owner of what it leads to, so that a link another user planted can
// lead only to what is already that user's. Paths are looked up a component at a time
// through directory handles, each link's text read from the link itself, so that what was
// checked is what is opened; only the links of /proc, which lead to objects rather than
// names, are left to the kernel to follow.
#pragma once

#include "platform/refusal.h"

#include <sys/types.h>

// Opens, as a path only (O_PATH), the directory that holds path's last component: what
// comes before its last "/" ("/" itself when that is the first character), or the
// current directory when there is none. Returns the descriptor, or -1 with *why set
// (refusal::link_of_another_user for a link not followed), or, where *why is
// refusal::none, errno.
int open_parent_path(const char *path, refusal *why);

// Opens name, one component, in dir with flags (open's, O_NOFOLLOW and O_CLOEXEC added)
// and mode, following a link there by the rule; what a link leads to is looked at before
// it is opened, and the file opened is checked again. With O_CREAT, a file is created at
// the end of links only when they are all the runner's or root's. A regular file that
// another process holds a lease on, opened with O_NONBLOCK, is waited for. Returns the
// descriptor, or -1 with *why set as open_parent_path sets it.
int open_following(int dir, const char *name, int flags, mode_t mode, refusal *why);

// The descriptor of this process (as descriptor_named names them) that name in dir stands
// for: by its own name, or by the name that the links there lead to, followed one at a
// time as open_following follows them, as long as they are the runner's or root's and
// none of /proc's. A link of another user is never followed here: a stream is the
// runner's, and open_following refuses to let that user's links lead to one. -1 where
// name stands for none.
int stream_at_end_of_links(int dir, const char *name);
