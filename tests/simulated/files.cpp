// The simulated platform's files: opening, locks, reads and writes (each write issued a
// block at a time), flushes, lengths, the copy that the backup and the write-back use,
// marks, access and privileges, and status.
#include "platform/files.h"
#include "platform/access.h"
#include "platform/mark.h"
#include "platform/status.h"
#include "platform/steps.h"
#include "platform/streams.h"
#include "platform_side.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace sim {

// copy_access treats these two apart: the mark is left out of a copy, while the capability goes
// across for root alone, even in a variant where other attributes are dropped.
static const char mark_name[] = "user.nivrel.rewriting";
static const char capability_name[] = "security.capability";

// Whether a flush of ino is one the planted fault turns into nothing; the late directory
// flush is carried out once the file is first written.
static bool flush_planted_away(int ino) {
    const world &w = *the_world;
    if (!w.planted.what)
        return false;
    // The other planted faults match neither name and give false here, so under them a file's own
    // flushes are still carried out.
    return (strcmp(w.planted.what, "backup") == 0 && ino == w.plant_backup) ||
           (strcmp(w.planted.what, "file") == 0 && ino == w.plant_file);
}

// The held-back directory flush comes at the call after the file's first write.
static void after_write(int ino) {
    // This raises flush_due and flushes nothing itself. The callers come here after issuing their
    // operation, so that first change is issued while the directory's flush is still outstanding.
    world &w = *the_world;
    if (w.flush_held_back && ino == w.plant_file)
        w.flush_due = true;
}

// Notes when run r first changes the file it locked first.
static void note_change(run &r, int ino) {
    // A negative changed_point means no change yet, so later ones leave it alone. locked_ino is
    // set by lock_exclusive, so a change to another file, or one made before the lock, is not
    // counted.
    if (ino == r.locked_ino && r.changed_point < 0)
        r.changed_point = the_world->points;
}

// Cuts text at the block boundaries of the file, not every block_size bytes of text, so that no
// operation spans two blocks. If blocks were 8 bytes, 10 bytes at offset 6 would become a piece of
// 2 at 6 and one of 8 at 8.
void issue_write(run &r, int ino, int64_t offset, const std::string &text) {
    disk &d = the_disk();
    touch(r, ino, "changed");
    note_change(r, ino);
    for (size_t at = 0; at < text.size();) {
        const int64_t here = offset + static_cast<int64_t>(at);
        const size_t n = std::min<size_t>(text.size() - at, block_size - here % block_size);
        op o{op::write};
        o.ino = ino;
        o.offset = here;
        o.text = text.substr(at, n);
        d.issue(o);
        at += n;
    }
    // The kernel takes a file's capabilities at every write.
    if (d.now.at(ino).xattrs.count(capability_name)) {
        op o{op::remove_xattr};
        o.ino = ino;
        o.name = capability_name;
        d.issue(o);
    }
    after_write(ino);
}

// Sets the length as one operation, whose offset field carries the new length. It is noted as a
// change just as a write is, so cutting the locked file can also be its first change.
static void issue_length(run &r, int ino, int64_t length) {
    touch(r, ino, "changed");
    note_change(r, ino);
    op o{op::length};
    o.ino = ino;
    o.offset = length;
    the_disk().issue(o);
    after_write(ino);
}

// The file and the descriptor of fd, for a call; null with errno set.
static descriptor *open_descriptor(run &r, int fd) {
    return descriptor_of(r, fd);
}

// Whether fd's file lies where another run may look or change it: not on the tmpfs, and
// not a file this run holds the lock of, which another run changes only once it holds
// the lock, a point of its own.
static bool shared_fd(run &r, int fd) {
    const descriptor *d = descriptor_of(r, fd);
    if (!d || on_tmpfs(d->ino))
        return false;
    // The lock belongs to a descriptor but covers the file, so all of the run's descriptors are
    // searched: with the lock taken through 3, a call on 4 that is open on the same file is not
    // shared either.
    for (const auto &[n, other] : r.fds)
        if (other.ino == d->ino && other.locked)
            return false;
    return true;
}

