/*
 * Gives the tests throwaway directories, whole-file helpers built on plain system calls, and small
 * tmpfs mounts. The read, write and append helpers throw when a file cannot be opened, so a broken
 * setup stops a test early. A small_disk instead records its failure in why_, letting the caller
 * skip. It mounts over its own scratch_dir, which is removed only after the disk's destructor has
 * let the mount go.
 */
#include "files.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <ftw.h>
#include <stdexcept>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

scratch_dir::scratch_dir() {
    const char *tmpdir = getenv("TMPDIR");
    // An empty TMPDIR counts as unset. mkdtemp overwrites the X's in this buffer, so name then
    // holds the real path.
    std::string name = std::string(tmpdir && *tmpdir ? tmpdir : "/tmp") + "/nivrel-test.XXXXXX";
    if (!mkdtemp(name.data()))
        throw std::runtime_error("mkdtemp failed in " + name + ": " + strerror(errno));
    // mkdtemp gives mode 0700, which would keep out programs the tests run as another user.
    chmod(name.c_str(), 0755);
    path_ = name;
}

static int remove_entry(const char *path, const struct stat *, int, struct FTW *) {
    return remove(path);
}

scratch_dir::~scratch_dir() {
    // FTW_DEPTH visits contents before their directory, since remove fails on a directory that is
    // not empty. FTW_PHYS removes links themselves and never walks into what they point to.
    nftw(path_.c_str(), remove_entry, 16, FTW_DEPTH | FTW_PHYS);
}

void write_file(const std::string &path, const std::string &content, mode_t mode) {
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, mode);
    if (fd < 0 || write(fd, content.data(), content.size()) != ssize_t(content.size()))
        throw std::runtime_error("cannot write " + path);
    close(fd);
    // The umask trims the mode given to open, and an existing file ignores it: under umask 022,
    // 0666 would come out as 0644. This sets it exactly.
    chmod(path.c_str(), mode);
}

void append_file(const std::string &path, const std::string &content) {
    // Without O_CREAT, a missing file is an error here and is not made.
    const int fd = open(path.c_str(), O_WRONLY | O_APPEND);
    const bool written =
        fd >= 0 && write(fd, content.data(), content.size()) == ssize_t(content.size());
    if (fd >= 0)
        close(fd);
    if (!written)
        throw std::runtime_error("cannot append to " + path);
}

std::string read_file(const std::string &path) {
    int fd = open(path.c_str(), O_RDONLY);
    if (fd < 0)
        throw std::runtime_error("cannot read " + path);
    std::string content;
    char buf[65536];
    ssize_t got;
    while ((got = read(fd, buf, sizeof buf)) > 0)
        content.append(buf, got);
    close(fd);
    return content;
}

bool file_exists(const std::string &path) {
    struct stat st;
    // lstat does not follow links, so a dangling link counts as existing.
    return lstat(path.c_str(), &st) == 0;
}

// An empty prefix matches every entry, "." and ".." included; a directory that cannot be opened
// gives an empty list.
std::vector<std::string> entries_with_prefix(const std::string &dir, const std::string &prefix) {
    std::vector<std::string> paths;
    if (DIR *d = opendir(dir.c_str())) {
        while (struct dirent *e = readdir(d))
            if (std::string(e->d_name).rfind(prefix, 0) == 0)
                paths.push_back(dir + "/" + e->d_name);
        closedir(d);
    }
    return paths;
}

small_disk::small_disk(const char *size) {
    const std::string options = std::string("size=") + size + ",mode=0777";
    if (geteuid() != 0) {
        mount_in_own_namespace(options);
        return;
    }
    if (mount("tmpfs", dir_.path().c_str(), "tmpfs", 0, options.c_str()) == 0) {
        mounted_ = true;
        path_ = dir_.path();
    } else {
        why_ = std::string("cannot mount a small tmpfs: ") + strerror(errno);
    }
}

// An ordinary user mounts the tmpfs in a user and mount namespace of its own, kept alive
// by a process that sleeps there, and reaches it through that process's root directory.
void small_disk::mount_in_own_namespace(const std::string &options) {
    int ready[2];
    if (pipe(ready) != 0)
        abort();
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(ready[1], 1);
        close(ready[0]);
        close(ready[1]);
        dup2(open("/dev/null", O_WRONLY), 2);
        const std::string script =
            "mount -t tmpfs -o " + options + " tmpfs \"$0\" && echo ready && exec sleep 600";
        // unshare, sh and sleep replace one another by exec, so the forked pid stays the process
        // inside the namespace. The directory is passed as $0, which spares quoting it within the
        // script.
        execlp("unshare", "unshare", "--user", "--map-root-user", "--mount", "sh", "-c",
               script.c_str(), dir_.path().c_str(), static_cast<char *>(nullptr));
        _exit(127);
    }
    // With the parent's write end closed, the read below returns 0 if the child exits without
    // answering, instead of waiting forever.
    close(ready[1]);
    char answer[8] = {};
    const ssize_t got = read(ready[0], answer, sizeof answer - 1);
    close(ready[0]);
    if (got >= 5 && strncmp(answer, "ready", 5) == 0) {
        helper_ = pid;
        mounted_ = true;
        path_ = "/proc/" + std::to_string(pid) + "/root" + dir_.path();
        return;
    }
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    why_ = "cannot mount a small tmpfs: not root, and unshare --user --map-root-user --mount "
           "could not mount one";
}

small_disk::~small_disk() {
    // Killing the sleeper ends the last process in its namespace, and the tmpfs goes with it; a
    // mount made by root has to be detached by hand.
    if (helper_ > 0) {
        kill(helper_, SIGKILL);
        waitpid(helper_, nullptr, 0);
    } else if (mounted_) {
        umount2(dir_.path().c_str(), MNT_DETACH);
    }
}
