#include "in_place.h"

#include "convert/convert.h"
#include "platform/platform.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

char *backup_name(const char *path) {
    const char *name = strrchr(path, '/');
    name = name ? name + 1 : path;
    const char *dot = strrchr(name, '.');
    return joined(path, dot && dot != name ? dot - path : strlen(path), ".bak");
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
static int create_temp(const char *temp) {
    hold_interrupts();
    int fd = open(temp, O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd >= 0)
        temp_to_remove = temp;
    else
        perror(temp);
    release_interrupts();
    return fd;
}

// Copies the file from its start into the new backup fd, flushed, with the file's
// permissions and owner. Returns 0, or -1 reported.
static int fill_backup(int file, const char *path, int fd, const char *backup,
                       const struct stat &before) {
    if (lseek(file, 0, SEEK_SET) != 0) {
        perror(path);
        return -1;
    }
    if (convert_descriptors(file, path, fd, backup, MODE_COPY) != 0)
        return -1;
    if (fsync(fd) != 0 || take_attributes(fd, before) != 0) {
        perror(backup);
        return -1;
    }
    return 0;
}

// Writes the backup into a new file beside the backup name and renames it over that name,
// never opening whatever was there. Returns the new backup's descriptor, to restore from,
// or -1 reported with the old backup left as it was. Interrupts are held from the rename
// on, for the caller to release.
static int write_backup(int file, const char *path, const struct stat &before, const char *backup) {
    report_conversion(path, backup, MODE_COPY);
    struct stat there;
    if (stat(backup, &there) == 0 && same_regular_file(there, before)) {
        errno = EACCES;
        perror(backup);
        return -1;
    }
    char *partial = nullptr;
    char *dir = directory_of(backup);
    hold_interrupts();
    int fd = create_new_file(dir, ".nivrel.", &partial);
    if (fd >= 0)
        backup_to_remove = partial;
    release_interrupts();
    free(dir);
    if (fd < 0) {
        perror(backup);
        return -1;
    }
    int result = fill_backup(file, path, fd, backup, before);
    hold_interrupts();
    if (result == 0 && rename(partial, backup) != 0) {
        perror(backup);
        result = -1;
    }
    if (result != 0)
        unlink(partial);
    backup_to_remove = nullptr;
    free(partial);
    if (result == 0 && sync_directory_of(backup) != 0) {
        perror(backup);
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
    if (close_written(fd) != 0) {
        perror(path);
        return -1;
    }
    return 0;
}

// Rewrites the file from the backup this run wrote, through out when the failed rewrite
// left it open, else by opening the file again.
static void restore(int out, const char *path, const struct stat &before, int backup,
                    const char *backup_path) {
    report_conversion(backup_path, path, MODE_COPY);
    if (out < 0) {
        out = open_for_rewrite(path);
        if (out < 0)
            return;
        if (!still_the_file(out, path, before, false)) {
            close(out);
            return;
        }
    }
    rewrite(out, path, backup, backup_path);
    close_file(out, path);
}

// Writes the converted text back into the file, unless another writer changed it since it
// was read, and restores the file from the backup when writing fails. Returns 0, or -1
// reported.
static int write_back(int temp, const char *temp_path, const char *path, const struct stat &before,
                      int backup, const char *backup_path) {
    report_conversion(temp_path, path, MODE_COPY);
    int out = open_for_rewrite(path);
    if (out >= 0 && !still_the_file(out, path, before, true)) {
        close(out);
        return -1;
    }
    if (out >= 0 && rewrite(out, path, temp, temp_path) == 0) {
        if (close_file(out, path) == 0)
            return 0;
        out = -1; // closed all the same: the restore opens the file again
    }
    restore(out, path, before, backup, backup_path);
    return -1;
}

// The run once the names are chosen. Returns the exit status.
static int convert_in_place(const char *path, int mode, const char *temp, const char *backup) {
    report_conversion(path, temp, mode);
    struct stat before;
    const int file = open_locked(path, &before);
    if (file < 0)
        return 1;
    int status = 1;
    const int temp_fd = create_temp(temp);
    if (temp_fd >= 0 && convert_descriptors(file, path, temp_fd, temp, mode) == 0) {
        const int backup_fd = write_backup(file, path, before, backup);
        // From here on an interrupt waits (write_backup holds them once the backup is in
        // place): the file is rewritten, or restored from the backup, before it can end
        // the process. A failure leaves the temporary file behind.
        temp_to_remove = nullptr;
        if (backup_fd >= 0 && write_back(temp_fd, temp, path, before, backup_fd, backup) == 0) {
            unlink(temp);
            status = 0;
        }
        if (backup_fd >= 0)
            close(backup_fd);
    }
    temp_to_remove = nullptr;
    release_interrupts();
    if (temp_fd >= 0)
        close(temp_fd);
    close(file);
    return status;
}

int run_in_place(const char *path, int mode) {
    char *dir = temp_dir();
    char *temp;
    if (temp_name(dir, "nivrel.", &temp) != 0) {
        perror(dir);
        free(dir);
        return 1;
    }
    free(dir);
    char *backup = backup_name(path);
    on_interrupt(remove_files_on_interrupt);
    const int status = convert_in_place(path, mode, temp, backup);
    free(backup);
    free(temp);
    return status;
}