// Opens what follow found for r: a FIFO without waiting (for writing it has no reader), a
// directory only for reading. Returns the descriptor, or -1 with errno set.
static int open_found(run &r, int ino, bool write, file_status *st) {
    const inode &f = the_disk().now.at(ino);
    if (f.type == kind::fifo && write)
        return fail(ENXIO);
    if (f.type == kind::directory && write)
        return fail(EISDIR);
    // The bits are those of one permission digit: 2 to write, 4 to read. The type is checked
    // first, so writing to a directory gives EISDIR even where the permission is missing too.
    if (!may(r, f, write ? 2 : 4))
        return fail(EACCES);
    descriptor d;
    d.ino = ino;
    d.read = !write;
    d.write = write;
    if (st)
        *st = status_from(ino);
    // A descriptor made here either reads or writes, not both, and read_some and write_some refuse
    // the wrong use with EBADF.
    return new_descriptor(r, d);
}

} // namespace sim

using namespace sim;

// Status ---------------------------------------------------------------------------------

int status_of(int fd, file_status *st) {
    // The run is fetched before enter because shared_fd needs it, and its answer is what enter is
    // told. The descriptor is then looked up again for the call itself.
    run &r = caller();
    enter("status_of", shared_fd(r, fd));
    const int ino = file_of(r, fd);
    if (!ino)
        return -1;
    *st = status_from(ino);
    return 0;
}

// Both answers are taken after a single enter, so they describe the same state of the file. Two
// separate calls could have another run's change between them.
int status_and_identity_of(int fd, file_status *st, lasting_identity *id) {
    run &r = caller();
    enter("status_and_identity_of", shared_fd(r, fd));
    const int ino = file_of(r, fd);
    if (!ino)
        return -1;
    *st = status_from(ino);
    const inode &f = the_disk().now.at(ino);
    id->index = st->index;
    id->born = f.born;
    id->generation = f.generation;
    return 0;
}

// Opening ------------------------------------------------------------------------------

int open_named_source(const char *path, refusal *why) {
    run &r = enter("open_named_source");
    *why = refusal::none;
    std::string last;
    // No place for a refusal is passed on, unlike in open_named_destination: why stays none, and a
    // failure is told through errno.
    const int dir = parent_of(r, path, true, &last, nullptr);
    int dir_at;
    std::string name_at;
    const int ino = dir ? follow(r, dir, last, true, &dir_at, &name_at, nullptr) : 0;
    if (!ino)
        return -1;
    return open_found(r, ino, false, nullptr);
}

const int directory_source_error = EISDIR;

void expect_sequential_reads(int) {}

// Fails as duplicating a closed descriptor does: no standard stream is offered to a simulated run.
int duplicate_stream(int) {
    enter("duplicate_stream", false);
    return fail(EBADF);
}

int open_named_destination(const char *path, const file_status &source, refusal *why) {
    run &r = enter("open_named_destination");
    *why = refusal::none;
    std::string last;
    const int dir = parent_of(r, path, false, &last, why);
    if (!dir)
        return -1;
    int dir_at;
    std::string name_at;
    const int ino = follow(r, dir, last, false, &dir_at, &name_at, why);
    if (ino)
        return open_found(r, ino, true, nullptr);
    // Only a missing name leads on to making the file. Any other failure of follow, a refusal
    // among them, must end here, or a new file would be made where the lookup was turned down.
    if (errno != ENOENT)
        return -1;
    const inode &in = the_disk().now.at(dir_at);
    // 3 is write and search together, what a directory asks of whoever adds a name to it.
    if (!may(r, in, 3))
        return fail(EACCES);
    if (out_of_room(r))
        return -1;
    disk &d = the_disk();
    // Takes the source's mode less 022, as a usual umask would: a regular source of 0664 gives
    // 0644, and one that is no regular file gives 0666 and so 0644. The owner and group are the
    // run's own.
    const int made =
        d.make(kind::regular, in.volume, copy_mode(source) & ~022u, r.uid, r.gid, true);
    // Making the file and naming it are separate steps. The name goes where follow ended, dir_at
    // and name_at, rather than to the parent and last part first looked up.
    issue_name(op::add_name, dir_at, name_at, made);
    descriptor fd;
    fd.ino = made;
    fd.write = true;
    return new_descriptor(r, fd);
}

