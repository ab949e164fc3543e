// The Linux steps of the directory for temporary files (platform/temp_dir.cpp).
#include "platform/steps.h"
#include "platform/text.h"

#include <cstdlib>
#include <sys/stat.h>

char *environment_value(const char *name) {
    const char *value = getenv(name);
    return value ? copy_of(value) : nullptr;
}

// Follows links, so one that leads nowhere counts as missing.
bool path_exists(const char *path) {
    struct stat st;
    return path[0] != '\0' && stat(path, &st) == 0;
}

// TMPDIR unset, empty or naming nothing gives /tmp. Both ways return a copy, so the caller never
// holds the environment's own text.
char *default_temp_dir() {
    if (const char *tmpdir = getenv("TMPDIR"); tmpdir && path_exists(tmpdir))
        return copy_of(tmpdir);
    return copy_of("/tmp");
}
