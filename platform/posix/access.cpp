#include "platform/access.h"

#include "mark_name.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <linux/limits.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

static const char acl_name[] = "system.posix_acl_access";

uint32_t copy_mode(const file_status &st) {
    if (!is_regular(st))
        return 0666;
    return (st.mode & 0777) | 0600;
}

// Gives fd the group of the file with status of. True when it has that group now.
static bool take_group(int fd, const file_status &of) {
    if (geteuid() == 0)
        return fchown(fd, of.owner, of.group) == 0;
    // Any user may give a file of theirs a group they are in.
    if (fchown(fd, static_cast<uid_t>(-1), of.group) == 0)
        return true;
    struct stat now;
    return fstat(fd, &now) == 0 && now.st_gid == of.group;
}

// Copies the access ACL of from to fd, or removes fd's (one a default ACL gave it) when
// from has none. Returns 1 when from has one and fd now has it, 0 when from has none,
// -1 when fd cannot take it.
static int copy_acl(int fd, int from) {
    char acl[4096];
    const ssize_t len = fgetxattr(from, acl_name, acl, sizeof acl);
    if (len < 0) {
        fremovexattr(fd, acl_name);
        return errno == ENODATA || errno == ENOTSUP ? 0 : -1;
    }
    return fsetxattr(fd, acl_name, acl, static_cast<size_t>(len), 0) == 0 ? 1 : -1;
}

// Copies the user extended attributes of from to fd, but for the rewrite mark. Returns 0,
// or -1 with errno set. A file system that takes none on either side has none to copy.
static int copy_user_attributes(int fd, int from) {
    const ssize_t list_len = flistxattr(from, nullptr, 0);
    if (list_len <= 0)
        return list_len < 0 && errno != ENOTSUP ? -1 : 0;
    char *names = static_cast<char *>(malloc(static_cast<size_t>(list_len)));
    char *value = static_cast<char *>(malloc(XATTR_SIZE_MAX));
    int result = names && value ? 0 : -1;
    const ssize_t got = result == 0 ? flistxattr(from, names, static_cast<size_t>(list_len)) : -1;
    if (got < 0)
        result = -1;
    for (ssize_t at = 0; result == 0 && at < got;
         at += static_cast<ssize_t>(strlen(names + at)) + 1) {
        const char *name = names + at;
        if (strncmp(name, "user.", 5) != 0 || strcmp(name, mark_name) == 0)
            continue;
        const ssize_t len = fgetxattr(from, name, value, XATTR_SIZE_MAX);
        if (len < 0 || fsetxattr(fd, name, value, static_cast<size_t>(len), 0) != 0)
            result = errno == ENOTSUP || errno == ENODATA ? 0 : -1;
    }
    const int err = errno;
    free(names);
    free(value);
    errno = err;
    return result;
}

int copy_access(int fd, int from, const file_status &of) {
    const bool has_group = take_group(fd, of);
    if (!has_group && geteuid() == 0)
        return -1;
    // The bits first: setting an ACL then gives the bits it implies.
    if (fchmod(fd, has_group ? copy_mode(of) : copy_mode(of) & 0700) != 0)
        return -1;
    const int acl = has_group ? copy_acl(fd, from) : -1;
    if (acl < 0) {
        // Without the file's group or ACL, no one but the owner may read the copy.
        fremovexattr(fd, acl_name);
        if (fchmod(fd, copy_mode(of) & 0700) != 0)
            return -1;
    }
    return copy_user_attributes(fd, from);
}

bool owned_by_runner(const file_status &st) {
    return st.owner == geteuid();
}

void describe_owner(const file_status &st, char *text, size_t room) {
    char names[4096];
    struct passwd pw, *found = nullptr;
    if (getpwuid_r(st.owner, &pw, names, sizeof names, &found) == 0 && found)
        snprintf(text, room, "user %s (%u)", found->pw_name, static_cast<unsigned>(st.owner));
    else
        snprintf(text, room, "user %u", static_cast<unsigned>(st.owner));
}