// Looks name up from the directory already open instead of walking a path again, so a rename of
// that directory in between does not lead elsewhere. st is filled from the file that was found,
// without a second lookup.
int open_in(const directory &dir, const char *name, open_for access, file_status *st,
            refusal *why) {
    run &r = enter("open_in");
    *why = refusal::none;
    int dir_at;
    std::string name_at;
    const int ino = follow(r, file_of(r, dir.fd), name, false, &dir_at, &name_at, why);
    if (!ino)
        return -1;
    return open_found(r, ino, access == open_for::writing, st);
}

lock_result lock_exclusive(int fd) {
    run &r = enter("lock_exclusive");
    descriptor *d = open_descriptor(r, fd);
    if (!d)
        return lock_result::failed;
    // Does not wait. The caller's own run is searched too, so a second descriptor of the same file
    // is told held_elsewhere even within one run; locking the same descriptor again succeeds.
    for (const run *o : the_world->runs)
        for (const auto &[n, other] : o->fds)
            if (other.ino == d->ino && other.locked && &other != d)
                return lock_result::held_elsewhere;
    d->locked = true;
    // Only the run's first lock is recorded. The text is kept as it was at that moment, and
    // note_change measures the run's first change against this file.
    if (r.locked_ino == 0) {
        r.locked_ino = d->ino;
        r.locked_point = the_world->points;
        r.text_when_locked = the_disk().now.at(d->ino).data;
    }
    return lock_result::locked;
}

void close_file(int fd) {
    run &r = caller();
    // Closing gives up a lock: then another run may take it.
    const descriptor *d = descriptor_of(r, fd);
    enter("close_file", d && d->locked);
    // The lock is a field of the descriptor, so erasing the entry releases it. Whether it was
    // locked has to be asked before this, as d points into the map.
    r.fds.erase(fd);
}

// Has no failure to report: lack of room shows in write_some, and is not put off until the close.
int close_written(int fd) {
    close_file(fd);
    return 0;
}

long read_some(int fd, void *buf, size_t n) {
    run &r = enter("read_some", false);
    descriptor *d = open_descriptor(r, fd);
    if (!d)
        return -1;
    if (!d->read)
        return fail(EBADF);
    if (read_fails(r))
        return -1;
    touch(r, d->ino, "read");
    const std::string &data = the_disk().now.at(d->ino).data;
    // The offset can lie past the end once the file has been cut. Without the limit the
    // subtraction below would wrap round: offset 10 in a file of 4 bytes gives at 4 and got 0, an
    // end of file.
    const size_t at = static_cast<size_t>(std::min<int64_t>(d->offset, data.size()));
    const size_t got = std::min(n, data.size() - at);
    memcpy(buf, data.data() + at, got);
    d->offset += static_cast<int64_t>(got);
    return static_cast<long>(got);
}

