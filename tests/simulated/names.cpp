// The simulated platform's directories and names: paths walked a component at a time,
// links followed by the program's rule, permissions and the sticky bit, exclusive
// creation, renames, removal, listings, and the files' status.
#include "platform/directory.h"
#include "platform/report.h"
#include "platform/steps.h"
#include "platform/text.h"
#include "platform_side.h"

#include <cstring>

namespace sim {

bool may(const run &r, const inode &f, unsigned want) {
    // Root passes here whatever the bits say, so a file of mode 0 does not stop it.
    if (r.uid == root_uid)
        return true;
    // One class of bits decides, the first that fits: an owner is held to the owner's bits even
    // where the group or others have more. With perm 0640 and a run of the file's group, the shift
    // by 3 gives 064, so want 4 passes and want 2 does not.
    const unsigned bits = r.uid == f.owner ? f.perm >> 6 : r.gid == f.group ? f.perm >> 3 : f.perm;
    // Every bit of want must be granted: 3, as the callers that change a directory pass it, needs
    // both write and search.
    return (bits & want) == want;
}

descriptor *descriptor_of(run &r, int fd) {
    auto it = r.fds.find(fd);
    if (it == r.fds.end()) {
        errno = EBADF;
        return nullptr;
    }
    return &it->second;
}

int new_descriptor(run &r, const descriptor &d) {
    // Numbers only go up here and a closed one is not handed out again, so a stale descriptor
    // gives EBADF instead of reaching another file.
    const int fd = r.next_fd++;
    r.fds[fd] = d;
    return fd;
}

int file_of(run &r, int fd) {
    const descriptor *d = descriptor_of(r, fd);
    return d ? d->ino : 0;
}

bool on_tmpfs(int ino) {
    disk &d = the_disk();
    return d.volumes.at(d.now.at(ino).volume).tmpfs;
}

file_status status_from(int ino) {
    disk &d = the_disk();
    const inode &f = d.now.at(ino);
    file_status st;
    st.volume = d.volumes.at(f.volume).device;
    st.index = d.index_of(ino);
    st.size = static_cast<int64_t>(f.data.size());
    st.modified = f.modified;
    st.changed = f.changed;
    // Indexed by the numeric value of the file's kind, so the order here must follow that of the
    // enumeration. The type is joined with the permissions: 0100000 with 0600 gives 0100600.
    static const uint32_t kinds[] = {0100000, 0040000, 0120000, 0010000};
    st.mode = kinds[static_cast<int>(f.type)] | f.perm;
    st.owner = f.owner;
    st.group = f.group;
    st.links = static_cast<uint32_t>(d.links_of(ino));
    return st;
}

int entry(int dir, const std::string &name) {
    const inode &f = the_disk().now.at(dir);
    if (name == ".")
        return dir;
    // No directory stores its parent: every file's entries are searched for one that leads to dir.
    if (name == "..") {
        for (const auto &[ino, g] : the_disk().now)
            for (const auto &[n, to] : g.entries)
                if (to == dir)
                    return ino;
        // Nothing leads to the root, so its parent is itself; a directory whose name is gone gets
        // the same answer.
        return dir;
    }
    auto it = f.entries.find(name);
    return it == f.entries.end() ? 0 : it->second;
}

// Whether a link of owner, in dir, may be followed by r to a file of target_owner:
// the program's rule (the runner's, root's or the target's owner's links); the kernel's
// (protected_symlinks: outside a sticky directory others may write, or the follower's,
// or the directory owner's link).
static bool may_follow(const run &r, const inode &link, int dir, uint32_t target_owner,
                       bool kernel) {
    const inode &in = the_disk().now.at(dir);
    // A directory of mode 01777 has both bits set, so there the link must belong to r or to the
    // directory's owner. In one of mode 0755 any link passes.
    if (kernel)
        return !((in.perm & 01000) && (in.perm & 002)) || link.owner == r.uid ||
               link.owner == in.owner;
    return link.owner == r.uid || link.owner == root_uid || link.owner == target_owner;
}

// Walks the first components of path from start to a directory, following links.
static int walk(run &r, int start, const std::string &path, bool kernel, int depth, refusal *why);

// Works together with walk: this resolves one name and the links it leads through, walk resolves
// the directories in a link's text, calling this for each component. With kernel false, why must
// not be null.
int follow(run &r, int dir, std::string name, bool kernel, int *dir_at, std::string *name_at,
           refusal *why) {
    // Each turn looks up one name. A chain of links takes one turn per link, and one that has
    // reached no file after 40 turns ends in ELOOP.
    for (int depth = 0; depth < 40; depth++) {
        inode &in = the_disk().now.at(dir);
        // The search permission is asked of each directory a link leads into, not only of the
        // first.
        if (!may(r, in, 1))
            return no_file(EACCES);
        *dir_at = dir;
        *name_at = name;
        // The place was noted before this lookup and is noted anew each turn, so after the ENOENT
        // below it names the missing end of the chain, not the link that led there.
        const int ino = entry(dir, name);
        if (!ino)
            return no_file(ENOENT);
        const inode &f = the_disk().now.at(ino);
        if (f.type != kind::symlink)
            return ino;
        const std::string &text = f.data;
        const size_t slash = text.rfind('/');
        const int from = text[0] == '/' ? the_disk().root : dir;
        // The text "/a/b" is split into "/a/", walked from the root, and "b", looked up on the
        // next turn. A text without a slash stays in the link's own directory, which is also where
        // other relative texts start.
        const int next_dir = slash == std::string::npos
                                 ? dir
                                 : walk(r, from, text.substr(0, slash + 1), kernel, depth, why);
        if (!next_dir)
            return 0;
        const std::string next = slash == std::string::npos ? text : text.substr(slash + 1);
        // Looked up now only for its owner, which the rule needs before the link may be followed;
        // the next turn looks it up again. Where it is itself a link, that link's owner counts.
        const int target = entry(next_dir, next);
        // A target that does not exist counts as the run's own, so by the program's rule a
        // dangling link passes only if it belongs to the run or to root.
        const uint32_t target_owner = target ? the_disk().now.at(target).owner : r.uid;
        if (!may_follow(r, f, dir, target_owner, kernel)) {
            // Callers that ask for the kernel's rule pass a null why, so it must not be written
            // for them.
            if (!kernel)
                *why = refusal::link_of_another_user;
            return no_file(EACCES);
        }
        dir = next_dir;
        name = next;
    }
    return no_file(ELOOP);
}

static int walk(run &r, int start, const std::string &path, bool kernel, int depth, refusal *why) {
    int dir = start;
    size_t at = 0;
    while (at < path.size()) {
        const size_t slash = path.find('/', at);
        const std::string part =
            path.substr(at, slash == std::string::npos ? std::string::npos : slash - at);
        // Empty parts are skipped: "/a//b/" visits "a" and "b", and "/" alone visits nothing and
        // returns start.
        at = slash == std::string::npos ? path.size() : slash + 1;
        if (part.empty())
            continue;
        if (depth > 40)
            return no_file(ELOOP);
        int dir_at;
        std::string name_at, name = part;
        // The place is of no use here: a missing component is an error, not somewhere to create.
        const int next = follow(r, dir, name, kernel, &dir_at, &name_at, why);
        if (!next)
            return 0;
        if (the_disk().now.at(next).type != kind::directory)
            return no_file(ENOTDIR);
        dir = next;
    }
    // follow tested the directories the names were looked up in, not this last one; a caller that
    // goes on to use a name in it tests that itself.
    return dir;
}

int parent_of(run &r, const std::string &path, bool kernel, std::string *last, refusal *why) {
    // "a/b/c" is split into "a/b/" and "c"; the last component is not looked up, so it may be
    // absent or a link.
    const size_t slash = path.rfind('/');
    *last = slash == std::string::npos ? path : path.substr(slash + 1);
    // Walking "." instead of returning the working directory at once puts it through the search
    // permission test in follow.
    if (slash == std::string::npos)
        return walk(r, the_world->cwd, ".", kernel, 0, why);
    const int start = path[0] == '/' ? the_disk().root : the_world->cwd;
    return walk(r, start, path.substr(0, slash + 1), kernel, 0, why);
}

void touch(const run &r, int ino, const char *what) {
    const inode &f = the_disk().now.at(ino);
    // Reading what everyone may read tells no one anything.
    const bool readable_by_all = f.perm & 004;
    // Only a record for the tests, refusing nothing: a run of the other user itself leaves no
    // note, and removing is noted even where everyone may read the file.
    if (f.owner == other_uid && r.uid != other_uid &&
        !(readable_by_all && std::string(what) == "read"))
        the_world->foreign_touched.push_back(std::string(what) + " a file of user " +
                                             std::to_string(other_uid) + " (" +
                                             std::to_string(ino) + ")");
}

bool out_of_room(run &r) {
    // A negative full_from means the disk never fills; otherwise every call from that number on
    // finds it full.
    if (r.full_from < 0 || r.calls < r.full_from)
        return false;
    // Set only when the planned fault strikes, which tells it from one planned for a call that was
    // never reached.
    r.faulted = true;
    errno = ENOSPC;
    return true;
}

bool read_fails(run &r) {
    // The count is raised by enter, so this has to be asked after it. Just the one call fails,
    // with every read it makes.
    if (r.calls != r.read_error_at)
        return false;
    r.faulted = true;
    errno = EIO;
    return true;
}

// The directory of a directory handle.
static int dir_of(run &r, const directory &dir) {
    return file_of(r, dir.fd);
}

// The directory and the name in it for a call given dir, or a full path with dir null.
static int place_of(run &r, const directory *dir, const char *name, std::string *last) {
    // With a handle the name is taken as it stands, not split at slashes. The full path below goes
    // by the kernel's rule, hence the null why.
    if (dir) {
        *last = name;
        return dir_of(r, *dir);
    }
    return parent_of(r, name, true, last, nullptr);
}

// Whether r may remove or replace the entry of ino in dir: the sticky bit keeps others'.
static bool may_unlink(const run &r, int dir, int ino) {
    const inode &in = the_disk().now.at(dir);
    // This comes on top of write permission on the directory, which the callers test first. In a
    // sticky directory only root, the directory's owner and the file's owner pass.
    return !(in.perm & 01000) || r.uid == root_uid || r.uid == in.owner ||
           r.uid == the_disk().now.at(ino).owner;
}

} // namespace sim

