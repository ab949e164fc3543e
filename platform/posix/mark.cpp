#include "platform/mark.h"

#include "mark_name.h"
#include "native.h"

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/xattr.h>
#include <unistd.h>

// The text a mark holds: the file's device and inode, then what identifies it across a
// remount (lasting_identity_of): its birth time and generation.
static void mark_text(const file_status &of, const lasting_identity &lasting, char *text,
                      size_t room) {
    snprintf(text, room, "%" PRIuMAX ":%" PRIuMAX ":%" PRIdMAX ":%" PRIuMAX,
             static_cast<uintmax_t>(of.volume), static_cast<uintmax_t>(of.index),
             static_cast<intmax_t>(lasting.born), static_cast<uintmax_t>(lasting.generation));
}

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

// Whether the mark text found names the file with status of and lasting identity
// lasting: by its device and inode, or, after a remount gave the device another number,
// by what identifies it across one. A mark of two fields (device and inode) is one an
// earlier version set.
static bool names_the_file(const char *found, const file_status &of,
                           const lasting_identity &lasting) {
    uintmax_t volume, index, generation;
    intmax_t born;
    const int fields = sscanf(found, "%" SCNuMAX ":%" SCNuMAX ":%" SCNdMAX ":%" SCNuMAX, &volume,
                              &index, &born, &generation);
    if (fields < 2)
        return false;
    if (volume == of.volume && index == of.index)
        return true;
    lasting_identity marked;
    marked.index = index;
    marked.born = fields == 4 ? born : 0;
    marked.generation = fields == 4 ? generation : 0;
    return same_lasting_file(marked, lasting);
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
