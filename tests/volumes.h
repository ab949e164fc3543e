// The file systems a test runs its cases on, each where it can be had: an ext4 image
// (root only) and a tmpfs (root, or a user namespace).
#pragma once

#include "ext4_image.h"
#include "files.h"

#include <string>
#include <vector>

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
    ext4_image ext4_;
    small_disk tmpfs_;
    std::vector<volume> usable_;
};