using namespace sim;

const char directory_separator[] = "/";

bool is_separator(char c) {
    return c == '/';
}

const char *last_component(const char *path) {
    // The result points into path: "a/b" gives "b", a path without a slash gives itself, and one
    // ending in a slash gives an empty string.
    const char *slash = strrchr(path, '/');
    return slash ? slash + 1 : path;
}

directory *open_directory_of(const char *path, refusal *why) {
    // enter may end the run by throwing, or let another run take its turn, so the disk is looked
    // at only after it returns.
    run &r = enter("open_directory_of");
    *why = refusal::none;
    std::string last;
    const int dir = parent_of(r, path, false, &last, why);
    if (!dir)
        return nullptr;
    descriptor d;
    d.ino = dir;
    // A directory that may not be read is still opened, for its names only; flush_directory treats
    // such a handle differently.
    d.read = may(r, the_disk().now.at(dir), 4);
    d.path_only = !d.read;
    return new directory{new_descriptor(r, d)};
}

void close_directory(directory *dir) {
    // Not a point for the scheduler, but still counted as a call, so a planned crash can fall
    // here. A null handle is counted too.
    run &r = enter("close_directory", false);
    if (!dir)
        return;
    r.fds.erase(dir->fd);
    delete dir;
}

int status_at(const directory &dir, const char *name, file_status *st) {
    run &r = enter("status_at");
    const int in = dir_of(r, dir);
    if (!in || !may(r, the_disk().now.at(in), 1))
        return fail(in ? EACCES : EBADF);
    // No link is followed, so the status is that of a link itself; status_of_target gives that of
    // the file behind it.
    const int ino = entry(in, name);
    if (!ino)
        return fail(ENOENT);
    *st = status_from(ino);
    return 0;
}

