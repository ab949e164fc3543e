#include "follow.h"

#include "native.h"
#include "platform/report.h"
#include "platform/steps.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

// As many links as the kernel follows for one path.
constexpr int most_links = 40;

// The owner noted where no link of another user leads to the object.
constexpr uid_t no_other_user = static_cast<uid_t>(-1);

// Where a walk through links stands: the links it may still follow, and whether it refused
// one of another user.
struct walk_state {
    int links_left = most_links;
    bool refused = false;
};

// Closes fd (unless -1) and notes in *state a link of another user not followed. Returns
// -1.
static int refuse_link(int fd, walk_state *state) {
    state->refused = true;
    return fail_closing(fd, EACCES);
}

// The refusal that a walk in state met, if any.
static refusal refusal_of(const walk_state &state) {
    return state.refused ? refusal::link_of_another_user : refusal::none;
}

// Whether a link of owner is followed wherever it leads: the runner's, or root's.
static bool trusted(uid_t owner) {
    return owner == geteuid() || owner == 0;
}

// Notes the owner of a link on the way to one object in *other, the one other user whose
// links may lead there (all must then be that user's, and so must the object). False
// when links of two other users lead there, which no object can allow.
static bool note_owner(uid_t owner, uid_t *other) {
    if (trusted(owner) || *other == owner)
        return true;
    if (*other != no_other_user)
        return false;
    *other = owner;
    return true;
}

// Whether links whose owners note_owner gathered into other may lead to an object of owner.
static bool may_lead_to(uid_t other, uid_t owner) {
    return other == no_other_user || other == owner;
}

// Whether the link open as fd is one of /proc's, which only the kernel can follow.
static bool in_proc(int fd) {
    struct statfs fs;
    return fstatfs(fd, &fs) == 0 && fs.f_type == PROC_SUPER_MAGIC;
}

// The text of the link open as fd (a path handle) with status st, in new storage, or null
// with errno set. An empty text leads nowhere (ENOENT), as the kernel has it.
static char *link_text(int fd, const struct stat &st) {
    size_t room = st.st_size > 0 ? static_cast<size_t>(st.st_size) + 1 : PATH_MAX;
    for (;;) {
        char *text = static_cast<char *>(malloc(room));
        if (!text) {
            errno = ENOMEM;
            return nullptr;
        }
        const ssize_t len = readlinkat(fd, "", text, room);
        if (len > 0 && static_cast<size_t>(len) < room) {
            text[len] = '\0';
            return text;
        }
        free(text);
        if (len <= 0) {
            if (len == 0)
                errno = ENOENT;
            return nullptr;
        }
        room *= 2; // the link grew since it was looked at
    }
}

static int walk(int from, const char *path, size_t len, walk_state *state);

// Follows the link name in dir to the directory it leads to, opened as a path only.
static int follow_to_directory(int dir, const char *name, walk_state *state) {
    const int link = openat(dir, name, O_PATH | O_NOFOLLOW | O_CLOEXEC);
    if (link < 0)
        return -1;
    struct stat ls;
    if (fstat(link, &ls) != 0)
        return fail_closing(link, errno);
    if (!S_ISLNK(ls.st_mode))
        return fail_closing(link, ENOTDIR);
    if (--state->links_left < 0)
        return fail_closing(link, ELOOP);
    int to = -1;
    if (in_proc(link)) {
        to = openat(dir, name, O_PATH | O_DIRECTORY | O_CLOEXEC);
    } else if (char *text = link_text(link, ls)) {
        to = walk(dir, text, strlen(text), state);
        free(text);
    }
    close_keeping_errno(link);
    if (to < 0)
        return -1;
    struct stat ts;
    if (fstat(to, &ts) != 0)
        return fail_closing(to, errno);
    if (!trusted(ls.st_uid) && ts.st_uid != ls.st_uid)
        return refuse_link(to, state);
    return to;
}

