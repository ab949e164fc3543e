// The exploration: the scenarios and variants the simulated disk is tried in, every crash
// of one run and every bounded interleaving of two, each followed by the commands again
// and judged by the oracle.
#pragma once

#include "disk.h"
#include "world.h"

#include <cstdint>
#include <string>
#include <vector>

namespace sim {

// One entry of the directory a scenario starts with, under /work.
struct entry_spec {
    std::string path;
    kind type = kind::regular;
    std::string text; // a file's text, a link's target
    uint32_t owner = owner_uid;
    uint32_t perm = 0644;
    std::string link_of; // a hard link of this other entry
};

// A file the oracle follows: its names (hard links), the backup name of each, and the
// conversion option its runs use.
struct followed_spec {
    std::vector<std::string> names, backups;
    std::string option;
    bool skipped = false; // a whole tree's run leaves it as it is (a binary, CR-only text)
};

struct scenario {
    std::string name;
    std::vector<entry_spec> setup;
    std::vector<std::vector<std::string>> first; // one command, or two at once
    std::vector<std::vector<std::string>> again; // run after the crash, in order
    std::vector<followed_spec> followed;
    uint32_t runner = owner_uid;
    bool shared = false; // /work is a sticky directory all may write, root's
    // The commands are nivrel-tree's on the tree at this path below /work: the old text of
    // every file must be in the file or in the run's store, a run that said 0 must have
    // left each followed file converted (or, skipped, as it was), an undo that said 0 each
    // as it was; "*" in a command stands for each store there is, newest first.
    std::string tree;
    // Where set, the most switches two runs are explored with (a run of a whole tree makes
    // several times the calls of one file's, and the schedules grow as their square).
    int preemptions = -1;
    // Its one command's threads (-j 2) are explored as two runs' schedules are; with few
    // descriptors (open_files, where set: what raise_open_file_limit gives), its batches
    // take few files each.
    bool threads = false;
    int open_files = 0;
};

struct variant_spec {
    std::string name;
    variant v;
};

// How deep an exploration goes.
struct bounds {
    int preemptions = 2;
    size_t all_subsets_up_to = 4; // pending operations for which every subset is tried
    size_t seeded_subsets = 4;
};

struct tally {
    long states = 0, lost = 0, needless = 0, leftovers = 0;
    std::vector<std::string> examples; // the first lost states, described
    std::string needless_example, leftover_example;
};

// Explores s in v. With p, the program's behaviour carries that planted fault.
tally explore(const scenario &s, const variant_spec &v, const bounds &b, const plant &p = {});

// The tables.
const std::vector<scenario> &scenarios();
const std::vector<variant_spec> &variants();

} // namespace sim
