// Listing a directory's entries, through readdir.
#include "native.h"
#include "platform/directory.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>

struct directory_listing {
    DIR *dir;
};

// The caller owns the listing and ends it with close_listing; null means failure, with errno
// telling why.
directory_listing *list_directory(const directory &dir) {
    // A descriptor of its own: reading entries moves its offset.
    const int fd = openat(dir.fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return nullptr;
    DIR *d = fdopendir(fd);
    if (!d) {
        // Until fdopendir succeeds the descriptor is still ours to close; afterwards closedir
        // closes it with the stream.
        close_keeping_errno(fd);
        return nullptr;
    }
    auto *listing = static_cast<directory_listing *>(malloc(sizeof(directory_listing)));
    if (!listing) {
        closedir(d);
        errno = ENOMEM;
        return nullptr;
    }
    listing->dir = d;
    return listing;
}

// The name belongs to the stream and may be overwritten by the next call. Null means the end or a
// read error alike.
const char *next_entry(directory_listing *listing) {
    while (const struct dirent *e = readdir(listing->dir))
        if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0)
            return e->d_name;
    return nullptr;
}

void close_listing(directory_listing *listing) {
    closedir(listing->dir);
    free(listing);
}
