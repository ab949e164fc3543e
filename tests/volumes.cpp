/*
 * Collects the file systems that could be set up, ext4 before tmpfs, and prints why one is
 * missing.
 */
#include "volumes.h"

#include <iostream>

test_volumes::test_volumes() : tmpfs_("16M") {
    if (ext4_.ok())
        usable_.push_back({"ext4", ext4_.path()});
    else
        std::cout << "ext4 cases left out: " << ext4_.why() << "\n";
    if (tmpfs_.ok())
        usable_.push_back({"tmpfs", tmpfs_ / "."});
    else
        std::cout << "tmpfs cases left out: " << tmpfs_.why() << "\n";
}
