// The simulated disk: files, directories, links and FIFOs in memory, what a run sees of
// them, and what of it a power loss keeps.
//
// THE PERSISTENCE MODEL. Every change is issued as operations, each on one object and
// each covered by one kind of flush:
//  - a file's data and size (a write of one block of block_size bytes, a new length):
//    durable with flush_data or flush_file of that file;
//  - a file's attributes, owner, group and permission bits: durable with flush_file only;
//  - a directory's names (a name created or linked, renamed, removed): durable with
//    flush_directory of that directory (one opened as a path only flushes the whole file
//    system, as syncfs does).
// Nothing else makes anything durable: a directory's flush makes no file's data durable
// and a file's flush none of its names, whatever a real file system does besides (ext4
// commits a rename with the data it waits on; the model never does, so that a new backup
// whose own flush is taken out is caught). A run sees every operation as it is issued
// (the page cache).
// A power loss keeps what is durable and, of the operations issued since the last flush
// that covers each, ANY subset: each kept or lost on its own and whole (a block is written
// whole or not at all, a rename is atomic), those kept applied in the order they were
// issued. A kept rename puts its file at the new name even where the name's creation was
// lost; a file that no durable name leads to is gone. The volume for temporary files is a
// tmpfs: a power loss empties it. After a power loss the disk is mounted again: with a
// lasting identity every file keeps its index, birth time and generation, and the volume
// gets another device number; without one (exFAT through FUSE, a USB stick plugged in
// again, which keeps its device number) files are numbered anew in the order they are
// first looked at, from the first number again, and have no birth time or generation.
// A kill loses nothing: what was issued stays issued; the run's descriptors are closed and
// their locks released. A kill and a replug is a kill, then the disk written out whole and
// mounted again.
// Variant fuse_flushes (a FUSE file system without a directory flush, as exfat-fuse): a
// directory's flush keeps nothing, and a file's flush, of its data or of all of it, makes
// everything issued on its volume durable.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace sim {

// The unit a disk writes whole.
constexpr int64_t block_size = 8;

enum class kind { regular, directory, symlink, fifo };

struct inode {
    kind type = kind::regular;
    std::string data;                   // a regular file's bytes, a link's text
    std::map<std::string, int> entries; // a directory's names
    std::map<std::string, std::string> xattrs;
    uint32_t perm = 0600, owner = 0, group = 0;
    int volume = 0;
    uint64_t index = 0; // 0: not numbered yet since the last mount (no lasting identity)
    int64_t born = 0;
    uint64_t generation = 0;
    int64_t modified = 0, changed = 0;
    bool by_program = false; // created by a run, not by the scenario or the user
};

struct op {
    enum type {
        write,
        length,
        set_xattr,
        remove_xattr,
        set_perm,
        set_owner,
        add_name,
        remove_name,
        rename
    } what;
    int ino = 0;           // the file, or the directory for names
    int64_t offset = 0;    // write: where; length: the new length
    std::string text;      // write: the bytes; xattrs: the value
    std::string name;      // xattrs: the attribute; names: the name (rename: from)
    std::string to;        // rename: the new name
    int target = 0;        // names: the file the name leads to
    uint32_t a = 0, b = 0; // perm; owner and group
    int64_t time = 0;
};

// Which flush covers op.
enum class cover { data, attributes, names };
cover covered_by(const op &o);

struct volume {
    uint64_t device = 0;
    bool tmpfs = false;
    int root = 0;
};

struct variant {
    bool attributes = true;    // user extended attributes are kept
    bool lasting = true;       // index, birth time and generation survive a remount
    bool fuse_flushes = false; // see the persistence model
    bool readable_dir = true;  // the file's directory can be read (else mode 0300)
};

struct disk {
    variant v;
    std::map<int, inode> now;     // what runs see
    std::map<int, inode> durable; // what a power loss keeps for sure
    std::map<int, inode> created; // each file as it was created
    std::vector<op> pending;      // issued, not yet durable, in issue order
    std::map<int, volume> volumes;
    int next_ino = 1;
    uint64_t next_index = 2;
    int64_t clock = 1000;
    uint64_t next_generation = 7;
    int root = 0; // "/"

    // Makes a new file (durable at once when setup is set, else by the operations that
    // name it).
    int make(kind type, int vol, uint32_t perm, uint32_t owner, uint32_t group, bool by_program);
    // Issues o: applies it to what runs see and keeps it pending.
    void issue(const op &o);
    // Flushes: the data (and with all set, the attributes) of ino; the names of dir.
    void flush_file(int ino, bool all);
    void flush_names(int dir);
    void flush_volume(int vol);
    // Numbers ino where it has no number since the last mount.
    uint64_t index_of(int ino);
    int links_of(int ino) const;
    // What the run would see after a power loss that keeps the pending operations whose
    // indices are in kept, once mounted again.
    disk after_power_loss(const std::vector<size_t> &kept) const;
    // After a kill and a replug: everything written out, then mounted again.
    disk after_replug() const;
    // A text that is the same for two disks exactly when they hold the same.
    std::string fingerprint() const;
};

// Applies o to files.
void apply(std::map<int, inode> &files, const std::map<int, inode> &created, const op &o);

// Describes o in words, for traces.
std::string describe(const disk &d, const op &o);

// Which subsets of n pending operations a power loss is explored with: all where n is at
// most all_up_to; else none, all, every prefix, every all-but-one, every single one, and
// `seeded` more chosen by a generator seeded with n.
std::vector<std::vector<size_t>> surviving_subsets(size_t n, size_t all_up_to, size_t seeded);

} // namespace sim