long write_some(int fd, const void *buf, size_t n) {
    run &r = enter("write_some", false);
    descriptor *d = open_descriptor(r, fd);
    if (!d)
        return -1;
    if (!d->write)
        return fail(EBADF);
    // An appending descriptor moves to the present end before each write, so text added through
    // another descriptor is not overwritten.
    if (d->append)
        d->offset = static_cast<int64_t>(the_disk().now.at(d->ino).data.size());
    // Room is asked for only when the file would grow: in a file of 100 bytes, 20 bytes at 80 need
    // none, but at 90 they do. A write takes all n bytes or none, so there are no short writes.
    if (d->offset + static_cast<int64_t>(n) >
            static_cast<int64_t>(the_disk().now.at(d->ino).data.size()) &&
        out_of_room(r))
        return -1;
    issue_write(r, d->ino, d->offset, std::string(static_cast<const char *>(buf), n));
    d->offset += static_cast<int64_t>(n);
    return static_cast<long>(n);
}

int rewind_file(int fd) {
    run &r = enter("rewind_file", false);
    descriptor *d = open_descriptor(r, fd);
    if (!d)
        return -1;
    d->offset = 0;
    return 0;
}

bool kernel_copy(int, int) {
    enter("kernel_copy", false);
    return false;
}

// Flushes fd: its data, and with all its attributes too.
static int flush(const char *call, int fd, bool all) {
    run &r = caller();
    enter(call, shared_fd(r, fd));
    const int ino = file_of(r, fd);
    if (!ino)
        return -1;
    // A flush planted away still returns 0, so the program goes on as if its data had reached the
    // disk, and only a crash can show the difference.
    if (!flush_planted_away(ino))
        the_disk().flush_file(ino, all);
    return 0;
}

int flush_data(int fd) {
    return flush("flush_data", fd, false);
}

int flush_file(int fd) {
    return flush("flush_file", fd, true);
}

int set_length(int fd, int64_t length) {
    run &r = caller();
    enter("set_length", shared_fd(r, fd));
    descriptor *d = open_descriptor(r, fd);
    if (!d)
        return -1;
    if (!d->write)
        return fail(EINVAL);
    // Cutting a file, or leaving its length as it is, needs no room, so it can succeed where
    // growing fails.
    if (length > static_cast<int64_t>(the_disk().now.at(d->ino).data.size()) && out_of_room(r))
        return -1;
    issue_length(r, d->ino, length);
    return 0;
}

// Only asks whether there is room for the growth. Nothing is issued and the length stays as it
// was, so a later write asks for room again and may still fail.
int reserve_space(int fd, int64_t length) {
    run &r = caller();
    enter("reserve_space", shared_fd(r, fd));
    const int ino = file_of(r, fd);
    if (!ino)
        return -1;
    if (length > static_cast<int64_t>(the_disk().now.at(ino).data.size()) && out_of_room(r))
        return -1;
    return 0;
}

// Answers as a file system that cannot share blocks between files does.
int clone_file(int, int) {
    enter("clone_file", false);
    return fail(EOPNOTSUPP);
}

// The simulated disk starts no writeback of its own.
void leave_writeback_to_flushes() {}

copy_failure copy_keeping_holes(int in, int out, int64_t size, bool, bool *wrote,
                                int64_t *out_length) {
    run &r = caller();
    enter("copy_keeping_holes", shared_fd(r, out));
    *wrote = false;
    descriptor *from = open_descriptor(r, in), *to = open_descriptor(r, out);
    // A bad descriptor is blamed on its own side; if both are bad, reading is reported.
    if (!from || !to)
        return from ? copy_failure::writing : copy_failure::reading;
    if (read_fails(r))
        return copy_failure::reading;
    touch(r, from->ino, "read");
    // A copy of the text, not a reference, so the writes issued below cannot change what is being
    // read.
    const std::string source = the_disk().now.at(from->ino).data;
    const int64_t there = std::min<int64_t>(size, source.size());
    // Works by position from 0 and neither uses nor moves the descriptors' offsets. wrote is set
    // after each block, so a failure for lack of room at a later block still tells the caller that
    // out has been changed.
    for (int64_t at = 0; at < there; at += block_size) {
        const int64_t n = std::min<int64_t>(block_size, there - at);
        if (at + n > static_cast<int64_t>(the_disk().now.at(to->ino).data.size()) && out_of_room(r))
            return copy_failure::writing;
        issue_write(r, to->ino, at, source.substr(at, n));
        *wrote = true;
    }
    // The source was shorter than size. What there was of it has already been written to out by
    // now.
    if (there < size)
        return copy_failure::ended_early;
    const int64_t length = the_disk().now.at(to->ino).data.size();
    if (length < size) {
        if (out_of_room(r))
            return copy_failure::writing;
        issue_length(r, to->ino, size);
        *wrote = true;
    }
    // An out that was longer keeps its tail, and this tells the caller so: copying 60 bytes over a
    // file of 100 gives 100, and the caller has 40 to cut.
    if (out_length)
        *out_length = std::max(length, size);
    return copy_failure::none;
}

