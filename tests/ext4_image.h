// A small ext4 file system on a loop device, for tests that must run on ext4 whatever
// the scratch directory lies on; only root can mount one.
#pragma once

#include "files.h"

#include <string>

class ext4_image {
  public:
    ext4_image();
    ~ext4_image();
    ext4_image(const ext4_image &) = delete;
    ext4_image &operator=(const ext4_image &) = delete;
    // False, with why(), where it could not be made or mounted.
    bool ok() const {
        return mounted_;
    }
    const std::string &why() const {
        return why_;
    }
    const std::string &path() const {
        return mount_point_;
    }
    std::string operator/(const std::string &name) const {
        return mount_point_ + "/" + name;
    }

  private:
    scratch_dir dir_;
    std::string mount_point_;
    bool mounted_ = false;
    std::string why_;
};
