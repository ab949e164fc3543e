// Access, privileges and the rewrite mark on Linux: the owner, group and permission bits,
// and the extended attributes (the ACL, file capabilities, user attributes and the mark).
#include "platform/access.h"
#include "platform/mark.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <linux/limits.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

// The extended attribute that marks a backup while its file is rewritten; never copied
// from a file to its backup.
static const char mark_name[] = "user.nivrel.rewriting";
static const char acl_name[] = "system.posix_acl_access";
static const char capability_name[] = "security.capability";

uint32_t copy_mode(const file_status &st) {
    if (!is_regular(st))
        return 0666;
    return (st.mode & 0777) | 0600;
}

// Gives fd the owner (where the run may give files away) and group of the file with
// status of. Sets *has_group when fd has that group now. Returns 0, or -1 with errno set
// when root could not give fd away for another reason than the owner or group having no
// id where it runs.
static int take_owner_and_group(int fd, const file_status &of, bool *has_group) {
    *has_group = true;
    if (geteuid() == 0) {
        if (fchown(fd, of.owner, of.group) == 0)
            return 0;
        // EINVAL: an owner or group that this user namespace does not map (unshare -r),
        // which no one here can give a file; as for a user who may not give files away.
        if (errno != EINVAL)
            return -1;
    }
    // Any user may give a file of theirs a group they are in.
    if (fchown(fd, static_cast<uid_t>(-1), of.group) == 0)
        return 0;
    struct stat now;
    *has_group = fstat(fd, &now) == 0 && now.st_gid == of.group;
    return 0;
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

int read_privileges(int fd, file_privileges *privileges) {
    const ssize_t len = fgetxattr(fd, capability_name, privileges->data, sizeof privileges->data);
    privileges->size = len > 0 ? static_cast<int>(len) : 0;
    return len >= 0 || errno == ENODATA || errno == ENOTSUP ? 0 : -1;
}

int give_privileges(int fd, const file_privileges &privileges) {
    if (!has_privileges(privileges))
        return 0;
    return fsetxattr(fd, capability_name, privileges.data, static_cast<size_t>(privileges.size), 0);
}

int remove_privileges(int fd) {
    return fremovexattr(fd, capability_name) == 0 || errno == ENODATA || errno == ENOTSUP ? 0 : -1;
}

// Copies the privileges of from to fd where the run may grant them: a copy anyone else
// makes lacks them, as one made with cp would.
static int copy_privileges(int fd, int from) {
    file_privileges privileges;
    if (read_privileges(from, &privileges) != 0)
        return -1;
    return give_privileges(fd, privileges) == 0 || errno == EPERM ? 0 : -1;
}

int copy_access(int fd, int from, const file_status &of, bool owner_only) {
    bool has_group;
    if (take_owner_and_group(fd, of, &has_group) != 0)
        return -1;
    // Created readable by its owner only, it stays so until its ACL is in place: setting
    // the ACL gives at once the bits it implies, so that no one it denies can read the
    // copy in between. The bits come after it, which on a file with an ACL set its mask.
    const int acl = has_group && !owner_only ? copy_acl(fd, from) : -1;
    if (acl < 0)
        // Without the file's group or ACL, no one but the owner may read the copy; nor
        // through an ACL a default ACL of the directory gave it.
        fremovexattr(fd, acl_name);
    if (fchmod(fd, acl < 0 ? copy_mode(of) & 0700 : copy_mode(of)) != 0)
        return -1;
    // After the owner is given: giving a file away takes its capabilities.
    if (copy_privileges(fd, from) != 0)
        return -1;
    return copy_user_attributes(fd, from);
}

bool owner_trusted(const file_status &st, const file_status &file) {
    return st.owner == geteuid() || st.owner == file.owner;
}

void describe_owner(const file_status &st, char *text, size_t room) {
    char names[4096];
    struct passwd pw, *found = nullptr;
    if (getpwuid_r(st.owner, &pw, names, sizeof names, &found) == 0 && found)
        snprintf(text, room, "user %s (%u)", found->pw_name, static_cast<unsigned>(st.owner));
    else
        snprintf(text, room, "user %u", static_cast<unsigned>(st.owner));
}

int set_mark(int fd, const char *text) {
    if (fsetxattr(fd, mark_name, text, strlen(text), 0) == 0)
        return 0;
    // Some file systems refuse user attributes with EPERM rather than ENOTSUP.
    if (errno == EPERM)
        errno = ENOTSUP;
    return -1;
}

mark_read read_mark(int fd, char *text) {
    const ssize_t len = fgetxattr(fd, mark_name, text, mark_room - 1);
    if (len >= 0) {
        text[len] = '\0';
        return mark_read::found;
    }
    if (errno == ERANGE) {
        text[0] = '\0';
        return mark_read::found;
    }
    return errno == ENODATA   ? mark_read::none
           : errno == ENOTSUP ? mark_read::unsupported
                              : mark_read::failed;
}

void remove_mark(int fd) {
    fremovexattr(fd, mark_name);
}
