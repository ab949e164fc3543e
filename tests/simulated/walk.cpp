// The simulated platform's side of platform/walk.h: directories opened through a handle,
// listed, made and removed; a whole volume flushed; files in memory (on the tmpfs);
// interruptions noted by the run, which then ends where the program says.
#include "platform/walk.h"
#include "platform/text.h"
#include "platform_side.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

using namespace sim;

// A handle of the directory ino for r, its status in *st.
static directory *handle_of(run &r, int ino, file_status *st) {
    const inode &f = the_disk().now.at(ino);
    // The comma sets errno and still returns null. *st is written only once both checks have
    // passed.
    if (f.type != kind::directory)
        return errno = ENOTDIR, nullptr;
    if (!may(r, f, 4))
        return errno = EACCES, nullptr;
    descriptor d;
    d.ino = ino;
    d.read = true;
    *st = status_from(ino);
    // The caller owns the returned object; the descriptor number in it belongs to r.
    return new directory{new_descriptor(r, d)};
}

directory *open_directory(const char *path, file_status *st, refusal *why) {
    run &r = enter("open_directory");
    *why = refusal::none;
    std::string p = path;
    // "t//" becomes "t", so that the last component is the directory's own name; a lone "/" is
    // kept, leaves last empty, and is opened as "." below.
    while (p.size() > 1 && p.back() == '/')
        p.pop_back();
    std::string last;
    const int dir = parent_of(r, p, false, &last, why);
    if (!dir)
        return nullptr;
    int dir_at;
    std::string name_at;
    const int ino = follow(r, dir, last.empty() ? "." : last, false, &dir_at, &name_at, why);
    return ino ? handle_of(r, ino, st) : nullptr;
}

directory *open_subdirectory(const directory &dir, const char *name, file_status *st) {
    run &r = enter("open_subdirectory");
    const int in = file_of(r, dir.fd);
    if (!in)
        return nullptr;
    // The name is looked up without following it, so a link to a directory fails in handle_of with
    // ENOTDIR.
    const int ino = entry(in, name);
    if (!ino)
        return errno = ENOENT, nullptr;
    return handle_of(r, ino, st);
}

int list_directory(const directory &dir, char ***names, size_t *count) {
    run &r = enter("list_directory");
    const int in = file_of(r, dir.fd);
    if (!in)
        return -1;
    const inode &f = the_disk().now.at(in);
    *count = 0;
    *names = static_cast<char **>(malloc((f.entries.size() + 1) * sizeof(char *)));
    // The array and each name are copies that pass to the caller, so later changes to the
    // directory don't disturb a listing. The extra slot above keeps the allocation from being of
    // size zero for an empty directory.
    for (const auto &[name, ino] : f.entries)
        (*names)[(*count)++] = copy_of(name.c_str());
    return 0;
}

int make_directory(const directory &dir, const char *name) {
    run &r = enter("make_directory");
    const int in = file_of(r, dir.fd);
    if (!in)
        return -1;
    // An existing name is reported before missing rights are: EEXIST wins over EACCES.
    if (entry(in, name))
        return fail(EEXIST);
    if (!may(r, the_disk().now.at(in), 3))
        return fail(EACCES);
    if (out_of_room(r))
        return -1;
    disk &d = the_disk();
    // The new directory lies on its parent's volume and belongs to the run's user. It is made
    // first and named second, since the name needs its inode number.
    const int ino = d.make(kind::directory, d.now.at(in).volume, 0700, r.uid, r.gid, true);
    issue_name(op::add_name, in, name, ino);
    return 0;
}

int remove_directory(const directory &dir, const char *name) {
    run &r = enter("remove_directory");
    const int in = file_of(r, dir.fd);
    const int ino = in ? entry(in, name) : 0;
    // Both failures arrive here as 0, and in tells them apart: a bad handle gives EBADF, a missing
    // name ENOENT.
    if (!ino)
        return fail(in ? ENOENT : EBADF);
    const inode &f = the_disk().now.at(ino);
    if (f.type != kind::directory)
        return fail(ENOTDIR);
    if (!f.entries.empty())
        return fail(ENOTEMPTY);
    issue_name(op::remove_name, in, name, ino);
    return 0;
}

bool can_flush_file_system() {
    return true;
}

int flush_file_system(const directory &dir) {
    run &r = enter("flush_file_system");
    const int in = file_of(r, dir.fd);
    if (!in)
        return -1;
    // Flushes the whole volume dir lies on, not just what is under dir.
    the_disk().flush_volume(the_disk().now.at(in).volume);
    return 0;
}

// The runs' working directory is /work.
char *absolute_path(const char *path) {
    enter("absolute_path", false);
    std::string whole = path[0] == '/' ? path : std::string("/work/") + path, out;
    size_t at = 0;
    // Works on the text alone, without looking at the disk: "t/./a//" gives "/work/t/a". Empty and
    // "." parts are dropped, while ".." is kept as it stands.
    while (at < whole.size()) {
        size_t slash = whole.find('/', at);
        if (slash == std::string::npos)
            slash = whole.size();
        const std::string part = whole.substr(at, slash - at);
        if (!part.empty() && part != ".")
            out += "/" + part;
        at = slash + 1;
    }
    return copy_of(out.empty() ? "/" : out.c_str());
}

int create_memory_file() {
    run &r = enter("create_memory_file", false);
    disk &d = the_disk();
    int tmpfs = 0;
    for (const auto &[n, v] : d.volumes)
        if (v.tmpfs)
            tmpfs = n;
    descriptor fd;
    // No name is issued for the file, so the program reaches it only through the descriptor
    // returned.
    fd.ino = d.make(kind::regular, tmpfs, 0600, r.uid, r.gid, true);
    fd.read = fd.write = true;
    return new_descriptor(r, fd);
}

int raise_open_file_limit() {
    // Nothing is raised: the limit set in the world is reported as it is.
    return the_world->open_file_limit;
}

bool standard_error_is_terminal() {
    return false;
}

void note_interruptions() {
    run &r = enter("note_interruptions", false);
    // From here on the run has no clean-up of its own to be called; the program is expected to ask
    // noted_interruption and end itself.
    r.clean_up = nullptr;
    r.noting = true;
}

int noted_interruption() {
    return caller().noted;
}

void end_by_interruption(int) {
    run &r = enter("end_by_interruption", false);
    r.fds.clear();
    r.ended_by_crash = true;
    // The run shares its process with the tests, so it ends by an exception instead of exiting.
    // call_program catches it, and with ended_by_crash set the outcome's status is -1.
    throw run_ended{};
}
