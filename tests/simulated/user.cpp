/*
 * Plays the user's shell commands directly on the simulated disk. Paths are resolved one component
 * at a time against d.now, and an inode number of 0 stands for no such file. The commands check
 * the rights of uid themselves, silently do nothing where they are refused, and change the disk
 * only through d.issue. The recovery joins them: it takes the backup's place from the program's
 * message, restores a damaged file from there, and then clears the mark or removes the record.
 */
#include "user.h"

namespace sim {

static const char mark_name[] = "user.nivrel.rewriting";
static const char record_suffix[] = ".nivrel-rewriting";

// The directory path's last component lies in, and that component; 0 where it is missing.
static int parent(const disk &d, int dir, const std::string &path, std::string *last) {
    const size_t slash = path.rfind('/');
    *last = slash == std::string::npos ? path : path.substr(slash + 1);
    // For "a/b/c" the loop walks a, then b, and c is left in *last. For "/x" the slash is at 0, so
    // no step is taken and x is sought in the root itself.
    int at = !path.empty() && path[0] == '/' ? d.root : dir;
    size_t from = 0;
    while (slash != std::string::npos && from < slash) {
        size_t next = path.find('/', from);
        const std::string part = path.substr(from, next - from);
        from = next + 1;
        if (part.empty() || part == ".")
            continue;
        auto it = d.now.at(at).entries.find(part);
        // A link in the middle of a path is not followed: whatever is not itself a directory ends
        // the search, just as a missing name does.
        if (it == d.now.at(at).entries.end() || d.now.at(it->second).type != kind::directory)
            return 0;
        at = it->second;
    }
    return at;
}

int file_at(const disk &d, int dir, const std::string &path) {
    std::string last;
    const int at = parent(d, dir, path, &last);
    if (!at)
        return 0;
    auto it = d.now.at(at).entries.find(last);
    return it == d.now.at(at).entries.end() ? 0 : it->second;
}

std::optional<std::string> read_path(const disk &d, int dir, const std::string &path) {
    const int ino = file_at(d, dir, path);
    if (!ino || d.now.at(ino).type != kind::regular)
        return std::nullopt;
    return d.now.at(ino).data;
}

// The text after key in message, to the end of its line; empty where key is not there.
static std::string after(const std::string &message, const std::string &key) {
    const size_t at = message.find(key);
    if (at == std::string::npos)
        return "";
    const size_t from = at + key.size(), end = message.find('\n', from);
    return message.substr(from, end == std::string::npos ? std::string::npos : end - from);
}

static std::string directory_part(const std::string &path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? "" : path.substr(0, slash + 1);
}

// setfattr -x user.nivrel.rewriting path, as uid: only a file's owner (or root) may.
static void clear_mark(disk &d, int dir, uint32_t uid, const std::string &path) {
    const int ino = file_at(d, dir, path);
    if (!ino || !d.now.at(ino).xattrs.count(mark_name) || (uid != 0 && d.now.at(ino).owner != uid))
        return;
    op o{op::remove_xattr};
    o.ino = ino;
    o.name = mark_name;
    d.issue(o);
}

// rm path, as uid: the sticky bit keeps another user's.
static void remove(disk &d, int dir, uint32_t uid, const std::string &path) {
    std::string last;
    const int at = parent(d, dir, path, &last);
    const int ino = at ? file_at(d, dir, path) : 0;
    if (!ino)
        return;
    const inode &in = d.now.at(at);
    // In a sticky directory only root, the directory's owner and the file's owner may remove the
    // name.
    if ((in.perm & 01000) && uid != 0 && uid != in.owner && uid != d.now.at(ino).owner)
        return;
    op o{op::remove_name};
    o.ino = at;
    o.name = last;
    o.target = ino;
    d.issue(o);
}

// cat from > to, as uid: to emptied and written, through its name.
static void copy_over(disk &d, int dir, uint32_t uid, const std::string &from,
                      const std::string &to) {
    const std::optional<std::string> text = read_path(d, dir, from);
    const int ino = file_at(d, dir, to);
    if (!text || !ino || (uid != 0 && d.now.at(ino).owner != uid && !(d.now.at(ino).perm & 002)))
        return;
    op cut{op::length};
    cut.ino = ino;
    d.issue(cut);
    // One write for each block, the last one possibly shorter; an empty text issues the cut alone.
    for (size_t at = 0; at < text->size(); at += block_size) {
        op w{op::write};
        w.ino = ino;
        w.offset = static_cast<int64_t>(at);
        w.text = text->substr(at, block_size);
        d.issue(w);
    }
}

bool follow_readme_recovery(disk &d, int dir, uint32_t uid, const refused_file &f,
                            const std::string &message) {
    // "its old text is in notes.bak", or "in a backup named notes.bak beside that name",
    // the file's other name.
    std::string place = after(message, "its old text is in a backup named ");
    // The longer wording must be tried first: the shorter key below also matches it, and would
    // give "a backup named ..." as the place.
    const bool other_directory = !place.empty();
    if (other_directory) {
        place = place.substr(0, place.find(' '));
        std::string other;
        for (const std::string &n : f.other_names)
            if (directory_part(n) != directory_part(f.name))
                other = n;
        if (other.empty())
            return false;
        // The message names the backup without its directory, so that comes from the other name:
        // for a/notes.txt, also known as b/other.txt, "notes.bak" becomes "b/notes.bak".
        place = directory_part(other) + place;
    } else {
        place = after(message, "its old text is in ");
    }
    if (place.empty())
        return false;
    const std::optional<std::string> text = read_path(d, dir, f.name);
    // A file holding either whole text is left as it is. Without old_text nothing counts as
    // damaged, so nothing is copied.
    const bool damaged = f.old_text && text != f.old_text && text != f.new_text;
    if (damaged)
        copy_over(d, dir, uid, place, f.name);
    if (d.v.attributes) {
        clear_mark(d, dir, uid, place);
        if (other_directory)
            clear_mark(d, dir, uid, f.name);
    } else {
        remove(d, dir, uid, place + record_suffix);
    }
    return true;
}

} // namespace sim
