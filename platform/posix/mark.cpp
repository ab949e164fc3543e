/*
 * Keeps a short text in an extended attribute of an open file, sorting errno into outcomes.
 */
#include "platform/mark.h"

#include "mark_name.h"

#include <cerrno>
#include <cstring>
#include <sys/xattr.h>

mark_set set_mark(int fd, const char *text) {
    if (fsetxattr(fd, mark_name, text, strlen(text), 0) == 0)
        return mark_set::set;
    // Some file systems refuse user attributes with EPERM rather than ENOTSUP.
    return errno == ENOTSUP || errno == EPERM ? mark_set::unsupported : mark_set::failed;
}

mark_read read_mark(int fd, char *text) {
    // The attribute is stored without a NUL, so one byte of text stays free for it.
    const ssize_t len = fgetxattr(fd, mark_name, text, mark_room - 1);
    if (len >= 0) {
        text[len] = '\0';
        return mark_read::found;
    }
    // The value is longer than mark_room - 1 bytes: a mark exists, reported with empty text.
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
