// What the platforms' directories share (directory.h, walk.h), over what each gives
// (steps.h): a path's base name, picking a private file's name and creating the file, and
// the listing of a directory's names.
#include "directory.h"
#include "steps.h"
#include "walk.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>

const char *base_name(const char *path) {
    const char *name = last_component(path);
    return *name != '\0' || name == path ? name : ".";
}

void pick_private_name(const directory *dir, char *name, size_t prefix_len) {
    for (int tries = 0;; tries++) {
        // Leading digit 1-9: the number has no leading zero.
        const uint64_t n = unguessable_number() % 9000000000000000000u + 1000000000000000000u;
        snprintf(name + prefix_len, private_name_digits + 1, "%llu",
                 static_cast<unsigned long long>(n));
        if (tries == 8 || !name_taken(dir, name))
            return;
    }
}

int create_private_file(const directory *dir, char *name, size_t prefix_len) {
    for (int tries = 0;; tries++) {
        const int fd = create_exclusive(dir, name);
        // Taken since it was picked (by chance, or planted): pick again.
        if (fd >= 0 || errno != EEXIST || tries == 100)
            return fd;
        pick_private_name(dir, name, prefix_len);
    }
}

int create_new_file(const directory &dir, const char *name) {
    return create_exclusive(&dir, name);
}

int add_to_listing(char ***names, size_t *count, size_t *room, char *name) {
    if (!name) {
        errno = ENOMEM;
        return -1;
    }
    if (*count == *room) {
        const size_t more_room = *room ? 2 * *room : 64;
        char **more = static_cast<char **>(realloc(*names, more_room * sizeof(char *)));
        if (!more) {
            free(name);
            errno = ENOMEM;
            return -1;
        }
        *names = more;
        *room = more_room;
    }
    (*names)[(*count)++] = name;
    return 0;
}

int fail_listing(char ***names, size_t *count, int err) {
    free_listing(*names, *count);
    *names = nullptr;
    *count = 0;
    errno = err;
    return -1;
}

void free_listing(char **names, size_t count) {
    for (size_t i = 0; i < count; i++)
        free(names[i]);
    free(names);
}
