// The directory for temporary files on POSIX: TMP, TMPDIR or /tmp.
#include "platform/directory.h"
#include "platform/text.h"

#include <cstdlib>
#include <cstring>
#include <sys/stat.h>

// True when path, not empty, leads to something (through links).
static bool exists(const char *path) {
    struct stat st;
    return path[0] != '\0' && stat(path, &st) == 0;
}

// value with its double quotes removed, in new storage.
static char *without_quotes(const char *value) {
    char *s = copy_of(value);
    char *to = s;
    for (const char *p = value; *p; p++)
        if (*p != '"')
            *to++ = *p;
    *to = '\0';
    return s;
}

char *temp_dir() {
    if (const char *tmp = getenv("TMP")) {
        if (exists(tmp))
            return copy_of(tmp);
        char *unquoted = without_quotes(tmp);
        if (strcmp(unquoted, tmp) != 0 && exists(unquoted))
            return unquoted;
        free(unquoted);
    }
    if (const char *tmpdir = getenv("TMPDIR"); tmpdir && exists(tmpdir))
        return copy_of(tmpdir);
    return copy_of("/tmp");
}
