// The directory for temporary files: TMP, the same on every platform, else the platform's
// own place.
#include "directory.h"
#include "steps.h"
#include "text.h"

#include <cstdlib>
#include <cstring>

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
    if (char *tmp = environment_value("TMP")) {
        if (path_exists(tmp))
            return tmp;
        char *unquoted = without_quotes(tmp);
        const bool quoted = strcmp(unquoted, tmp) != 0;
        free(tmp);
        if (quoted && path_exists(unquoted))
            return unquoted;
        free(unquoted);
    }
    return default_temp_dir();
}
