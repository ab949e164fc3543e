// What the platforms' paths share, over their own last_component.
#include "directory.h"

const char *base_name(const char *path) {
    const char *name = last_component(path);
    return *name != '\0' || name == path ? name : ".";
}