// Marks ----------------------------------------------------------------------------------

int set_mark(int fd, const char *text) {
    run &r = caller();
    enter("set_mark", shared_fd(r, fd));
    const int ino = file_of(r, fd);
    if (!ino)
        return -1;
    if (!the_disk().v.attributes)
        return fail(ENOTSUP);
    if (!may(r, the_disk().now.at(ino), 2))
        return fail(EACCES);
    if (out_of_room(r))
        return -1;
    // Touches the file but does not call note_change: a mark leaves the text alone, so setting one
    // on the locked file is not taken for its first change.
    touch(r, ino, "changed");
    op o{op::set_xattr};
    o.ino = ino;
    o.name = mark_name;
    o.text = text;
    the_disk().issue(o);
    return 0;
}

mark_read read_mark(int fd, char *text) {
    run &r = caller();
    enter("read_mark", shared_fd(r, fd));
    const int ino = file_of(r, fd);
    if (!ino)
        return mark_read::failed;
    if (!the_disk().v.attributes)
        return mark_read::unsupported;
    const inode &f = the_disk().now.at(ino);
    if (!may(r, f, 4)) {
        errno = EACCES;
        return mark_read::failed;
    }
    if (read_fails(r))
        return mark_read::failed;
    auto it = f.xattrs.find(mark_name);
    if (it == f.xattrs.end())
        return mark_read::none;
    // text must have mark_room bytes. A mark that would not fit with its ending null gives an
    // empty string instead of a cut one, and is still reported as found: mark_room - 1 bytes fit,
    // mark_room do not.
    snprintf(text, mark_room, "%s", it->second.size() < mark_room ? it->second.c_str() : "");
    return mark_read::found;
}

void remove_mark(int fd) {
    run &r = caller();
    enter("remove_mark", shared_fd(r, fd));
    const int ino = file_of(r, fd);
    // Gives up quietly, as there is no result to report through. The test of ino comes first
    // because at would throw for a file that does not exist. Without a mark, no operation is
    // issued.
    if (!ino || !the_disk().now.at(ino).xattrs.count(mark_name) ||
        !may(r, the_disk().now.at(ino), 2))
        return;
    touch(r, ino, "changed");
    op o{op::remove_xattr};
    o.ino = ino;
    o.name = mark_name;
    the_disk().issue(o);
}

// Access and privileges ------------------------------------------------------------------

uint32_t copy_mode(const file_status &st) {
    if (!is_regular(st))
        return 0666;
    // Keeps the nine permission bits, dropping set-user-ID and the like, and adds reading and
    // writing for the owner: 0444 gives 0644, and 04755 gives 0755.
    return (st.mode & 0777) | 0600;
}

