/*
 * Keeps a simulated disk in two states: what runs see now, and what a power loss is sure to keep.
 * An issued change is applied to the first at once and waits in a pending list, unless its volume
 * is a tmpfs; a flush replays the operations it covers on the second. Both go through the same
 * apply, so a replay has the same effects and times. A power loss starts from the durable state,
 * replays a chosen subset of the pending operations and mounts the result again. The rest supplies
 * those subsets, a text to compare disks by and words for traces.
 */
#include "disk.h"

#include <algorithm>
#include <set>

namespace sim {

// An operation type without a case of its own counts as a change of names, so a new type that
// changes data or attributes needs a case here.
cover covered_by(const op &o) {
    switch (o.what) {
    case op::write:
    case op::length:
        return cover::data;
    case op::set_xattr:
    case op::remove_xattr:
    case op::set_perm:
    case op::set_owner:
        return cover::attributes;
    default:
        return cover::names;
    }
}

// The file ino in files, taken as it was created where files lack it (its name was kept,
// none of its own operations).
static inode &file_in(std::map<int, inode> &files, const std::map<int, inode> &created, int ino) {
    // The copy in created carries the index, birth time and generation from make, so a file
    // brought back this way keeps its identity. A number make never gave out throws.
    auto it = files.find(ino);
    if (it == files.end())
        it = files.emplace(ino, created.at(ino)).first;
    return it->second;
}

void apply(std::map<int, inode> &files, const std::map<int, inode> &created, const op &o) {
    inode &f = file_in(files, created, o.ino);
    f.changed = o.time;
    switch (o.what) {
    case op::write:
        // A write past the end first fills the gap with zero bytes: 8 bytes at offset 16 of an
        // 8-byte file make it 24 long, with bytes 8 to 15 zero. That happens when an earlier
        // block's write was lost and this one kept.
        if (static_cast<int64_t>(f.data.size()) < o.offset + static_cast<int64_t>(o.text.size()))
            f.data.resize(o.offset + o.text.size());
        f.data.replace(o.offset, o.text.size(), o.text);
        f.modified = o.time;
        break;
    case op::length:
        f.data.resize(o.offset);
        f.modified = o.time;
        break;
    case op::set_xattr:
        f.xattrs[o.name] = o.text;
        break;
    case op::remove_xattr:
        f.xattrs.erase(o.name);
        break;
    case op::set_perm:
        f.perm = o.a;
        break;
    case op::set_owner:
        f.owner = o.a;
        f.group = o.b;
        break;
    case op::add_name:
        f.entries[o.name] = o.target;
        // Besides setting the time, this brings the target into files, so that no entry leads to a
        // number files lack.
        file_in(files, created, o.target).changed = o.time;
        break;
    case op::remove_name:
        // The name goes only while it leads to the file the operation meant: where operations in
        // between were lost, it may be missing or lead to another file.
        if (auto it = f.entries.find(o.name); it != f.entries.end() && it->second == o.target)
            f.entries.erase(it);
        break;
    case op::rename:
        if (auto it = f.entries.find(o.name);
            o.name != o.to && it != f.entries.end() && it->second == o.target)
            f.entries.erase(it);
        f.entries[o.to] = o.target;
        file_in(files, created, o.target).changed = o.time;
        break;
    }
}

// The file enters now and created but neither durable nor pending. It reaches durable when an
// operation on it or on its name is applied there.
int disk::make(kind type, int vol, uint32_t perm, uint32_t owner, uint32_t group, bool by_program) {
    const int ino = next_ino++;
    inode f;
    f.type = type;
    f.perm = perm;
    f.owner = owner;
    f.group = group;
    f.volume = vol;
    f.index = next_index++;
    f.born = v.lasting ? ++clock : 0;
    f.generation = v.lasting ? next_generation++ * 2654435761u % 1000003 : 0;
    f.modified = f.changed = ++clock;
    f.by_program = by_program;
    now[ino] = f;
    created[ino] = f;
    return ino;
}

void disk::issue(const op &given) {
    op o = given;
    // The time is stamped once, here, so a later replay on the durable state sets the times the
    // run saw.
    o.time = ++clock;
    apply(now, created, o);
    if (!volumes.at(now.at(o.ino).volume).tmpfs)
        pending.push_back(o);
}

// Makes durable, in their order, the pending operations that covers says.
template <typename Covers> static void make_durable(disk &d, Covers covers) {
    // What is not covered stays in issue order. Flushing changes the positions in pending, so
    // indices chosen before a flush don't fit afterwards.
    std::vector<op> left;
    for (const op &o : d.pending) {
        if (covers(o))
            apply(d.durable, d.created, o);
        else
            left.push_back(o);
    }
    d.pending = std::move(left);
}

void disk::flush_file(int ino, bool all) {
    if (v.fuse_flushes) {
        flush_volume(now.at(ino).volume);
        return;
    }
    make_durable(*this, [&](const op &o) {
        const cover c = covered_by(o);
        return o.ino == ino && (c == cover::data || (all && c == cover::attributes));
    });
}

void disk::flush_names(int dir) {
    if (v.fuse_flushes)
        return;
    make_durable(*this, [&](const op &o) { return o.ino == dir && covered_by(o) == cover::names; });
}

void disk::flush_volume(int vol) {
    // The lookup in now also works for a file whose names are all removed: files leave now only at
    // a remount, which clears pending too.
    make_durable(*this, [&](const op &o) { return now.at(o.ino).volume == vol; });
}

uint64_t disk::index_of(int ino) {
    inode &f = now.at(ino);
    // Numbers are given in the order of looking, so asking about a file changes the disk.
    if (f.index == 0)
        f.index = next_index++;
    return f.index;
}

int disk::links_of(int ino) const {
    int n = 0;
    for (const auto &[_, f] : now)
        for (const auto &[name, to] : f.entries)
            n += to == ino;
    return n;
}

// The disk mounted again after what happened to it: the tmpfs emptied after a power loss,
// files no name leads to gone, each file numbered as the variant has it.
static void mount_again(disk &d, bool power_lost) {
    for (auto &[_, vol] : d.volumes)
        if (vol.tmpfs && power_lost)
            d.now.at(vol.root).entries.clear();
    // Walks the names from the root; the set ends the walk at files already seen. A volume's root
    // must be reachable this way too, or it is dropped.
    std::set<int> reachable;
    std::vector<int> todo = {d.root};
    while (!todo.empty()) {
        const int ino = todo.back();
        todo.pop_back();
        if (!reachable.insert(ino).second)
            continue;
        for (const auto &[_, to] : d.now.at(ino).entries)
            todo.push_back(to);
    }
    std::erase_if(d.now, [&](const auto &f) { return !reachable.count(f.first); });
    for (auto &[_, vol] : d.volumes)
        if (!vol.tmpfs && d.v.lasting)
            vol.device += 16;
    if (!d.v.lasting) {
        // Files on a tmpfs keep their numbers, though counting starts again at 2.
        for (auto &[_, f] : d.now)
            if (!d.volumes.at(f.volume).tmpfs)
                f.index = 0;
        d.next_index = 2;
    }
    // Whatever is visible after the mount counts as written out. For a replug, this is what makes
    // the pending operations durable.
    d.durable = d.now;
    d.pending.clear();
}

// The indices in kept must be ascending and below pending's size, since the operations are applied
// in the order given.
disk disk::after_power_loss(const std::vector<size_t> &kept) const {
    disk d = *this;
    d.now = durable;
    for (size_t i : kept)
        apply(d.now, created, pending[i]);
    // What the tmpfs held is in no durable state: it is what runs saw.
    for (const auto &[ino, f] : now)
        if (volumes.at(f.volume).tmpfs)
            d.now[ino] = f;
    mount_again(d, true);
    return d;
}

disk disk::after_replug() const {
    disk d = *this;
    mount_again(d, false);
    return d;
}

std::string disk::fingerprint() const {
    std::string s;
    for (const auto &[dev, vol] : volumes)
        s += std::to_string(dev) + ":" + std::to_string(vol.device) + ";";
    s += std::to_string(next_index) + ";";
    for (const auto &[ino, f] : now) {
        // Data and attribute values follow their size, so a separator inside them is not taken for
        // the end: the data a|b is written as 3:a|b.
        s += std::to_string(ino) + "," + std::to_string(static_cast<int>(f.type)) + "," +
             std::to_string(f.perm) + "," + std::to_string(f.owner) + "," +
             std::to_string(f.group) + "," + std::to_string(f.index) + "," +
             std::to_string(f.born) + "," + std::to_string(f.data.size()) + ":" + f.data;
        for (const auto &[name, to] : f.entries)
            s += "|" + name + "=" + std::to_string(to);
        for (const auto &[name, value] : f.xattrs)
            s += "|" + name + "=" + std::to_string(value.size()) + ":" + value;
        s += "\n";
    }
    return s;
}

// A name that leads to ino, for traces.
static std::string name_of(const disk &d, int ino) {
    for (const auto &[dir, f] : d.now)
        for (const auto &[name, to] : f.entries)
            if (to == ino)
                return name;
    // A name already removed from what runs see may still be in the durable state.
    for (const auto &[dir, f] : d.durable)
        for (const auto &[name, to] : f.entries)
            if (to == ino)
                return name;
    return "#" + std::to_string(ino);
}

static std::string shown(const std::string &text) {
    std::string s;
    for (char c : text)
        s += c == '\r' ? std::string("\\r") : c == '\n' ? std::string("\\n") : std::string(1, c);
    return "\"" + s + "\"";
}

// Files are named as the disk stands now, so a write issued before a rename can show the new name.
// Permission bits are in decimal: 0600 reads 384.
std::string describe(const disk &d, const op &o) {
    const std::string of = name_of(d, o.ino);
    switch (o.what) {
    case op::write:
        return "write " + of + " at " + std::to_string(o.offset) + " " + shown(o.text);
    case op::length:
        return "length of " + of + " " + std::to_string(o.offset);
    case op::set_xattr:
        return "set " + o.name + " of " + of + " " + shown(o.text);
    case op::remove_xattr:
        return "remove " + o.name + " of " + of;
    case op::set_perm:
        return "mode of " + of + " " + std::to_string(o.a);
    case op::set_owner:
        return "owner of " + of + " " + std::to_string(o.a) + ":" + std::to_string(o.b);
    case op::add_name:
        return "name " + o.name + " in " + of;
    case op::remove_name:
        return "remove name " + o.name + " in " + of;
    case op::rename:
        return "rename " + o.name + " to " + o.to + " in " + of;
    }
    return "?";
}

// splitmix64: a generator the same on every machine.
static uint64_t next_random(uint64_t *state) {
    uint64_t z = (*state += 0x9e3779b97f4a7c15u);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9u;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebu;
    return z ^ (z >> 31);
}

// The set drops duplicates and sorts, so the result can hold fewer subsets than were generated.
// Each subset is ascending, as after_power_loss needs.
std::vector<std::vector<size_t>> surviving_subsets(size_t n, size_t all_up_to, size_t seeded) {
    std::set<std::vector<size_t>> chosen;
    if (n <= all_up_to) {
        // Bit i of the counter keeps operation i: with n = 3 there are 8 subsets, and 5 (binary
        // 101) gives {0, 2}. Zero operations give the one empty subset.
        for (uint64_t bits = 0; bits < (uint64_t{1} << n); bits++) {
            std::vector<size_t> s;
            for (size_t i = 0; i < n; i++)
                if (bits >> i & 1)
                    s.push_back(i);
            chosen.insert(s);
        }
    } else {
        std::vector<size_t> all;
        for (size_t i = 0; i < n; i++)
            all.push_back(i);
        // With n = 10 the prefixes, all-but-ones and singles are 11 + 10 + 10, of which 29 differ:
        // {0} and the first nine each come up twice.
        for (size_t k = 0; k <= n; k++)
            chosen.insert(std::vector<size_t>(all.begin(), all.begin() + k));
        for (size_t j = 0; j < n; j++) {
            std::vector<size_t> but = all;
            but.erase(but.begin() + j);
            chosen.insert(but);
            chosen.insert({j});
        }
        uint64_t state = n;
        for (size_t k = 0; k < seeded; k++) {
            // Two words give 128 bits, one for each operation, so n must not exceed 128 here.
            const uint64_t bits = next_random(&state), more = next_random(&state);
            std::vector<size_t> s;
            for (size_t i = 0; i < n; i++)
                if ((i < 64 ? bits >> i : more >> (i - 64)) & 1)
                    s.push_back(i);
            chosen.insert(s);
        }
    }
    return {chosen.begin(), chosen.end()};
}

} // namespace sim