int status_of_target(const directory &dir, const char *name, file_status *st) {
    run &r = enter("status_of_target");
    int dir_at;
    std::string name_at, n = name;
    const int ino = follow(r, dir_of(r, dir), n, true, &dir_at, &name_at, nullptr);
    if (!ino)
        return -1;
    *st = status_from(ino);
    return 0;
}

bool can_flush_directory() {
    return true;
}

int flush_directory(const directory &dir) {
    run &r = enter("flush_directory");
    descriptor *d = descriptor_of(r, dir.fd);
    if (!d)
        return -1;
    world &w = *the_world;
    // A defect planted by a test: success is reported while the names stay unflushed.
    if (w.planted.what && strcmp(w.planted.what, "directory") == 0)
        return 0;
    // Another planted defect: the flush is put off and its directory remembered. enter carries it
    // out at a later call, once flush_due is set, and late_flush_done then lets further flushes
    // through at once.
    if (w.planted.what && strcmp(w.planted.what, "late directory flush") == 0 &&
        !w.late_flush_done) {
        w.flush_held_back = true;
        w.held_dir = d->ino;
        return 0;
    }
    // A handle opened without read permission cannot flush its own names, so the whole volume is
    // flushed instead.
    if (d->path_only) {
        the_disk().flush_volume(the_disk().now.at(d->ino).volume);
    } else {
        the_disk().flush_names(d->ino);
    }
    return 0;
}

