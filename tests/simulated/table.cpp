// The scenarios and the variants of the simulated disk.
#include "explore.h"

namespace sim {

static const std::string txt = "one\r\ntwo\r\nthree\r\n", md = "md one\r\nmd two\r\n",
                         other = "other\r\ntext\r\n", earlier = "earlier backup\n";

using commands = std::vector<std::vector<std::string>>;

static std::vector<std::string> nivrel(std::vector<std::string> words) {
    words.insert(words.begin(), "nivrel");
    return words;
}

// One file beside the backup of an earlier run.
static scenario one_file(const std::string &option) {
    return {"one file, " + option,
            {{"notes.txt", kind::regular, txt}, {"notes.bak", kind::regular, earlier}},
            {nivrel({option, "notes.txt"})},
            {nivrel({option, "notes.txt"})},
            {{{"notes.txt"}, {"notes.bak"}, option}}};
}

// notes.txt and notes.md, which share notes.bak; two at once where together is set.
static scenario sharing(bool together) {
    return {together ? "two runs sharing a backup name" : "a file sharing its backup name",
            {{"notes.txt", kind::regular, txt},
             {"notes.md", kind::regular, md},
             {"notes.bak", kind::regular, earlier}},
            together ? commands{nivrel({"-k", "notes.txt"}), nivrel({"-k", "notes.md"})}
                     : commands{nivrel({"-k", "notes.txt"})},
            {nivrel({"-k", "notes.txt"}), nivrel({"-k", "notes.md"})},
            {{{"notes.txt"}, {"notes.bak"}, "-k"}, {{"notes.md"}, {"notes.bak"}, "-k"}}};
}

// One file under two names, in one directory or in two; two runs at once where together.
static scenario two_names(bool two_dirs, bool together, bool other_first = false) {
    const std::string a = two_dirs ? "a/notes.txt" : "notes.txt",
                      b = two_dirs ? "b/other.txt" : "link.txt";
    const std::string ab = two_dirs ? "a/notes.bak" : "notes.bak",
                      bb = two_dirs ? "b/other.bak" : "link.bak";
    return {std::string(together ? "two runs on " : "") + "one file under two names, " +
                (two_dirs ? "two directories" : "one directory") +
                (other_first ? ", the other name first" : ""),
            {{a, kind::regular, txt}, {b, kind::regular, "", owner_uid, 0644, a}},
            together ? commands{nivrel({"-k", a}), nivrel({"-k", b})} : commands{nivrel({"-k", a})},
            other_first ? commands{nivrel({"-k", b}), nivrel({"-k", a})}
                        : commands{nivrel({"-k", a}), nivrel({"-k", b})},
            {{{a, b}, {ab, bb}, "-k"}}};
}

// Another user's entries beside the file in a sticky directory all may write.
static scenario foreign(const std::string &what, std::vector<entry_spec> planted, uint32_t runner) {
    scenario s = one_file("-k");
    s.name = "another user's " + what + ", run by " + (runner == root_uid ? "root" : "the owner");
    s.setup = {{"notes.txt", kind::regular, txt}};
    s.setup.insert(s.setup.end(), planted.begin(), planted.end());
    s.runner = runner;
    s.shared = true;
    return s;
}

// Descriptors for batches of eight files in one thread (64 kept aside, four for each file
// of a batch): the small trees' in one batch, and what a run ended where it stood leaves
// allocated small.
constexpr int few_descriptors = 64 + 4 * 8;

static std::vector<std::string> tree(std::vector<std::string> words) {
    words.insert(words.begin(), "nivrel-tree");
    return words;
}

// A small tree for nivrel-tree: README and README.Debian, which share nivrel's backup
// name, a notes.bak of the user's, a binary, a CR-only file and a link; converted, then
// the same command again, then an undo of each store there is (with undo_at_once, the
// undo alone). With every_kind, also a mixed file and UTF-16 text.
static scenario small_tree(bool every_kind, bool undo_at_once = false) {
    scenario s;
    s.name = std::string("nivrel-tree, a small tree") + (every_kind ? " of every kind" : "") +
             (undo_at_once ? ", undone after the crash" : "");
    s.tree = "t";
    s.setup = {{"t/README", kind::regular, txt},
               {"t/README.Debian", kind::regular, md},
               {"t/notes.bak", kind::regular, "the user's\r\n"},
               {"t/data.bin", kind::regular, std::string("bin\0\r\n", 6)},
               {"t/mac.txt", kind::regular, "old\rmac\r"},
               {"t/link", kind::symlink, "README"}};
    s.followed = {{{"t/README"}, {}, "-k"},
                  {{"t/README.Debian"}, {}, "-k"},
                  {{"t/notes.bak"}, {}, "-k"},
                  {{"t/data.bin"}, {}, "-k", true},
                  {{"t/mac.txt"}, {}, "-k", true}};
    if (every_kind) {
        s.setup.push_back({"t/mixed.txt", kind::regular, "a\r\nb\rc\n"});
        s.setup.push_back({"t/u16.txt", kind::regular,
                           std::string("\xff\xfe"
                                       "a\0\r\0\n\0",
                                       8)});
        s.followed.push_back({{"t/mixed.txt"}, {}, "-k"});
        s.followed.push_back({{"t/u16.txt"}, {}, "-k", true});
    }
    s.first = {tree({"-j", "1", "-k", "t"})};
    s.again = {tree({"-j", "1", "-k", "t"}), tree({"--undo", "*"})};
    s.open_files = few_descriptors;
    if (undo_at_once)
        s.again = {tree({"--undo", "*"})};
    return s;
}

// Two runs of nivrel-tree at once on a tree of README and README.Debian: each takes the
// files the other has not locked, in a store of its own. Where both were stopped, the same
// command carries on one of them (the newest), and refuses a file the other was writing,
// naming its old text; given again, it carries on the other.
static scenario tree_twice() {
    scenario s;
    s.name = "nivrel-tree, two runs at once on a small tree";
    s.tree = "t";
    s.setup = {{"t/README", kind::regular, txt}, {"t/README.Debian", kind::regular, md}};
    s.followed = {{{"t/README"}, {}, "-k"}, {{"t/README.Debian"}, {}, "-k"}};
    s.first = {tree({"-j", "1", "-k", "t"}), tree({"-j", "1", "-k", "t"})};
    s.again = {tree({"-j", "1", "-k", "t"}), tree({"-j", "1", "-k", "t"}), tree({"--undo", "*"})};
    s.preemptions = 1;
    s.open_files = few_descriptors;
    return s;
}

// nivrel-tree -j 2 on README, README.Debian, a binary and the user's notes.bak, with
// descriptors for batches of two files: the walk and two workers, each with a batch of its
// own, their flushes interleaved.
static scenario tree_workers() {
    scenario s;
    s.name = "nivrel-tree, two workers on a small tree";
    s.tree = "t";
    s.setup = {{"t/README", kind::regular, txt},
               {"t/README.Debian", kind::regular, md},
               {"t/data.bin", kind::regular, std::string("bin\0\r\n", 6)},
               {"t/notes.bak", kind::regular, "the user's\r\n"}};
    s.followed = {{{"t/README"}, {}, "-k"},
                  {{"t/README.Debian"}, {}, "-k"},
                  {{"t/data.bin"}, {}, "-k", true},
                  {{"t/notes.bak"}, {}, "-k"}};
    s.first = {tree({"-j", "2", "-k", "t"})};
    s.again = {tree({"-j", "1", "-k", "t"}), tree({"--undo", "*"})};
    s.preemptions = 1;
    s.threads = true;
    s.open_files = 64 + 4 * 2 * 2; // 64 kept aside, four for each file of each worker's batch
    return s;
}

// nivrel-tree on a tree of README and README.Debian while nivrel converts README: each
// takes README only while the other has it not locked. After a crash, nivrel again on
// README (with the README's recovery where it refuses), then nivrel-tree, then the undos.
static scenario tree_and_nivrel() {
    scenario s = tree_twice();
    s.name = "nivrel-tree and nivrel at once on one of its files";
    s.followed[0].backups = {"t/README.bak"};
    s.first = {tree({"-j", "1", "-k", "t"}), nivrel({"-k", "t/README"})};
    s.again = {nivrel({"-k", "t/README"}), tree({"-j", "1", "-k", "t"}), tree({"--undo", "*"})};
    return s;
}

const std::vector<scenario> &scenarios() {
    static const std::vector<scenario> all = [] {
        std::vector<scenario> s = {one_file("-k"),
                                   one_file("-a"),
                                   sharing(false),
                                   {"a neighbour in the directory",
                                    {{"n.txt", kind::regular, txt}, {"o.txt", kind::regular, md}},
                                    {nivrel({"-k", "n.txt"})},
                                    {nivrel({"-k", "o.txt"}), nivrel({"-k", "n.txt"})},
                                    {{{"n.txt"}, {"n.bak"}, "-k"}, {{"o.txt"}, {"o.bak"}, "-k"}}},
                                   two_names(false, false),
                                   two_names(true, false),
                                   two_names(true, false, true)};
        for (uint32_t runner : {owner_uid, root_uid}) {
            s.push_back(foreign("notes.bak",
                                {{"notes.bak", kind::regular, earlier, other_uid, 0644}}, runner));
            s.push_back(foreign("0600 notes.bak",
                                {{"notes.bak", kind::regular, earlier, other_uid, 0600}}, runner));
            s.push_back(foreign("link at notes.bak",
                                {{"secret", kind::regular, earlier, other_uid, 0600},
                                 {"notes.bak", kind::symlink, "secret", other_uid, 0777}},
                                runner));
            s.push_back(foreign("record beside notes.bak",
                                {{"notes.bak.nivrel-rewriting", kind::regular,
                                  "file=2049:4:0:0 mode=3 partial=.nivrel.1", other_uid, 0644},
                                 {".nivrel.1", kind::regular, earlier, other_uid, 0644}},
                                runner));
        }
        s.push_back(two_names(false, true));
        s.push_back(two_names(true, true));
        s.push_back(sharing(true));
        s.push_back({"a copy into a file being rewritten",
                     {{"notes.txt", kind::regular, txt},
                      {"other.txt", kind::regular, other},
                      {"notes.bak", kind::regular, earlier}},
                     {nivrel({"-k", "other.txt", "notes.txt"}), nivrel({"-k", "notes.txt"})},
                     {nivrel({"-k", "notes.txt"})},
                     {{{"notes.txt"}, {"notes.bak"}, "-k"}}});
        s.push_back(small_tree(false));
        s.push_back(small_tree(false, true));
        s.push_back(small_tree(true));
        s.push_back(tree_twice());
        s.push_back(tree_workers());
        s.push_back(tree_and_nivrel());
        return s;
    }();
    return all;
}

const std::vector<variant_spec> &variants() {
    static const std::vector<variant_spec> all = {
        {"attributes", {true, true, false, true}},
        {"no attributes", {false, true, false, true}},
        {"attributes, no lasting identity", {true, false, false, true}},
        {"no attributes, no lasting identity", {false, false, false, true}},
        {"exFAT through FUSE", {false, false, true, true}},
        {"FUSE flushes", {true, true, true, true}},
        {"no attributes, FUSE flushes", {false, true, true, true}},
        {"attributes, a directory only searched", {true, true, false, false}},
    };
    return all;
}

} // namespace sim
