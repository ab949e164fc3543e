#include "in_place.h"

#include "convert/convert.h"
#include "platform/platform.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

std::string backup_name(const char *path) {
    const char *name = strrchr(path, '/');
    name = name ? name + 1 : path;
    const char *dot = strrchr(name, '.');
    const size_t keep = dot && dot != name ? dot - path : strlen(path);
    return std::string(path, keep) + ".bak";
}

// What an interrupt removes: the temporary file until the rewrite begins (or a failure
// leaves it behind), and the new backup until it is in place.
static std::atomic<const char *> temp_to_remove{nullptr};
static std::atomic<const char *> backup_to_remove{nullptr};

static void remove_files_on_interrupt() {
    if (const char *name = temp_to_remove.load())
        unlink(name);
    if (const char *name = backup_to_remove.load())
        unlink(name);
}

static void fail_with(const char *path, const char *reason) {
    fprintf(stderr, "%s: %s\n", path, reason);
}

// Opens the file to convert, which must be a regular file, and locks it against other
// runs; *before is its status as the run first reads it. Returns the descriptor, or -1
// reported.
static int open_locked(const char *path, struct stat *before) {
    // Not blocking, so that a FIFO is refused instead of waited on.
    int fd = open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        perror(path);
        return -1;
    }
    const char *refusal = nullptr;
    if (fstat(fd, before) != 0)
        refusal = strerror(errno);
    else if (S_ISDIR(before->st_mode))
        refusal = strerror(EISDIR);
    else if (!S_ISREG(before->st_mode))
        refusal = "Not a regular file; only a regular file can be converted in place";
    else if (lock_exclusive(fd) != 0)
        refusal = errno == EWOULDBLOCK ? "Being converted by another nivrel run; try again later"
                                       : strerror(errno);
    else if (fstat(fd, before) != 0)
        refusal = strerror(errno);
    if (refusal) {
        fail_with(path, refusal);
        close(fd);
        return -1;
    }
    return fd;
}

// Creates the temporary file and marks it for removal on an interrupt. Returns its
// descriptor, or -1 reported.
static int create_temp(const std::string &temp) {
    hold_interrupts();
    int fd = open(temp.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd >= 0)
        temp_to_remove = temp.c_str();
    else
        perror(temp.c_str());
    release_interrupts();
    return fd;
}

// Copies the file from its start into the new backup fd, flushed, with the file's
// permissions and owner. Returns 0, or -1 reported.
static int fill_backup(int file, const char *path, int fd, const std::string &backup,
                       const struct stat &before) {
    if (lseek(file, 0, SEEK_SET) != 0) {
        perror(path);
        return -1;
    }
    if (convert_descriptors(file, path, fd, backup.c_str(), MODE_COPY) != 0)
        return -1;
    if (fsync(fd) != 0 || take_attributes(fd, before) != 0) {
        perror(backup.c_str());
        return -1;
    }
    return 0;
}