int check_name_length(const directory &, const char *name) {
    enter("check_name_length", false);
    // Counted in bytes, not characters: 255 pass, 256 do not.
    return strlen(name) > 255 ? fail(ENAMETOOLONG) : 0;
}

// Renames from to to in dir; with only_new, not over an entry there (EEXIST).
static int rename_in(const directory &dir, const char *from, const char *to, bool only_new) {
    run &r = enter(only_new ? "rename_new" : "rename_over");
    const int in = dir_of(r, dir);
    if (!in)
        return -1;
    const inode &d = the_disk().now.at(in);
    if (!may(r, d, 3))
        return fail(EACCES);
    const int ino = entry(in, from), there = entry(in, to);
    if (!ino)
        return fail(ENOENT);
    // Tested before the case of one file under both names, so rename_new refuses even a rename of
    // a name to itself.
    if (there && only_new)
        return fail(EEXIST);
    // Both names lead to one file: as POSIX has it, the rename succeeds, does nothing and leaves
    // both names.
    if (there == ino)
        return 0;
    if (there && the_disk().now.at(there).type == kind::directory)
        return fail(the_disk().now.at(ino).type == kind::directory ? ENOTEMPTY : EISDIR);
    // In a sticky directory the rule covers both files, the one moved away and the one it
    // replaces.
    if (!may_unlink(r, in, ino) || (there && !may_unlink(r, in, there)))
        return fail(EPERM);
    if (there)
        touch(r, there, "removed");
    // ino is the directory, not the file; the file moved goes in target.
    op o{op::rename};
    o.ino = in;
    o.name = from;
    o.to = to;
    o.target = ino;
    the_disk().issue(o);
    if (the_world->on_rename)
        the_world->on_rename();
    return 0;
}

int rename_over(const directory &dir, const char *from, const char *to) {
    return rename_in(dir, from, to, false);
}

// The rename that the in-place run may come to use: never over an entry.
int rename_new(const directory &dir, const char *from, const char *to);
int rename_new(const directory &dir, const char *from, const char *to) {
    return rename_in(dir, from, to, true);
}

