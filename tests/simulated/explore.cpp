#include "explore.h"

#include "oracle.h"
#include "runs.h"
#include "user.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <set>

namespace sim {

namespace {

// Everything one exploration of a scenario in a variant keeps.
struct context {
    const scenario &s;
    const variant_spec &v;
    const bounds &b;
    plant planted;
    tally t;
    std::set<std::string> seen;
    disk start;
    int work = 0;
    bool baseline_ok = false;
    std::vector<std::string> baseline_calls;
    int plant_file = 0, plant_backup = 0;
    uint64_t next_seed = 0x5000;
};

// What a command is about: the followed file it converts in place (through which of its
// names) or copies into, and a copy's source.
struct concern {
    int file = -1;
    int name = 0;
    bool copy = false;
    std::string source;
};

concern concern_of(const scenario &s, const std::vector<std::string> &cmd) {
    concern c;
    c.copy = cmd.size() == 4;
    const std::string &path = cmd.back();
    if (c.copy)
        c.source = cmd[2];
    for (size_t f = 0; f < s.followed.size(); f++)
        for (size_t n = 0; n < s.followed[f].names.size(); n++)
            if (s.followed[f].names[n] == path) {
                c.file = static_cast<int>(f);
                c.name = static_cast<int>(n);
            }
    return c;
}

// Whether a command of nivrel's in s converts followed file f.
bool concern_of_any(const scenario &s, size_t f) {
    for (const auto *cmds : {&s.first, &s.again})
        for (const auto &cmd : *cmds)
            if (cmd[0] == "nivrel" && concern_of(s, cmd).file == static_cast<int>(f))
                return true;
    return false;
}

int make_dirs(disk &d, int from, const std::string &path, uint32_t owner) {
    int dir = from;
    size_t at = 0;
    for (size_t slash; (slash = path.find('/', at)) != std::string::npos; at = slash + 1) {
        const std::string part = path.substr(at, slash - at);
        auto it = d.now.at(dir).entries.find(part);
        if (it != d.now.at(dir).entries.end()) {
            dir = it->second;
            continue;
        }
        const int made = d.make(kind::directory, 1, 0755, owner, owner, false);
        d.now.at(dir).entries[part] = made;
        dir = made;
    }
    return dir;
}

std::string last_part(const std::string &path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The disk s starts with in v, all of it durable; *work is /work.
disk build(const scenario &s, const variant &v, int *work) {
    disk d;
    d.v = v;
    d.volumes[1] = {2049, false, 0};
    d.volumes[2] = {42, true, 0};
    d.root = d.make(kind::directory, 1, 0755, root_uid, root_uid, false);
    d.volumes[1].root = d.root;
    const uint32_t work_owner = s.shared ? root_uid : s.runner;
    *work = d.make(kind::directory, 1,
                   s.shared         ? 01777
                   : v.readable_dir ? 0755
                                    : 0300,
                   work_owner, work_owner, false);
    d.now.at(d.root).entries["work"] = *work;
    const int tmp = d.make(kind::directory, 2, 01777, root_uid, root_uid, false);
    d.volumes[2].root = tmp;
    d.now.at(d.root).entries["tmp"] = tmp;
    for (const entry_spec &e : s.setup) {
        const int dir = make_dirs(d, *work, e.path, owner_uid);
        int ino;
        if (!e.link_of.empty()) {
            ino = d.now.at(make_dirs(d, *work, e.link_of, owner_uid))
                      .entries.at(last_part(e.link_of));
        } else {
            ino = d.make(e.type, 1, e.perm, e.owner, e.owner, false);
            d.now.at(ino).data = e.text;
        }
        d.now.at(dir).entries[last_part(e.path)] = ino;
    }
    d.durable = d.now;
    return d;
}

std::vector<followed_file> followed_at_start(const context &c) {
    std::vector<followed_file> files;
    for (const followed_spec &f : c.s.followed) {
        followed_file ff;
        ff.name = f.names[0];
        ff.mode = mode_of_option(f.option);
        ff.old_text = read_path(c.start, c.work, f.names[0]);
        files.push_back(ff);
    }
    return files;
}

// The texts of every regular file below dir: where a whole tree's run keeps old text.
void texts_below(const disk &d, int dir, std::vector<std::optional<std::string>> *texts) {
    for (const auto &[name, ino] : d.now.at(dir).entries) {
        const inode &f = d.now.at(ino);
        if (f.type == kind::directory)
            texts_below(d, ino, texts);
        else if (f.type == kind::regular)
            texts->push_back(f.data);
    }
}

file_now now_of(const context &c, const disk &d, size_t f,
                const std::vector<std::string> &messages) {
    file_now now;
    if (!c.s.tree.empty())
        if (const int store = file_at(d, c.work, c.s.tree + "/.nivrel-tree"))
            if (d.now.at(store).type == kind::directory)
                texts_below(d, store, &now.named);
    const followed_spec &spec = c.s.followed[f];
    now.text = read_path(d, c.work, spec.names[0]);
    for (const std::string &b : spec.backups)
        now.backups.push_back(read_path(d, c.work, b));
    for (const std::string &m : messages)
        for (const std::string &p : paths_in_message(m))
            now.named.push_back(read_path(d, c.work, p));
    return now;
}

// A rewrite that finished, the file's new text durable, makes that its old text: the backup
// of its old text may go then (another file's run may replace a shared backup name).
void finished_rewrites(const context &c, const disk &d, std::vector<followed_file> *files) {
    // A whole tree's run keeps every file's old text in its store until an undo.
    if (!c.s.tree.empty())
        return;
    for (size_t f = 0; f < files->size(); f++) {
        const int ino = file_at(d, c.work, c.s.followed[f].names[0]);
        auto it = d.durable.find(ino);
        if (ino && it != d.durable.end() && it->second.type == kind::regular)
            run_begins(&(*files)[f], it->second.data);
    }
}

void check_all_kept(const context &c, const disk &d, std::vector<followed_file> &files,
                    const std::vector<std::string> &messages, std::vector<std::string> *problems) {
    for (size_t f = 0; f < files.size(); f++) {
        const file_now now = now_of(c, d, f, messages);
        // In a whole tree, a file that nivrel converts too may hold its text from the start
        // again (an undo of the tree's run gives it back) where nivrel's rewrite has made
        // its converted text the old one.
        if (!c.s.tree.empty() && concern_of_any(c.s, f)) {
            followed_file at_start = files[f];
            at_start.old_text = read_path(c.start, c.work, c.s.followed[f].names[0]);
            std::vector<std::string> either;
            check_kept(at_start, now, &either);
            if (either.empty())
                continue;
        }
        check_kept(files[f], now, problems);
    }
    finished_rewrites(c, d, &files);
    for (const std::string &touched :
         the_world ? the_world->foreign_touched : std::vector<std::string>())
        problems->push_back("a run " + touched);
}

// Whether every followed file of a whole tree holds what it should: each converted (or,
// skipped, as it was) after a run that said 0, each as it was after undo. Problems go to
// *problems, said of what.
void check_tree(const context &c, const disk &d, const std::vector<followed_file> &files, bool undo,
                const char *what, std::vector<std::string> *problems) {
    for (size_t f = 0; f < files.size(); f++) {
        const followed_spec &spec = c.s.followed[f];
        const std::optional<std::string> text = read_path(d, c.work, spec.names[0]);
        if (!files[f].old_text)
            continue;
        // One that nivrel converts too may hold what nivrel made of it (its old text then
        // nivrel's to keep, as the oracle follows it), or what it held at the start, which
        // an undo gives back where the tree's run converted it first.
        if (undo && concern_of_any(c.s, f) &&
            (is_whole(files[f], text) || text == read_path(c.start, c.work, spec.names[0])))
            continue;
        const std::string want = undo || spec.skipped
                                     ? *files[f].old_text
                                     : converted(*files[f].old_text, files[f].mode);
        if (text != want)
            problems->push_back(std::string(what) + " left " + spec.names[0] + " holding " +
                                described(files[f], text));
    }
}

// Judges a run of nivrel-tree (cmd) that ended as o on d. An undo is judged once every
// undo after a crash is done (after_crash): each store gives back what its run converted.
void judge_tree_end(const context &c, const disk &d, const std::vector<std::string> &cmd,
                    const outcome &o, const std::vector<followed_file> &files,
                    std::vector<std::string> *problems) {
    if (o.status == 0 && cmd[0] == "nivrel-tree" && cmd[1] != "--undo")
        check_tree(c, d, files, false, "a run that said 0", problems);
}

// Judges a run of cmd that ended as o on d, and follows what it did to its file.
void judge_end(const context &c, const disk &d, const std::vector<std::string> &cmd,
               const outcome &o, std::vector<followed_file> *files,
               std::vector<std::string> *problems) {
    if (!c.s.tree.empty())
        return judge_tree_end(c, d, cmd, o, *files, problems);
    const concern k = concern_of(c.s, cmd);
    if (k.file < 0)
        return;
    followed_file &f = (*files)[k.file];
    const file_now now = now_of(c, d, k.file, {});
    if (o.status == 0 && k.copy) {
        // A copy flushes nothing: a power loss may take what it wrote.
        check_finished_copy(f, read_path(c.start, c.work, k.source).value_or(""), now, problems);
        f.old_text.reset();
    } else if (o.status == 0) {
        // Where the rewrite had finished, its new text durable, when another run replaced
        // the backup name, that backup was no longer this file's to keep.
        const bool replaced_after = f.old_text && *f.old_text != o.text_when_locked &&
                                    *f.old_text == converted(o.text_when_locked, f.mode);
        check_finished_in_place(f, o.text_when_locked, now,
                                replaced_after ? o.text_when_locked : now.backups[k.name],
                                problems);
        // Before its new text counts as the old: a run that converted a cut file said 0.
        check_kept(f, now_of(c, d, k.file, {o.message}), problems);
        run_finished(&f, now.text);
    } else if (k.copy && o.locked_ino && o.locked_ino == file_at(d, c.work, cmd.back()) &&
               now.text != f.old_text) {
        // A copy that took the file and began to change it leaves nothing of it to keep;
        // one stopped before it emptied the file leaves the file as it was.
        f.old_text.reset();
    }
}

// A copy into a followed file that took it over (locked it and began to change it) by
// point p of two runs leaves nothing of it to keep.
void taken_over(const context &c, const std::vector<std::string> &cmd, const outcome &o, int p,
                bool power_loss, std::vector<followed_file> *files) {
    const concern k = concern_of(c.s, cmd);
    if (k.copy && k.file >= 0 && o.locked_ino && o.changed_point >= 0 && o.changed_point <= p &&
        o.locked_ino == file_at(c.start, c.work, cmd.back()))
        (*files)[k.file].old_text.reset();
    // An in-place run on a file a copy took over keeps what it found there, which a power
    // loss may take with the copy's unflushed writes.
    if (!power_loss && !k.copy && k.file >= 0 && o.locked_ino && o.locked_point >= 0 &&
        o.locked_point <= p && !(*files)[k.file].old_text)
        (*files)[k.file].old_text = o.text_when_locked;
}

std::string shown(const std::string &text) {
    std::string s;
    for (char ch : text)
        s += ch == '\r'   ? std::string("\\r")
             : ch == '\n' ? std::string("\\n")
             : ch == '\0' ? std::string("\\0")
                          : std::string(1, ch);
    return s;
}

// What the work directory holds, in words, for a lost state's description.
std::string listing(const context &c, const disk &d, const std::vector<followed_file> &files,
                    int dir, const std::string &prefix) {
    std::string s;
    for (const auto &[name, ino] : d.now.at(dir).entries) {
        const inode &f = d.now.at(ino);
        s += "    " + prefix + name;
        if (f.type == kind::directory) {
            s += "/\n" + listing(c, d, files, ino, prefix + name + "/");
            continue;
        }
        if (f.type == kind::symlink) {
            s += " -> " + f.data + "\n";
            continue;
        }
        std::string what = "\"" + shown(f.data) + "\"";
        for (const followed_file &ff : files)
            if (ff.old_text && f.data == *ff.old_text)
                what = "old text of " + ff.name;
            else if (ff.old_text && f.data == converted(*ff.old_text, ff.mode))
                what = "new text of " + ff.name;
        s += ": " + what + " (#" + std::to_string(ino) + ", uid " + std::to_string(f.owner) + ")";
        for (const auto &[x, value] : f.xattrs)
            s += " [" + x + "=" + value + "]";
        s += "\n";
    }
    return s;
}

// Runs cmd on d (changed in place) after a crash, judging it.
outcome run_again(context &c, disk *d, std::vector<followed_file> *files,
                  const std::vector<std::string> &cmd, std::vector<std::string> *problems,
                  bool *needless, std::string *story) {
    const concern k = concern_of(c.s, cmd);
    bool all_whole = true;
    for (size_t f = 0; f < files->size(); f++)
        all_whole =
            all_whole && is_whole((*files)[f], read_path(*d, c.work, c.s.followed[f].names[0]));
    if (k.file >= 0 && !k.copy)
        run_begins(&(*files)[k.file], read_path(*d, c.work, c.s.followed[k.file].names[k.name]));
    world w;
    w.d = std::move(*d);
    w.cwd = c.work;
    the_world = &w;
    const outcome o = run_one(w, cmd, c.s.runner, plan{}, c.next_seed++);
    judge_end(c, w.d, cmd, o, files, problems);
    check_all_kept(c, w.d, *files, {o.message}, problems);
    the_world = nullptr;
    *d = std::move(w.d);
    if (o.status == 1 && all_whole && c.baseline_ok && !o.faulted && c.s.tree.empty())
        *needless = true;
    std::string line;
    for (size_t i = 1; i < cmd.size(); i++)
        line += " " + cmd[i];
    *story += "  then " + cmd[0] + line + ": status " + std::to_string(o.status) + ", \"" +
              shown(o.message) + "\"\n";
    return o;
}

// Leftovers of the program's own in dir (and below): files a run made that are neither a
// followed file nor a backup name.
void find_leftovers(const context &c, const disk &d, int dir, const std::string &prefix,
                    std::vector<std::string> *found) {
    for (const auto &[name, ino] : d.now.at(dir).entries) {
        const inode &f = d.now.at(ino);
        if (f.type == kind::directory) {
            find_leftovers(c, d, ino, prefix + name + "/", found);
            continue;
        }
        bool known = false;
        for (const followed_spec &s : c.s.followed)
            for (const auto *names : {&s.names, &s.backups})
                for (const std::string &n : *names)
                    known = known || n == prefix + name;
        if (f.by_program && !known)
            found->push_back(prefix + name);
    }
}

// The stores of the scenario's tree on d, newest first, as paths below /work.
std::vector<std::string> stores_of(const context &c, const disk &d) {
    std::vector<std::string> stores;
    const int store = file_at(d, c.work, c.s.tree + "/.nivrel-tree");
    std::map<int, std::string> by_age; // a newer store is a newer inode
    if (store && d.now.at(store).type == kind::directory)
        for (const auto &[name, ino] : d.now.at(store).entries)
            if (d.now.at(ino).type == kind::directory && !name.ends_with(".partial"))
                by_age[ino] = c.s.tree + "/.nivrel-tree/" + name;
    for (const auto &[ino, path] : by_age)
        stores.insert(stores.begin(), path);
    return stores;
}

// cmd as it is run on d: each "*" made each store there, one command for each.
std::vector<std::vector<std::string>> expanded(const context &c, const disk &d,
                                               const std::vector<std::string> &cmd) {
    if (std::find(cmd.begin(), cmd.end(), "*") == cmd.end())
        return {cmd};
    std::vector<std::vector<std::string>> each;
    for (const std::string &store : stores_of(c, d)) {
        std::vector<std::string> one = cmd;
        std::replace(one.begin(), one.end(), std::string("*"), store);
        each.push_back(one);
    }
    return each;
}

// One crash state: checks it, runs the commands again (with the README's recovery where
// one refuses), and counts what came of it.
void after_crash(context &c, disk d, std::vector<followed_file> files,
                 std::vector<std::string> problems, const std::string &what) {
    std::string key = d.fingerprint();
    for (const followed_file &f : files)
        key += f.old_text ? "|" + *f.old_text : "|-";
    for (const std::string &p : problems)
        key += "|" + p;
    if (!c.seen.insert(key).second)
        return;
    c.t.states++;
    std::string story = what + "\n  on the disk then:\n" + listing(c, d, files, c.work, "");
    // Not judged before the runs after it: the old text may be where only the next run can
    // name it (a new backup whose rename was lost).
    finished_rewrites(c, d, &files);
    const size_t found_at_crash = problems.size();
    bool needless = false, all_said_0 = true;
    size_t last_convert = 0;
    for (size_t i = 0; i < c.s.again.size(); i++)
        if (c.s.again[i].size() > 1 && c.s.again[i][1] != "--undo")
            last_convert = i;
    for (const auto &each : c.s.again)
        for (const auto &cmd : expanded(c, d, each)) {
            outcome o = run_again(c, &d, &files, cmd, &problems, &needless, &story);
            const concern k = concern_of(c.s, cmd);
            // A user who tries again before recovering: a refusal must hold.
            if (o.status == 1 && k.file >= 0 && !k.copy)
                o = run_again(c, &d, &files, cmd, &problems, &needless, &story);
            if (o.status == 1 && k.file >= 0 && !k.copy) {
                refused_file r;
                r.name = cmd.back();
                r.other_names = c.s.followed[k.file].names;
                r.old_text = files[k.file].old_text;
                if (r.old_text)
                    r.new_text = converted(*r.old_text, files[k.file].mode);
                if (follow_readme_recovery(d, c.work, c.s.runner, r, o.message)) {
                    story += "  then the README's recovery\n";
                    o = run_again(c, &d, &files, cmd, &problems, &needless, &story);
                }
            }
            // A whole tree's run that went well from the start goes well again after any
            // crash: the same command carries on (the last time it is given, where two
            // stopped runs take two), an undo gives the tree back.
            if (!c.s.tree.empty() && c.baseline_ok && o.status != 0 &&
                (cmd[1] == "--undo" || &each == &c.s.again[last_convert]))
                problems.push_back(cmd[0] + " " + cmd[1] + " said " + std::to_string(o.status) +
                                   " after the crash: \"" + shown(o.message) + "\"");
            all_said_0 = all_said_0 && o.status == 0;
        }
    if (!c.s.tree.empty() && all_said_0)
        check_tree(c, d, files, true, "the undos, which said 0,", &problems);
    if (needless) {
        c.t.needless++;
        if (c.t.needless_example.empty() || getenv("SIM_ALL"))
            c.t.needless_example = story;
    }
    std::vector<std::string> left;
    if (all_said_0)
        find_leftovers(c, d, c.work, "", &left);
    if (!left.empty()) {
        c.t.leftovers++;
        if (c.t.leftover_example.empty())
            c.t.leftover_example = story + "  left: " + left[0] + "\n";
    }
    if (const char *dump = getenv("SIM_DUMP"); dump && what.find(dump) != std::string::npos)
        fprintf(stderr, "%s\n", story.c_str());
    if (problems.empty())
        return;
    c.t.lost++;
    if (c.t.examples.size() < 3 || getenv("SIM_ALL")) {
        story += "  found: " + problems[0] +
                 (found_at_crash > 0 ? " (by a run before the crash's end)" : "") + "\n";
        c.t.examples.push_back(story);
    }
}

// The most switches a schedule is explored with: the bounds', or the scenario's where fewer.
int most_switches(const context &c) {
    return c.s.preemptions >= 0 && c.s.preemptions < c.b.preemptions ? c.s.preemptions
                                                                     : c.b.preemptions;
}

// The schedules with one switch more than switches, within the bound: at each point from
// `from` on where the other could take the baton (other_alive).
std::vector<std::vector<int>> more_switches(const context &c, const std::vector<int> &switches,
                                            int from, const std::vector<bool> &other_alive) {
    std::vector<std::vector<int>> more;
    if (static_cast<int>(switches.size()) >= most_switches(c))
        return more;
    for (int p = from; p < static_cast<int>(other_alive.size()); p++)
        if (other_alive[p]) {
            more.push_back(switches);
            more.back().push_back(p);
        }
    return more;
}

std::string command_text(const std::vector<std::string> &cmd) {
    std::string s = cmd[0];
    for (size_t i = 1; i < cmd.size(); i++)
        s += " " + cmd[i];
    return s;
}

// A world on the scenario's starting disk, with the planted fault set up.
void prepare(context &c, world *w) {
    w->d = c.start;
    w->cwd = c.work;
    w->planted = c.planted;
    w->plant_file = c.plant_file;
    w->plant_backup = c.plant_backup;
    w->threads = c.s.threads;
    if (c.s.open_files > 0)
        w->open_file_limit = c.s.open_files;
    the_world = w;
}

std::string call_name(const context &c, int call) {
    if (call >= 1 && call <= static_cast<int>(c.baseline_calls.size()))
        return c.baseline_calls[call - 1].substr(c.baseline_calls[call - 1].find(' ') + 1);
    return "?";
}

// The power losses of one disk as a crash found it: every subset the bounds allow.
void power_losses(context &c, const disk &at, const std::vector<followed_file> &files,
                  const std::string &where) {
    for (const auto &kept :
         surviving_subsets(at.pending.size(), c.b.all_subsets_up_to, c.b.seeded_subsets)) {
        std::string what = "power loss " + where + ", keeping";
        if (kept.empty())
            what += " none";
        for (size_t i : kept)
            what += " [" + describe(at, at.pending[i]) + "]";
        what += " of " + std::to_string(at.pending.size()) + " pending";
        after_crash(c, at.after_power_loss(kept), files, {}, what);
    }
}

void explore_one_run(context &c) {
    const auto &cmd = c.s.first[0];
    const int calls = static_cast<int>(c.baseline_calls.size());
    const std::vector<followed_file> start = followed_at_start(c);
    {
        world w;
        prepare(c, &w);
        std::vector<std::pair<int, disk>> snapshots;
        w.snapshots = &snapshots;
        w.snapshot_from = 1;
        const outcome o = run_one(w, cmd, c.s.runner, plan{}, 0x1000);
        std::vector<followed_file> files = start;
        std::vector<std::string> problems;
        judge_end(c, w.d, cmd, o, &files, &problems);
        after_crash(c, w.d, files, problems,
                    command_text(cmd) + " ran to its end: status " + std::to_string(o.status));
        snapshots.push_back({0, w.d});
        w.snapshots = nullptr;
        for (size_t i = 0; i < snapshots.size(); i++) {
            const bool at_end = i + 1 == snapshots.size();
            power_losses(c, snapshots[i].second, at_end ? files : start,
                         at_end ? "after the run ended"
                                : "at call " + std::to_string(i + 1) + " (" +
                                      call_name(c, static_cast<int>(i + 1)) + ")");
        }
        the_world = nullptr;
    }
    struct way {
        const char *what;
        crash kind;
        bool replug, full, read_error;
    };
    const way ways[] = {{"kill", crash::kill, false, false, false},
                        {"interruption", crash::interruption, false, false, false},
                        {"kill and replug", crash::kill, true, false, false},
                        {"full disk from", crash::none, false, true, false},
                        {"read error", crash::none, false, false, true}};
    for (int at = 1; at <= calls; at++)
        for (const way &wy : ways) {
            world w;
            prepare(c, &w);
            plan p;
            p.kind = wy.kind;
            p.at = wy.kind == crash::none ? -1 : at;
            p.full_from = wy.full ? at : -1;
            p.read_error_at = wy.read_error ? at : -1;
            const outcome o = run_one(w, cmd, c.s.runner, p, 0x1000);
            if ((wy.full || wy.read_error) && !o.faulted)
                continue;
            std::vector<followed_file> files = start;
            std::vector<std::string> problems;
            judge_end(c, w.d, cmd, o, &files, &problems);
            check_all_kept(c, w.d, files, {o.message}, &problems);
            const disk after = wy.replug ? w.d.after_replug() : w.d;
            the_world = nullptr;
            after_crash(c, after, files, problems,
                        std::string(wy.what) + " at call " + std::to_string(at) + " (" +
                            call_name(c, at) + ") of " + command_text(cmd) + ": status " +
                            std::to_string(o.status) + ", \"" + shown(o.message) + "\"");
        }
}

// The schedules of two runs that start with first and switch at switches, and every
// one with more switches after them, up to the bound, each with its crashes: a kill of
// either run, or a power loss, at every point. Not an interruption: in_place/cleanup.cpp
// keeps the names an interruption removes in process-wide slots, which two runs in one
// process would share, so interruptions are explored with one run at a time. The runs
// switch only at points, never inside a conversion or a comparison (read_some, write_some),
// whose buffers in transfer/ are process-wide too.
void explore_schedule(context &c, int first, const std::vector<int> &switches) {
    const auto &a = c.s.first[0], &b = c.s.first[1];
    const std::vector<followed_file> start = followed_at_start(c);
    const int from = switches.empty() ? 0 : switches.back() + 1;
    std::string order = "runs " + command_text(c.s.first[first]) + " first, switching at points";
    for (int p : switches) {
        order += ' ';
        order += std::to_string(p);
    }
    if (switches.empty())
        order += " none";
    // The schedule itself, with a power loss before each point from `from` on.
    std::vector<bool> other_alive;
    std::vector<std::pair<int, disk>> snapshots;
    std::vector<std::pair<int, std::vector<followed_file>>> history;
    std::array<outcome, 2> ran;
    int end_point[2] = {1 << 30, 1 << 30};
    {
        world w;
        prepare(c, &w);
        w.snapshots = &snapshots;
        w.snapshot_from = from;
        w.snapshotting = from == 0;
        std::vector<followed_file> files = start;
        std::vector<std::string> problems;
        history.push_back({0, files});
        w.on_rename = [&] {
            finished_rewrites(c, w.d, &files);
            history.push_back({w.points, files});
        };
        schedule s;
        s.first = first;
        s.switch_at = switches;
        const auto outs = run_two(
            w, a, b, c.s.runner, s,
            [&](int id, const outcome &o) {
                judge_end(c, w.d, id == 0 ? a : b, o, &files, &problems);
                history.push_back({w.points, files});
                end_point[id] = w.points;
            },
            &other_alive);
        w.snapshots = nullptr;
        ran = outs;
        after_crash(c, w.d, files, problems, order + "; both ran to their end");
        snapshots.push_back({1 << 30, w.d});
        the_world = nullptr;
    }
    for (size_t i = 0; i < snapshots.size(); i++) {
        const int p = snapshots[i].first;
        std::vector<followed_file> files = start;
        for (const auto &[at, f] : history)
            if (at <= p)
                files = f;
        // In the order the runs took their locks.
        const int earlier = ran[0].locked_point <= ran[1].locked_point ? 0 : 1;
        for (int r : {earlier, 1 - earlier})
            if (end_point[r] > p)
                taken_over(c, r == 0 ? a : b, ran[r], p, true, &files);
        power_losses(c, snapshots[i].second, files,
                     i + 1 == snapshots.size()
                         ? "after both ended"
                         : "after point " + std::to_string(p) + " (" + order + ")");
    }
    const int points = static_cast<int>(other_alive.size());
    for (int p = from; p < points; p++)
        for (int victim = 0; victim < 2; victim++) {
            world w;
            prepare(c, &w);
            std::vector<bool> unused;
            std::vector<followed_file> files = start;
            std::vector<std::string> problems;
            w.on_rename = [&] { finished_rewrites(c, w.d, &files); };
            schedule s;
            s.first = first;
            s.switch_at = switches;
            s.crash_point = p;
            s.kind = crash::kill;
            s.crash_run = victim;
            const auto outs = run_two(
                w, a, b, c.s.runner, s,
                [&](int id, const outcome &o) {
                    judge_end(c, w.d, id == 0 ? a : b, o, &files, &problems);
                },
                &unused);
            const disk after = w.d;
            the_world = nullptr;
            if (outs[victim].status >= 0)
                continue; // it had ended before the point
            // Unless the other run took the file after it, and said what came of that.
            const outcome &other = outs[1 - victim];
            if (concern_of(c.s, victim == 0 ? a : b).copy ||
                !(other.locked_ino == outs[victim].locked_ino &&
                  other.locked_point > outs[victim].locked_point))
                taken_over(c, victim == 0 ? a : b, outs[victim], p, false, &files);
            after_crash(c, after, files, problems,
                        "kill of " + command_text(victim == 0 ? a : b) + " at point " +
                            std::to_string(p) + " (" + order + "); the other said " +
                            std::to_string(outs[1 - victim].status) + ", \"" +
                            shown(outs[1 - victim].message) + "\"");
        }
    for (const std::vector<int> &more : more_switches(c, switches, from, other_alive))
        explore_schedule(c, first, more);
}

// The schedules of the threads of one run (its workers, -j 2) that switch at switches,
// and every one with more switches after them, up to the bound, each with a kill or a
// power loss at every point from the last switch on.
void explore_threads(context &c, const std::vector<int> &switches) {
    const auto &cmd = c.s.first[0];
    const std::vector<followed_file> start = followed_at_start(c);
    const int from = switches.empty() ? 0 : switches.back() + 1;
    std::string order = "its threads switching at points";
    for (int p : switches)
        order += " " + std::to_string(p);
    if (switches.empty())
        order += " none";
    schedule s;
    s.switch_at = switches;
    std::vector<bool> other_alive;
    {
        world w;
        prepare(c, &w);
        std::vector<std::pair<int, disk>> snapshots;
        w.snapshots = &snapshots;
        w.snapshot_from = from;
        const outcome o = run_threads(w, cmd, c.s.runner, s, &other_alive);
        w.snapshots = nullptr;
        std::vector<followed_file> files = start;
        std::vector<std::string> problems;
        judge_end(c, w.d, cmd, o, &files, &problems);
        after_crash(c, w.d, files, problems,
                    command_text(cmd) + ", " + order + ", ran to its end: status " +
                        std::to_string(o.status));
        snapshots.push_back({1 << 30, w.d});
        the_world = nullptr;
        for (const auto &[p, d] : snapshots)
            power_losses(c, d, p == 1 << 30 ? files : start,
                         p == 1 << 30 ? "after it ended (" + order + ")"
                                      : "at point " + std::to_string(p) + " (" + order + ")");
    }
    const int points = static_cast<int>(other_alive.size());
    for (int p = from; p < points; p++) {
        world w;
        prepare(c, &w);
        s.crash_point = p;
        s.kind = crash::kill;
        std::vector<bool> unused;
        const outcome o = run_threads(w, cmd, c.s.runner, s, &unused);
        std::vector<followed_file> files = start;
        std::vector<std::string> problems;
        judge_end(c, w.d, cmd, o, &files, &problems);
        check_all_kept(c, w.d, files, {o.message}, &problems);
        const disk after = w.d;
        the_world = nullptr;
        after_crash(c, after, files, problems,
                    "kill at point " + std::to_string(p) + " of " + command_text(cmd) + ", " +
                        order + ": status " + std::to_string(o.status) + ", \"" + shown(o.message) +
                        "\"");
    }
    for (const std::vector<int> &more : more_switches(c, switches, from, other_alive))
        explore_threads(c, more);
}

} // namespace

tally explore(const scenario &s, const variant_spec &v, const bounds &b, const plant &p) {
    context c{s, v, b, p, {}, {}, {}, 0, false, {}, 0, 0, 0x5000};
    c.start = build(s, v.v, &c.work);
    {
        world w;
        prepare(c, &w);
        plan traced;
        traced.trace = true;
        const outcome o = run_one(w, s.first[0], s.runner, traced, 0x1000);
        c.baseline_ok = o.status == 0;
        c.baseline_calls = o.trace;
        if (getenv("SIM_CALLS"))
            for (const std::string &call : o.trace)
                fprintf(stderr, "%s\n", call.c_str());
        c.plant_file = file_at(c.start, c.work, s.followed[0].names[0]);
        if (!s.followed[0].backups.empty())
            c.plant_backup = file_at(w.d, c.work, s.followed[0].backups[0]);
        the_world = nullptr;
    }
    if (s.first.size() == 1) {
        explore_one_run(c);
        if (s.threads)
            explore_threads(c, {});
    } else {
        explore_schedule(c, 0, {});
        explore_schedule(c, 1, {});
    }
    return c.t;
}

} // namespace sim