// Writes the backup into a new file beside the backup name and renames it over that name,
// never opening whatever was there. Returns the new backup's descriptor, to restore from,
// or -1 reported with the old backup left as it was. Interrupts are held from the rename
// on, for the caller to release.
static int write_backup(int file, const char *path, const struct stat &before,
                        const std::string &backup) {
    report_conversion(path, backup.c_str(), MODE_COPY);
    struct stat there;
    if (stat(backup.c_str(), &there) == 0 && same_regular_file(there, before)) {
        errno = EACCES;
        perror(backup.c_str());
        return -1;
    }
    std::string partial;
    hold_interrupts();
    int fd = create_new_file(directory_of(backup), ".nivrel.", &partial);
    if (fd >= 0)
        backup_to_remove = partial.c_str();
    release_interrupts();
    if (fd < 0) {
        perror(backup.c_str());
        return -1;
    }
    int result = fill_backup(file, path, fd, backup, before);
    hold_interrupts();
    if (result == 0 && rename(partial.c_str(), backup.c_str()) != 0) {
        perror(backup.c_str());
        result = -1;
    }
    if (result != 0)
        unlink(partial.c_str());
    backup_to_remove = nullptr;
    if (result == 0 && sync_directory_of(backup) != 0) {
        perror(backup.c_str());
        result = -1;
    }
    if (result != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// Opens the file at path for rewriting. Returns the descriptor, or -1 reported.
static int open_for_rewrite(const char *path) {
    int fd = open(path, O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        perror(path);
    return fd;
}

// True when fd is still the file that was read, and with unchanged set, as it was read;
// else reported on path.
static bool still_the_file(int fd, const char *path, const struct stat &before, bool unchanged) {
    struct stat now;
    if (fstat(fd, &now) != 0) {
        perror(path);
        return false;
    }
    if (!same_regular_file(now, before) || (unchanged && file_changed(before, now))) {
        fail_with(path, "Changed by another program during the conversion; left as it is");
        return false;
    }
    return true;
}

// Empties out (open on the file at path) and copies in from its start into it. Returns 0,
// or -1 reported.
static int rewrite(int out, const char *path, int in, const char *source) {
    if (lseek(in, 0, SEEK_SET) != 0) {
        perror(source);
        return -1;
    }
    if (lseek(out, 0, SEEK_SET) != 0 || ftruncate(out, 0) != 0) {
        perror(path);
        return -1;
    }
    return convert_descriptors(in, source, out, path, MODE_COPY);
}

// Closes fd, open on the file at path. Returns 0, or -1 reported.
static int close_file(int fd, const char *path) {
    // Linux closes the descriptor even when close is interrupted.
    if (close(fd) != 0 && errno != EINTR) {
        perror(path);
        return -1;
    }
    return 0;
}

// Rewrites the file from the backup this run wrote, through out when the failed rewrite
// left it open, else by opening the file again.
static void restore(int out, const char *path, const struct stat &before, int backup,
                    const std::string &backup_path) {
    report_conversion(backup_path.c_str(), path, MODE_COPY);
    if (out < 0) {
        out = open_for_rewrite(path);
        if (out < 0)
            return;
        if (!still_the_file(out, path, before, false)) {
            close(out);
            return;
        }
    }
    rewrite(out, path, backup, backup_path.c_str());
    close_file(out, path);
}

// Writes the converted text back into the file, unless another writer changed it since it
// was read, and restores the file from the backup when writing fails. Returns 0, or -1
// reported.
static int write_back(int temp, const std::string &temp_path, const char *path,
                      const struct stat &before, int backup, const std::string &backup_path) {
    report_conversion(temp_path.c_str(), path, MODE_COPY);
    int out = open_for_rewrite(path);
    if (out >= 0 && !still_the_file(out, path, before, true)) {
        close(out);
        return -1;
    }
    if (out >= 0 && rewrite(out, path, temp, temp_path.c_str()) == 0) {
        if (close_file(out, path) == 0)
            return 0;
        out = -1; // closed all the same: the restore opens the file again
    }
    restore(out, path, before, backup, backup_path);
    return -1;
}

int run_in_place(const char *path, int mode) {
    const std::string backup = backup_name(path);
    const std::string dir = temp_dir();
    std::string temp;
    if (temp_name(dir, "nivrel.", &temp) != 0) {
        perror(dir.c_str());
        return 1;
    }
    on_interrupt(remove_files_on_interrupt);
    report_conversion(path, temp.c_str(), mode);
    struct stat before;
    const int file = open_locked(path, &before);
    if (file < 0)
        return 1;
    const int temp_fd = create_temp(temp);
    if (temp_fd < 0 || convert_descriptors(file, path, temp_fd, temp.c_str(), mode) != 0) {
        temp_to_remove = nullptr;
        return 1;
    }
    const int backup_fd = write_backup(file, path, before, backup);
    // From here on an interrupt waits: the file is rewritten, or restored from the backup,
    // before it can end the process.
    temp_to_remove = nullptr;
    int status = 1;
    if (backup_fd >= 0 && write_back(temp_fd, temp, path, before, backup_fd, backup) == 0) {
        unlink(temp.c_str());
        status = 0;
    }
    release_interrupts();
    return status;
}
