/*
 * Opens directories as handles that later calls resolve names against, lists and changes what they
 * hold, and records signals so that a run can go on to a point of its choosing before it ends.
 * Both ways of opening pass their descriptor through checked_directory, which closes it on failure
 * and otherwise gives it to the new handle. For signals, note_interruptions comes first,
 * noted_interruption then tells what arrived, and end_by_interruption ends the process by that
 * number; handler and asker share one atomic.
 */
#include "platform/walk.h"

#include "follow.h"
#include "native.h"
#include "platform/interruptions.h"
#include "platform/steps.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>

// A handle of the directory open as fd, which it takes over. Null with errno set.
static directory *handle_of(int fd) {
    directory *d = static_cast<directory *>(malloc(sizeof(directory)));
    if (!d) {
        close(fd);
        errno = ENOMEM;
        return nullptr;
    }
    d->fd = fd;
    d->path_only = false;
    d->file_on_it = -1;
    return d;
}

// The handle of the directory open as fd, with its status in *st, or null.
static directory *checked_directory(int fd, file_status *st) {
    // The caller's open failed: its errno passes through untouched.
    if (fd < 0)
        return nullptr;
    struct stat native;
    if (fstat(fd, &native) != 0) {
        close_keeping_errno(fd);
        return nullptr;
    }
    if (!S_ISDIR(native.st_mode)) {
        close(fd);
        errno = ENOTDIR;
        return nullptr;
    }
    *st = status_from(native);
    return handle_of(fd);
}

directory *open_directory(const char *path, file_status *st, refusal *why) {
    const int parent = open_parent_path(path, why);
    if (parent < 0)
        return nullptr;
    const char *last = base_name(path);
    // A path ending in a slash leaves no last component: for "a/b/" the parent is already a/b, and
    // "." opens it.
    const int fd =
        open_following(parent, strcmp(last, "") == 0 ? "." : last, O_RDONLY | O_DIRECTORY, 0, why);
    close_keeping_errno(parent);
    return checked_directory(fd, st);
}

directory *open_subdirectory(const directory &dir, const char *name, file_status *st) {
    const int fd = openat(dir.fd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    // A link under name is refused, not followed, and reported like anything else that is no
    // directory.
    if (fd < 0 && errno == ELOOP)
        errno = ENOTDIR;
    return checked_directory(fd, st);
}

int list_directory(const directory &dir, char ***names, size_t *count) {
    *names = nullptr;
    *count = 0;
    // Opened anew, so that each listing starts at the first entry and closedir leaves dir's own
    // descriptor open.
    const int fd = openat(dir.fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR *d = fd >= 0 ? fdopendir(fd) : nullptr;
    if (!d) {
        if (fd >= 0)
            close_keeping_errno(fd);
        return -1;
    }
    size_t room = 0;
    // readdir returns null both at the end and on failure; only an errno cleared before each call
    // tells them apart.
    errno = 0;
    while (const dirent *e = readdir(d)) {
        if (strcmp(e->d_name, ".") == 0 || strcmp(e->d_name, "..") == 0)
            continue;
        if (add_to_listing(names, count, &room, strdup(e->d_name)) != 0)
            break;
        errno = 0;
    }
    const int err = errno;
    closedir(d);
    return err == 0 ? 0 : fail_listing(names, count, err);
}

int make_directory(const directory &dir, const char *name) {
    return mkdirat(dir.fd, name, 0700);
}

int remove_directory(const directory &dir, const char *name) {
    return unlinkat(dir.fd, name, AT_REMOVEDIR);
}

bool can_flush_file_system() {
    return true;
}

int flush_file_system(const directory &dir) {
    return syncfs(dir.path_only && dir.file_on_it >= 0 ? dir.file_on_it : dir.fd);
}

char *absolute_path(const char *path) {
    return realpath(path, nullptr);
}

int create_memory_file() {
    return memfd_create("nivrel-tree", MFD_CLOEXEC);
}

int raise_open_file_limit() {
    struct rlimit limit;
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0)
        return 256;
    if (limit.rlim_cur < limit.rlim_max) {
        limit.rlim_cur = limit.rlim_max;
        // When the raise is refused, the limit is read again, so that the result is the one in
        // force.
        if (setrlimit(RLIMIT_NOFILE, &limit) != 0)
            getrlimit(RLIMIT_NOFILE, &limit);
    }
    // Capped at 1048576, so that an unlimited value also fits an int.
    return limit.rlim_cur > 1 << 20 ? 1 << 20 : static_cast<int>(limit.rlim_cur);
}

bool standard_error_is_terminal() {
    return isatty(2) == 1;
}

static std::atomic<int> noted{0};

// Notes the first interruption; the process goes on.
static void note(int sig) {
    int none = 0;
    // Only a zero is replaced: SIGINT followed by SIGTERM leaves SIGINT noted.
    noted.compare_exchange_strong(none, sig);
}

void note_interruptions() {
    clean_up_on_interruption(nullptr);
    struct sigaction sa = {};
    sa.sa_handler = note;
    sigfillset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    for (int sig = 1; sig < NSIG; sig++) {
        struct sigaction old;
        // Signals left ignored or at their default stay so; only those that
        // clean_up_on_interruption caught are switched to note.
        if (sigaction(sig, nullptr, &old) == 0 && old.sa_handler != SIG_DFL &&
            old.sa_handler != SIG_IGN)
            sigaction(sig, &sa, nullptr);
    }
}

int noted_interruption() {
    return noted.load();
}

void end_by_interruption(int which) {
    signal(which, SIG_DFL);
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, which);
    // A blocked signal would stay pending and raise would return, so it is unblocked first.
    pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
    raise(which);
    // Reached only if the signal did not end the process; SIGTERM (15) then gives status 143.
    _exit(128 + which);
}