int copy_access(int fd, int from, const file_status &of, bool owner_only) {
    run &r = caller();
    enter("copy_access", shared_fd(r, fd));
    const int ino = file_of(r, fd), source = file_of(r, from);
    if (!ino || !source)
        return -1;
    disk &d = the_disk();
    bool has_group = true;
    // Root can give the file to anyone; another run keeps itself as the owner and can only give
    // the group it has. Otherwise nothing is issued, and the group is right only if it already
    // matched.
    if (r.uid == root_uid || r.gid == of.group) {
        op o{op::set_owner};
        o.ino = ino;
        o.a = r.uid == root_uid ? of.owner : r.uid;
        o.b = of.group;
        d.issue(o);
    } else {
        has_group = d.now.at(ino).group == of.group;
    }
    op mode{op::set_perm};
    mode.ino = ino;
    // The group's bits must not serve a different group, so without the right one, group and
    // others get nothing: 0640 stays 0640 with it and becomes 0600 without. The mode is issued
    // after the owner so that it is not opened to the old group first.
    mode.a = has_group && !owner_only ? copy_mode(of) & 0777 : copy_mode(of) & 0700;
    d.issue(mode);
    // Walks a copy of the attributes, since each operation issued changes the disk they are read
    // from.
    for (const auto &[name, value] : std::map<std::string, std::string>(d.now.at(source).xattrs)) {
        const bool capability = name == capability_name;
        if ((capability && r.uid != root_uid) || name == mark_name ||
            (!capability && !d.v.attributes))
            continue;
        op o{op::set_xattr};
        o.ino = ino;
        o.name = name;
        o.text = value;
        d.issue(o);
    }
    return 0;
}

int read_privileges(int fd, file_privileges *privileges) {
    run &r = caller();
    enter("read_privileges", shared_fd(r, fd));
    const int ino = file_of(r, fd);
    if (!ino)
        return -1;
    // A size of 0 stands for no privileges, which is a success and not a failure.
    privileges->size = 0;
    const auto &xattrs = the_disk().now.at(ino).xattrs;
    if (auto it = xattrs.find(capability_name); it != xattrs.end()) {
        privileges->size =
            static_cast<int>(std::min<size_t>(it->second.size(), sizeof privileges->data));
        memcpy(privileges->data, it->second.data(), privileges->size);
    }
    return 0;
}

int give_privileges(int fd, const file_privileges &privileges) {
    // With nothing to give, the call ends before enter and before the check for root, so an
    // ordinary run succeeds here.
    if (!has_privileges(privileges))
        return 0;
    run &r = caller();
    enter("give_privileges", shared_fd(r, fd));
    const int ino = file_of(r, fd);
    if (!ino)
        return -1;
    if (r.uid != root_uid)
        return fail(EPERM);
    // This has to come after the last write to the file, because issue_write takes the capability
    // away again.
    op o{op::set_xattr};
    o.ino = ino;
    o.name = capability_name;
    o.text.assign(reinterpret_cast<const char *>(privileges.data), privileges.size);
    the_disk().issue(o);
    return 0;
}

// What the in-place run may come to call: the file's privileges taken before it is
// written, so that no one else's bytes get them.
int remove_privileges(int fd);
int remove_privileges(int fd) {
    run &r = caller();
    enter("remove_privileges", shared_fd(r, fd));
    const int ino = file_of(r, fd);
    if (!ino)
        return -1;
    if (the_disk().now.at(ino).xattrs.count(capability_name)) {
        op o{op::remove_xattr};
        o.ino = ino;
        o.name = capability_name;
        the_disk().issue(o);
    }
    return 0;
}

// Compares with the run's user and with the owner of file. Root gets no exception: an entry of
// root's passes only when root runs the command or owns file.
bool owner_trusted(const file_status &st, const file_status &file) {
    return st.owner == caller().uid || st.owner == file.owner;
}

void describe_owner(const file_status &st, char *text, size_t room) {
    const char *name = st.owner == root_uid    ? "root"
                       : st.owner == owner_uid ? "alice"
                       : st.owner == other_uid ? "mallory"
                                               : nullptr;
    // A uid without a name here is described by its number alone. Either form is cut to fit room.
    if (name)
        snprintf(text, room, "user %s (%u)", name, static_cast<unsigned>(st.owner));
    else
        snprintf(text, room, "user %u", static_cast<unsigned>(st.owner));
}
