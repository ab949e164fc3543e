// File systems of a chosen kind for a test, each mounted on a fresh directory: ext4 and
// exFAT on image files, tmpfs and ramfs in memory.
#pragma once

#include "ext4_image.h"
#include "files.h"

#include <memory>
#include <string>

// A file system of kind "ext4" (a loop image), "tmpfs", "ramfs" (which keeps no user
// extended attributes) or "exfat" (an image through exfat-fuse, as a USB stick is read;
// it keeps neither attributes, nor hard links, nor owners: every file shows as user
// 65534's), mounted for this object's life and open
// to every user. Only root mounts them: ok() is false, with why(), where the kind cannot
// be had.
class test_mount {
  public:
    explicit test_mount(const std::string &kind);
    ~test_mount();
    test_mount(const test_mount &) = delete;
    test_mount &operator=(const test_mount &) = delete;
    bool ok() const {
        return mounted_;
    }
    const std::string &why() const {
        return why_;
    }
    const std::string &path() const {
        return path_;
    }
    std::string operator/(const std::string &name) const {
        return path_ + "/" + name;
    }

  private:
    bool mount_exfat();
    std::unique_ptr<ext4_image> ext4_;
    scratch_dir dir_; // the exFAT image and the mount point
    std::string path_, loop_, why_;
    bool mounted_ = false;
};

// Whether the file system holding dir keeps user extended attributes.
bool keeps_user_attributes(const std::string &dir);