int remove_file(const directory *dir, const char *name) {
    // The run is needed before enter, since whether this call is a scheduling point depends on
    // where the directory lies.
    run &r = caller();
    std::string last;
    const int in = dir ? file_of(r, dir->fd) : 0;
    // Other runs do not look at the tmpfs, so a switch there would show nothing new; a full path
    // without a handle is no point either.
    enter("remove_file", dir && !on_tmpfs(in));
    const int at = place_of(r, dir, name, &last);
    if (!at)
        return -1;
    if (!may(r, the_disk().now.at(at), 3))
        return fail(EACCES);
    const int ino = entry(at, last);
    if (!ino)
        return fail(ENOENT);
    if (the_disk().now.at(ino).type == kind::directory)
        return fail(EISDIR);
    if (!may_unlink(r, at, ino))
        return fail(EPERM);
    // Noted while the name still stands, because the note is made from the file's owner and
    // permissions.
    touch(r, ino, "removed");
    issue_name(op::remove_name, at, last, ino);
    return 0;
}

void sim::issue_name(op::type what, int dir, const std::string &name, int target) {
    op o{what};
    o.ino = dir;
    o.name = name;
    o.target = target;
    the_disk().issue(o);
}

entry_open open_entry(const directory &dir, const char *name, open_for access, int *fd,
                      file_status *st) {
    run &r = enter("open_entry");
    const int in = dir_of(r, dir);
    if (!in || !may(r, the_disk().now.at(in), 1)) {
        errno = in ? EACCES : EBADF;
        return entry_open::failed;
    }
    const int ino = entry(in, name);
    if (!ino)
        return entry_open::absent;
    const inode &f = the_disk().now.at(ino);
    // The name is not followed, so a link ends here too, even one that leads to a regular file.
    if (f.type != kind::regular)
        return entry_open::not_regular;
    // Appending counts as writing: read permission is not asked for, and the descriptor cannot
    // read.
    const bool writing = access != open_for::reading;
    if (!may(r, f, writing ? 2 : 4)) {
        errno = EACCES;
        return entry_open::failed;
    }
    descriptor d;
    d.ino = ino;
    d.read = !writing;
    d.write = writing;
    d.append = access == open_for::appending;
    *fd = new_descriptor(r, d);
    *st = status_from(ino);
    return entry_open::opened;
}

char *temp_dir() {
    enter("temp_dir", false);
    return copy_of("/tmp");
}

// Private files ------------------------------------------------------------------------

uint64_t unguessable_number() {
    run &r = enter("unguessable_number", false);
    // One step of SplitMix64. The numbers follow from the run's random_state alone, so a run
    // started again from the same state draws the same ones.
    uint64_t z = (r.random_state += 0x9e3779b97f4a7c15u);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9u;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebu;
    return z ^ (z >> 31);
}

bool name_taken(const directory *dir, const char *name) {
    run &r = caller();
    enter("name_taken", dir != nullptr);
    std::string last;
    const int at = place_of(r, dir, name, &last);
    // A directory that cannot be reached counts as taken, so no caller takes the name for free. A
    // dangling link also holds its name.
    return !at || entry(at, last) != 0;
}

int create_exclusive(const directory *dir, const char *name) {
    run &r = caller();
    enter("create_exclusive", dir != nullptr);
    std::string last;
    const int at = place_of(r, dir, name, &last);
    if (!at)
        return -1;
    inode &in = the_disk().now.at(at);
    // A link is not followed, so even a dangling one gives EEXIST, as with O_EXCL.
    if (entry(at, last))
        return fail(EEXIST);
    if (!may(r, in, 3))
        return fail(EACCES);
    // Asked last, so the fault is marked only for a creation that would otherwise have succeeded.
    if (out_of_room(r))
        return -1;
    disk &d = the_disk();
    // The file is made first, on its directory's volume and open to its owner alone; the name that
    // leads to it is issued as a separate step.
    const int ino = d.make(kind::regular, in.volume, 0600, r.uid, r.gid, true);
    issue_name(op::add_name, at, last, ino);
    descriptor fd;
    fd.ino = ino;
    fd.read = fd.write = true;
    return new_descriptor(r, fd);
}
