// Scratch directories and whole-file reads and writes for the tests.
#pragma once

#include <string>
#include <sys/types.h>
#include <vector>

// A fresh directory under TMPDIR (else /tmp), removed with everything in it when this goes away.
class scratch_dir {
  public:
    scratch_dir();
    ~scratch_dir();
    scratch_dir(const scratch_dir &) = delete;
    scratch_dir &operator=(const scratch_dir &) = delete;
    const std::string &path() const {
        return path_;
    }
    std::string operator/(const std::string &name) const {
        return path_ + "/" + name;
    }

  private:
    std::string path_;
};

void write_file(const std::string &path, const std::string &content, mode_t mode = 0644);
std::string read_file(const std::string &path);
// Adds content at the end of the file at path, as another program appending to it does.
void append_file(const std::string &path, const std::string &content);
bool file_exists(const std::string &path);
// The paths of the entries of dir whose names begin with prefix.
std::vector<std::string> entries_with_prefix(const std::string &dir, const std::string &prefix);
// Bytes drawn from an alphabet rich in CR and LF, from a fixed seed.
std::string line_end_noise(size_t n, unsigned seed);

// A small tmpfs mounted on a fresh directory, for running out of space; unmounted when
// this goes away. Root mounts it in place; an ordinary user in a user namespace of its
// own, reached through /proc. ok() is false, with why(), where it could not be mounted.
class small_disk {
  public:
    explicit small_disk(const char *size);
    ~small_disk();
    small_disk(const small_disk &) = delete;
    small_disk &operator=(const small_disk &) = delete;
    bool ok() const {
        return mounted_;
    }
    const std::string &why() const {
        return why_;
    }
    std::string operator/(const std::string &name) const {
        return path_ + "/" + name;
    }

  private:
    void mount_in_own_namespace(const std::string &options);
    scratch_dir dir_;
    std::string path_; // where the mounted file system is reached
    pid_t helper_ = -1;
    bool mounted_ = false;
    std::string why_;
};
