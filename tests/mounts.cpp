#include "mounts.h"

#include "run.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

// Whether the program named is on the PATH.
static bool installed(const std::string &program) {
    return quietly("command -v " + program);
}

test_mount::test_mount(const std::string &kind) {
    path_ = dir_ / "mnt";
    mkdir(path_.c_str(), 0755);
    if (geteuid() != 0) {
        why_ = "only root mounts a " + kind + " file system for the test";
    } else if (kind == "ext4") {
        ext4_ = std::make_unique<ext4_image>();
        path_ = ext4_->path();
        why_ = ext4_->why();
        mounted_ = ext4_->ok();
    } else if (kind == "exfat") {
        mounted_ = mount_exfat();
    } else {
        mounted_ = mount(kind.c_str(), path_.c_str(), kind.c_str(), 0, "mode=0777") == 0;
        if (!mounted_)
            why_ = "cannot mount " + kind + ": " + strerror(errno);
    }
    if (mounted_)
        chmod(path_.c_str(), 0777);
}

// Makes an exFAT image and mounts it through exfat-fuse. True when mounted, else why_
// says why.
bool test_mount::mount_exfat() {
    const std::string image = dir_ / "disk.img";
    if (!installed("mkfs.exfat") || !installed("mount.exfat-fuse")) {
        why_ = "mkfs.exfat or mount.exfat-fuse is not installed (exfatprogs, exfat-fuse)";
        return false;
    }
    if (!quietly("truncate -s 32M " + image) || !quietly("mkfs.exfat " + image)) {
        why_ = "cannot make an exFAT image with mkfs.exfat";
        return false;
    }
    // exfat-fuse run by root reads a block device, not an image file.
    char device[64] = {};
    if (FILE *p = popen(("losetup -f --show " + image + " 2>/dev/null").c_str(), "r")) {
        if (!fgets(device, sizeof device, p))
            device[0] = '\0';
        pclose(p);
    }
    device[strcspn(device, "\n")] = '\0';
    loop_ = device;
    // Every file shows as the user's the stick is mounted for (here the tests' ordinary
    // user, 65534), as a desktop mounts it.
    if (!loop_.empty() && quietly("mount.exfat-fuse -o uid=65534,gid=65534 " + loop_ + " " + path_))
        return true;
    why_ = "cannot mount an exFAT image through exfat-fuse here (no loop device or no FUSE)";
    return false;
}

test_mount::~test_mount() {
    if (mounted_ && !ext4_)
        umount2(path_.c_str(), MNT_DETACH);
    if (!loop_.empty())
        quietly("losetup -d " + loop_);
}

bool keeps_user_attributes(const std::string &dir) {
    const std::string probe = dir + "/.attribute-probe";
    write_file(probe, "");
    const bool kept = setxattr(probe.c_str(), "user.probe", "1", 1, 0) == 0;
    unlink(probe.c_str());
    return kept;
}
