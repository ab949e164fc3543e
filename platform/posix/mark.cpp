#include "platform/mark.h"

#include "mark_name.h"
#include "native.h"
#include "platform/mark_text.h"

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/xattr.h>
#include <unistd.h>

int set_rewrite_mark(int fd, const file_status &of, const lasting_identity &lasting) {
    char text[128];
    mark_text(of, lasting, text, sizeof text);
    if (fsetxattr(fd, mark_name, text, strlen(text), 0) == 0)
        return 0;
    return errno == ENOTSUP || errno == EPERM ? 0 : -1;
}

void clear_rewrite_mark(int fd) {
    fremovexattr(fd, mark_name);
}

rewrite_mark find_rewrite_mark(const directory &dir, const char *name, const file_status &of,
                               const lasting_identity &lasting) {
    // Only a regular file can be a backup: anything else is never opened for reading.
    const int path_fd = openat(dir.fd, name, O_PATH | O_NOFOLLOW | O_CLOEXEC);
    if (path_fd < 0)
        return rewrite_mark::none;
    struct stat there;
    const bool regular = fstat(path_fd, &there) == 0 && S_ISREG(there.st_mode);
    close(path_fd);
    if (!regular)
        return rewrite_mark::none;
    const int fd = openat(dir.fd, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return rewrite_mark::none;
    char found[128];
    const ssize_t len = fgetxattr(fd, mark_name, found, sizeof found - 1);
    close(fd);
    if (len < 0)
        return rewrite_mark::none;
    found[len] = '\0';
    return names_the_file(found, of, lasting) ? rewrite_mark::this_file : rewrite_mark::other_file;
}
