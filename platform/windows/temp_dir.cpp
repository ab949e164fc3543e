// The Windows steps of the directory for temporary files (platform/temp_dir.cpp).
#include "native.h"
#include "platform/steps.h"
#include "platform/text.h"

#include <cstdlib>

char *environment_value(const char *name) {
    wchar_t *wide = wide_of(name);
    const wchar_t *value = wide ? _wgetenv(wide) : nullptr;
    free(wide);
    return value ? utf8_of(value) : nullptr;
}

bool path_exists(const char *path) {
    wchar_t *wide = path[0] != '\0' ? wide_of(path) : nullptr;
    const bool exists = wide && GetFileAttributesW(wide) != INVALID_FILE_ATTRIBUTES;
    free(wide);
    return exists;
}

// "/": the root of the current drive (of the current network share when there is none),
// named as the user reads it in messages: /nivrel.N.
char *default_temp_dir() {
    return copy_of("/");
}
