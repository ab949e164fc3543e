/*
 * Formats a 32 MB image file as ext4 and loop-mounts it, both inside one scratch directory. Every
 * early return leaves mounted_ false with a reason in why_.
 */
#include "ext4_image.h"

#include <cstdlib>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

ext4_image::ext4_image() {
    if (geteuid() != 0) {
        why_ = "only root can mount an ext4 image";
        return;
    }
    const std::string image = dir_ / "ext4.img", at = dir_ / "mnt";
    mkdir(at.c_str(), 0755);
    const std::string make = "truncate -s 32M " + image + " && mkfs.ext4 -q -F " + image +
                             " >/dev/null 2>&1 && mount -o loop " + image + " " + at +
                             " 2>/dev/null";
    if (system(make.c_str()) != 0) {
        why_ = "cannot make and mount an ext4 image (mkfs.ext4, or a loop device, missing)";
        return;
    }
    mounted_ = true;
    mount_point_ = at;
    // Done after mounting, so it opens the root of the new file system, not the directory
    // underneath.
    chmod(at.c_str(), 0777);
}

// Members are destroyed after this body, so the unmount comes before dir_ removes its tree.
ext4_image::~ext4_image() {
    if (mounted_)
        umount2(mount_point_.c_str(), MNT_DETACH);
}