// Opens the directory name in dir as a path only, following a link by the rule.
static int enter(int dir, const char *name, walk_state *state) {
    const int next = openat(dir, name, O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    // A link is "not a directory" to an open that does not follow it.
    if (next >= 0 || errno != ENOTDIR)
        return next;
    return follow_to_directory(dir, name, state);
}

// Opens the directory that the first len bytes of path lead to from from (a directory
// descriptor, or AT_FDCWD), as a path only, following links by the rule.
static int walk(int from, const char *path, size_t len, walk_state *state) {
    int at_dir;
    if (len > 0 && path[0] == '/')
        at_dir = openat(AT_FDCWD, "/", O_PATH | O_DIRECTORY | O_CLOEXEC);
    else if (from == AT_FDCWD)
        at_dir = openat(AT_FDCWD, ".", O_PATH | O_DIRECTORY | O_CLOEXEC);
    else
        at_dir = fcntl(from, F_DUPFD_CLOEXEC, 0);
    char name[NAME_MAX + 1];
    for (size_t at = 0; at_dir >= 0 && at < len;) {
        size_t end = at;
        while (end < len && path[end] != '/')
            end++;
        const size_t n = end - at;
        if (n > NAME_MAX)
            return fail_closing(at_dir, ENAMETOOLONG);
        if (n > 0 && !(n == 1 && path[at] == '.')) {
            memcpy(name, path + at, n);
            name[n] = '\0';
            const int next = enter(at_dir, name, state);
            close_keeping_errno(at_dir);
            at_dir = next;
        }
        at = end + 1;
    }
    return at_dir;
}

int open_parent_path(const char *path, refusal *why) {
    const char *slash = strrchr(path, '/');
    const size_t len = !slash ? 0 : slash == path ? 1 : static_cast<size_t>(slash - path);
    walk_state state;
    const int dir = walk(AT_FDCWD, path, len, &state);
    *why = refusal_of(state);
    return dir;
}

// Opens the regular file name in dir, leased by another process, waiting for the lease:
// through a handle on the very file, so nothing swapped in meanwhile is opened.
static int open_leased(int dir, const char *name, int flags) {
    const int handle = openat(dir, name, O_PATH | O_NOFOLLOW | O_CLOEXEC);
    if (handle < 0)
        return -1;
    struct stat st;
    int fd = -1;
    if (fstat(handle, &st) == 0 && S_ISREG(st.st_mode)) {
        char self[64];
        snprintf(self, sizeof self, "/proc/self/fd/%d", handle);
        fd = open(self, flags | O_CLOEXEC);
    } else {
        errno = EWOULDBLOCK;
    }
    close_keeping_errno(handle);
    return fd;
}

// Opens name in dir, never following a link there (ELOOP); with O_NONBLOCK, a regular
// file another process holds a lease on is waited for.
static int open_here(int dir, const char *name, int flags, mode_t mode) {
    const int fd = openat(dir, name, flags | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd >= 0 || errno != EWOULDBLOCK || !(flags & O_NONBLOCK))
        return fd;
    return open_leased(dir, name, flags & ~O_NONBLOCK);
}

// Opens what the link name in dir of /proc leads to, which only the kernel can follow,
// once what it leads to is looked at: it must be other's, as open_end has it. A
// descriptor of this process, which is the runner's, is never another user's.
static int open_by_kernel(int dir, const char *name, int flags, mode_t mode, uid_t other,
                          walk_state *state) {
    if (other != no_other_user && descriptor_named(dir, name) >= 0)
        return refuse_link(-1, state);
    const int look = openat(dir, name, O_PATH | O_CLOEXEC);
    if (look < 0)
        return -1;
    struct stat st;
    if (fstat(look, &st) != 0)
        return fail_closing(look, errno);
    close(look);
    if (!may_lead_to(other, st.st_uid))
        return refuse_link(-1, state);
    return openat(dir, name, (other == no_other_user ? flags : flags & ~O_CREAT) | O_CLOEXEC, mode);
}

// The directory part and the last component of a link's text, which the text holds: the
// last component is "." where the text ends in a directory ("dir/", "..").
static const char *split_link_text(const char *text, size_t *dir_len) {
    const char *slash = strrchr(text, '/');
    const char *last = slash ? slash + 1 : text;
    *dir_len = !slash ? 0 : slash == text ? 1 : static_cast<size_t>(slash - text);
    if (*last == '\0' || strcmp(last, ".") == 0 || strcmp(last, "..") == 0) {
        *dir_len = strlen(text);
        return ".";
    }
    return last;
}

// The links open_following has met so far: the directory and name they lead to (held in
// storage of its own after the first link), and who may own what is at their end.
struct link_chain {
    int dir = -1;
    const char *name = nullptr;
    int own_dir = -1;     // dir, where the chain opened it
    char *text = nullptr; // the text of the last link, which holds name
    uid_t other = no_other_user;
    walk_state state;
};

// Closes what the chain holds.
static void release_chain(const link_chain &chain) {
    if (chain.own_dir >= 0)
        close_keeping_errno(chain.own_dir);
    free(chain.text);
}

// Follows the link open as link (with status ls) at the chain's name one step, to the
// directory and name its text leads to. Returns 0, or -1 with errno set.
static int follow_one(link_chain *chain, int link, const struct stat &ls) {
    char *text = link_text(link, ls);
    if (!text)
        return -1;
    size_t dir_len;
    const char *last = split_link_text(text, &dir_len);
    const int dir = walk(chain->dir, text, dir_len, &chain->state);
    if (chain->own_dir >= 0)
        close_keeping_errno(chain->own_dir);
    free(chain->text);
    chain->own_dir = chain->dir = dir;
    chain->text = text;
    chain->name = last;
    return dir >= 0 ? 0 : -1;
}

// Opens what is at the end of the chain, not a link, or nothing yet: looked at first, so
// that nothing another user's links lead to is opened (or made) unless it is theirs.
// Returns the descriptor, or -1 with errno set (ELOOP when a link was put there since).
static int open_end(link_chain *chain, bool nothing, const struct stat &st, int flags,
                    mode_t mode) {
    if (chain->other == no_other_user)
        return open_here(chain->dir, chain->name, flags, mode);
    if (nothing && (flags & O_CREAT))
        return refuse_link(-1, &chain->state);
    if (!nothing && !may_lead_to(chain->other, st.st_uid))
        return refuse_link(-1, &chain->state);
    return open_here(chain->dir, chain->name, flags & ~O_CREAT, mode);
}

// Follows the chain's links by the rule, looking at each name before it is opened, and
// opens what they end at. Returns the descriptor, or -1 with errno set.
static int open_end_of_links(link_chain *chain, int flags, mode_t mode) {
    for (;;) {
        const int look = openat(chain->dir, chain->name, O_PATH | O_NOFOLLOW | O_CLOEXEC);
        if (look < 0 && errno != ENOENT)
            return -1;
        struct stat st {};
        if (look >= 0 && fstat(look, &st) != 0)
            return fail_closing(look, errno);
        if (look < 0 || !S_ISLNK(st.st_mode)) {
            if (look >= 0)
                close(look);
            const int fd = open_end(chain, look < 0, st, flags, mode);
            // A link put there since the look is followed in turn, as a link followed.
            if (fd >= 0 || chain->state.refused || errno != ELOOP)
                return fd;
            if (--chain->state.links_left < 0)
                return -1;
            continue;
        }
        if (--chain->state.links_left < 0)
            return fail_closing(look, ELOOP);
        if (!note_owner(st.st_uid, &chain->other))
            return refuse_link(look, &chain->state);
        if (in_proc(look)) {
            close(look);
            return open_by_kernel(chain->dir, chain->name, flags, mode, chain->other,
                                  &chain->state);
        }
        const int followed = follow_one(chain, look, st);
        close_keeping_errno(look);
        if (followed != 0)
            return -1;
    }
}

int open_following(int dir, const char *name, int flags, mode_t mode, refusal *why) {
    *why = refusal::none;
    const int fd = open_here(dir, name, flags, mode);
    if (fd >= 0 || errno != ELOOP)
        return fd;
    link_chain chain;
    chain.dir = dir;
    chain.name = name;
    int opened = open_end_of_links(&chain, flags, mode);
    // What was opened is checked again: it may have been swapped since the look.
    struct stat st;
    if (opened >= 0 && fstat(opened, &st) != 0)
        opened = fail_closing(opened, errno);
    if (opened >= 0 && !may_lead_to(chain.other, st.st_uid))
        opened = refuse_link(opened, &chain.state);
    release_chain(chain);
    *why = refusal_of(chain.state);
    return opened;
}

// Follows the link at the chain's name one step where it is the runner's or root's (one
// of another user's never leads to a stream, which is the runner's) and not one of /proc's
// (which lead to objects, not names). False where there is none, or it cannot be followed.
static bool follow_trusted_link(link_chain *chain) {
    struct stat st;
    // Most names are no link, and need no handle to say so.
    if (fstatat(chain->dir, chain->name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISLNK(st.st_mode))
        return false;
    const int look = openat(chain->dir, chain->name, O_PATH | O_NOFOLLOW | O_CLOEXEC);
    if (look < 0)
        return false;
    const bool followed = fstat(look, &st) == 0 && S_ISLNK(st.st_mode) && trusted(st.st_uid) &&
                          !in_proc(look) && --chain->state.links_left >= 0 &&
                          follow_one(chain, look, st) == 0;
    close(look);
    return followed;
}

int stream_at_end_of_links(int dir, const char *name) {
    link_chain chain;
    chain.dir = dir;
    chain.name = name;
    int stream;
    while ((stream = descriptor_named(chain.dir, chain.name)) < 0 && follow_trusted_link(&chain)) {
    }
    release_chain(chain);
    return stream;
}
