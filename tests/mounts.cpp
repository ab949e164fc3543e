/*
 * Sets up file systems for tests by running shell commands and calling mount, and takes them down
 * again when the owning object is destroyed. A test_mount picks a path by kind: ext4 and exFAT
 * first get an image made in its own scratch directory, while other kinds are mounted straight
 * from the kernel. A failure leaves the object in place with its flag false and a reason in words,
 * so callers must ask ok() before using the path.
 */
#include "mounts.h"

#include "run.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

bool make_image(const std::string &image, const std::string &size, const std::string &mkfs) {
    // The names go into the shell command unquoted, so they must hold no spaces or shell
    // characters.
    return quietly("truncate -s " + size + " " + image + " && " + mkfs + " " + image);
}

std::string attach_loop(const std::string &image) {
    FILE *out = popen(("losetup -f --show " + image + " 2>/dev/null").c_str(), "r");
    char loop[64] = {};
    // losetup prints the device's name only when it attached one, so an empty output is the sign
    // of failure.
    const bool attached = out && fgets(loop, sizeof loop, out);
    if (out)
        pclose(out);
    // Cuts the line's end: "/dev/loop3\n" becomes "/dev/loop3".
    return attached ? std::string(loop, strcspn(loop, "\n")) : "";
}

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
        mounted_ = mount_ext4();
    } else if (kind == "exfat") {
        mounted_ = mount_exfat();
    } else {
        mounted_ = mount(kind.c_str(), path_.c_str(), kind.c_str(), 0, "mode=0777") == 0;
        if (!mounted_)
            why_ = "cannot mount " + kind + ": " + strerror(errno);
    }
    // Done after mounting, so that it changes the root of the mounted file system and not the
    // directory hidden beneath it.
    if (mounted_)
        chmod(path_.c_str(), 0777);
}

// Makes an ext4 image and mounts it from a loop device, which its unmount gives back.
// True when mounted, else why_ says why.
bool test_mount::mount_ext4() {
    const std::string image = dir_ / "ext4.img";
    // loop_ stays empty on this path: mount itself sets up the device, so remount() refuses and
    // the destructor detaches nothing.
    if (make_image(image, "32M", "mkfs.ext4 -q -F") &&
        quietly("mount -o loop " + image + " " + path_))
        return true;
    why_ = "cannot make and mount an ext4 image (mkfs.ext4, or a loop device, missing)";
    return false;
}

// Makes an exFAT image and mounts it through exfat-fuse. True when mounted, else why_
// says why.
bool test_mount::mount_exfat() {
    const std::string image = dir_ / "disk.img";
    if (!installed("mkfs.exfat") || !installed("mount.exfat-fuse")) {
        why_ = "mkfs.exfat or mount.exfat-fuse is not installed (exfatprogs, exfat-fuse)";
        return false;
    }
    if (!make_image(image, "32M", "mkfs.exfat")) {
        why_ = "cannot make an exFAT image with mkfs.exfat";
        return false;
    }
    // exfat-fuse run by root reads a block device, not an image file.
    loop_ = attach_loop(image);
    // Every file shows as the user's the stick is mounted for (here the tests' ordinary
    // user, 65534), as a desktop mounts it.
    if (!loop_.empty() && quietly("mount.exfat-fuse -o uid=65534,gid=65534 " + loop_ + " " + path_))
        return true;
    why_ = "cannot mount an exFAT image through exfat-fuse here (no loop device or no FUSE)";
    return false;
}

bool test_mount::remount() {
    if (!mounted_ || loop_.empty())
        return false;
    // The loop device stays attached between the two steps, so the second mount finds the same
    // files on it.
    mounted_ = umount(path_.c_str()) == 0 &&
               quietly("mount.exfat-fuse -o uid=65534,gid=65534 " + loop_ + " " + path_);
    return mounted_;
}

test_mount::~test_mount() {
    // A lazy unmount takes the mount point away even while a file on it is still open. It comes
    // before the loop device is detached, and dir_, which holds the image, is destroyed only after
    // this body.
    if (mounted_)
        umount2(path_.c_str(), MNT_DETACH);
    if (!loop_.empty())
        quietly("losetup -d " + loop_);
}

std::string test_directory(const std::string &kind, const scratch_dir &scratch,
                           std::unique_ptr<test_mount> *mounted, std::string *why) {
    // Here neither *mounted nor *why is touched.
    if (kind == "scratch")
        return scratch.path();
    *mounted = std::make_unique<test_mount>(kind);
    *why = (*mounted)->why();
    return (*mounted)->ok() ? (*mounted)->path() : "";
}

test_volumes::test_volumes() : ext4_("ext4"), tmpfs_("16M") {
    if (ext4_.ok())
        usable_.push_back({"ext4", ext4_.path()});
    else
        std::cout << "ext4 cases left out: " << ext4_.why() << "\n";
    if (tmpfs_.ok())
        usable_.push_back({"tmpfs", tmpfs_ / "."});
    else
        std::cout << "tmpfs cases left out: " << tmpfs_.why() << "\n";
}

overlay::overlay(const std::string &base) : merged_(base + "/merged") {
    for (const char *d : {"lower", "upper", "work", "merged"})
        mkdir((base + "/" + d).c_str(), 0755);
    // The kernel wants upperdir and workdir on one file system, which sharing base gives them. A
    // comma or colon in base would be read as a separator in these options.
    const std::string options =
        "lowerdir=" + base + "/lower,upperdir=" + base + "/upper,workdir=" + base + "/work";
    mounted_ = mount("overlay", merged_.c_str(), "overlay", 0, options.c_str()) == 0;
    if (!mounted_)
        why_ = strerror(errno);
}

overlay::~overlay() {
    if (mounted_)
        umount2(merged_.c_str(), MNT_DETACH);
}

bool keeps_user_attributes(const std::string &dir) {
    const std::string probe = dir + "/.attribute-probe";
    write_file(probe, "");
    // Setting an attribute for real is the test; flags of 0 let it replace one left by an earlier
    // probe.
    const bool kept = setxattr(probe.c_str(), "user.probe", "1", 1, 0) == 0;
    unlink(probe.c_str());
    return kept;
}
