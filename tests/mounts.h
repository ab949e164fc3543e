// File systems for a test, each mounted on a fresh directory: ext4 and exFAT on image files,
// tmpfs and ramfs in memory; the set a test runs its cases on; and an overlay.
#pragma once

#include "files.h"

#include <memory>
#include <string>
#include <vector>

// Makes image a file system: a sparse file of size (as truncate takes it), then mkfs (a
// command that takes the image's name last). Whether both worked.
bool make_image(const std::string &image, const std::string &size, const std::string &mkfs);

// The loop device image was attached to, or "" when it could not be.
std::string attach_loop(const std::string &image);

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
    // Unmounts the file system and mounts it again, as a USB stick is pulled out and
    // plugged back in (exFAT through FUSE then numbers its files anew). Whether it is
    // mounted again.
    bool remount();

  private:
    bool mount_ext4();
    bool mount_exfat();
    scratch_dir dir_; // the image and the mount point
    std::string path_, loop_, why_;
    bool mounted_ = false;
};

// The directory a test of kind puts its files in: for "scratch" the test's own, scratch;
// else one on a file system of that kind, mounted into *mounted for the test's life. ""
// where the kind cannot be had, *why saying why.
std::string test_directory(const std::string &kind, const scratch_dir &scratch,
                           std::unique_ptr<test_mount> *mounted, std::string *why);

// The file systems a test runs its cases on, each where it can be had: an ext4 image
// (root only) and a tmpfs (root, or a user namespace).
class test_volumes {
  public:
    struct volume {
        const char *name;
        std::string path; // a directory on it, writable by everyone
    };
    // Says on standard output why each one that cannot be had is left out.
    test_volumes();
    const std::vector<volume> &usable() const {
        return usable_;
    }

  private:
    test_mount ext4_;
    small_disk tmpfs_;
    std::vector<volume> usable_;
};

// An overlay of base/lower and base/upper (made where missing) mounted on base/merged, by
// root; unmounted when this goes away. ok() is false, with why(), where it could not be.
class overlay {
  public:
    explicit overlay(const std::string &base);
    ~overlay();
    overlay(const overlay &) = delete;
    overlay &operator=(const overlay &) = delete;
    bool ok() const {
        return mounted_;
    }
    const std::string &why() const {
        return why_;
    }

  private:
    std::string merged_, why_;
    bool mounted_ = false;
};

// Whether the file system holding dir keeps user extended attributes.
bool keeps_user_attributes(const std::string &dir);
