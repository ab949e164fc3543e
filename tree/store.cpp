#include "store.h"

#include "carry_on.h"
#include "in_place/mark_text.h"
#include "platform/access.h"
#include "platform/files.h"
#include "platform/report.h"
#include "platform/text.h"
#include "platform/walk.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

// Room for a line of the log: a path as long as a path can be, each byte escaped.
constexpr size_t line_room = 3 * 4096 + 64;

// Opens, or makes, the directory that holds the runs' stores of top: --backups, which
// must be on the top's file system, or .nivrel-tree at the top, which must be a directory
// the runner (or the top's owner) owns. Null reported.
static directory *open_store_parent(const tree_run &run, tree_top *top) {
    file_status st;
    if (run.options.backups) {
        refusal why;
        directory *d = open_directory(run.options.backups, &st, &why);
        if (!d) {
            report_failure(run.options.backups, why);
        } else if (st.volume != top->status.volume) {
            report(run.options.backups,
                   "Not on the file system of the files it would keep; choose one that is");
            close_directory(d);
            d = nullptr;
        }
        return d;
    }
    char *shown = joined(top->absolute, strlen(top->absolute), "/.nivrel-tree");
    if (make_directory(*top->dir, ".nivrel-tree") == 0)
        top->store.parent_made = true;
    directory *d = open_subdirectory(*top->dir, ".nivrel-tree", &st);
    if (!d) {
        report_errno(shown);
    } else if (!owner_trusted(st, top->status)) {
        char who[4096], reason[4096 + 256];
        describe_owner(st, who, sizeof who);
        snprintf(reason, sizeof reason,
                 "Belongs to %s, neither the runner nor the tree's owner; left as it is", who);
        report(shown, reason);
        close_directory(d);
        d = nullptr;
    }
    free(shown);
    return d;
}

// Writes the header of a new log for top under mode into fd. True when done.
static bool write_header(int fd, const tree_top &top, convert_mode mode) {
    char line[line_room];
    size_t len = snprintf(line, sizeof line, "%s mode=%d", log_header, static_cast<int>(mode));
    len = append_escaped(line, sizeof line, len, "top", top.absolute);
    if (top.file)
        len = append_escaped(line, sizeof line, len, "file", top.file);
    if (len + 2 >= sizeof line) {
        errno = ENAMETOOLONG;
        return false;
    }
    line[len++] = '\n';
    return write_all(fd, line, len) == 0;
}

// Whether the log open as fd, read from where it stands, ends as a finished run's does.
static bool log_ended(int fd, const char *before, size_t before_len) {
    static const char end_line[] = "\nend\n";
    constexpr size_t end_len = sizeof end_line - 1;
    char tail[end_len] = {};
    size_t tail_len = 0;
    char chunk[64 * 1024];
    const char *from = before;
    for (long n = static_cast<long>(before_len); n > 0;
         n = read_fully(fd, chunk, sizeof chunk), from = chunk)
        for (long i = 0; i < n; i++) {
            if (tail_len == end_len)
                memmove(tail, tail + 1, --tail_len);
            tail[tail_len++] = from[i];
        }
    return tail_len == end_len && memcmp(tail, end_line, end_len) == 0;
}

bool read_log_header(int fd, int *mode, char *top, size_t top_room, char *file, size_t file_room,
                     bool *ended) {
    char buf[line_room + 1];
    const long got = read_fully(fd, buf, line_room);
    if (got <= 0)
        return false;
    *ended = log_ended(fd, buf, static_cast<size_t>(got));
    buf[got] = '\0';
    char *eol = strchr(buf, '\n');
    if (!eol)
        return false;
    *eol = '\0';
    const size_t key_len = strlen(log_header);
    if (strncmp(buf, log_header, key_len) != 0 || strncmp(buf + key_len, " mode=", 6) != 0)
        return false;
    const char *p = buf + key_len + 6;
    if (*p < '0' || *p > '8' || p[1] != ' ')
        return false;
    *mode = *p - '0';
    const char *rest = read_field(p + 2, "top", true, top, top_room);
    file[0] = '\0';
    if (rest && *rest == ' ')
        rest = read_field(rest + 1, "file", true, file, file_room);
    return rest && *rest == '\0';
}

// True when the log of the store name in parent is the unfinished log of a stopped run of
// top under mode; then *run_dir is the store, open, and *log_fd its log, open and locked.
static bool stopped_run_at(const directory &parent, const char *name, const tree_top &top,
                           convert_mode mode, directory **run_dir, int *log_fd) {
    file_status st;
    directory *d = open_subdirectory(parent, name, &st);
    if (!d)
        return false;
    int fd = -1, reader = -1;
    int log_mode;
    char log_top[4096 + 1], log_file[entry_room];
    bool ended;
    const bool stopped =
        open_entry(*d, "log", open_for::appending, &fd, &st) == entry_open::opened &&
        lock_exclusive(fd) == lock_result::locked &&
        open_entry(*d, "log", open_for::reading, &reader, &st) == entry_open::opened &&
        read_log_header(reader, &log_mode, log_top, sizeof log_top, log_file, sizeof log_file,
                        &ended) &&
        !ended && log_mode == mode && strcmp(log_top, top.absolute) == 0 &&
        strcmp(log_file, top.file ? top.file : "") == 0;
    if (reader >= 0)
        close_file(reader);
    if (stopped) {
        *run_dir = d;
        *log_fd = fd;
        return true;
    }
    if (fd >= 0)
        close_file(fd);
    close_directory(d);
    return false;
}

static int newest_first(const void *a, const void *b) {
    return strcmp(*static_cast<char *const *>(b), *static_cast<char *const *>(a));
}

// Finds the newest stopped run of top under mode among the stores in parent, to carry
// on: sets the store's directory, log and name. False when there is none.
static bool find_stopped_run(const directory &parent, tree_top *top, convert_mode mode, char *name,
                             size_t room) {
    char **names;
    size_t count;
    if (list_directory(parent, &names, &count) != 0)
        return false;
    if (count > 1) // an empty listing may come without an array
        qsort(names, count, sizeof *names, newest_first);
    bool found = false;
    for (size_t i = 0; i < count && !found; i++)
        if (!is_partial_store(names[i]) &&
            stopped_run_at(parent, names[i], *top, mode, &top->store.run_dir, &top->store.log_fd)) {
            snprintf(name, room, "%s", names[i]);
            found = true;
        }
    free_listing(names, count);
    return found;
}

// name with the suffix of a store being made or removed, into out (room bytes).
static void partial_name(const char *name, char *out, size_t room) {
    snprintf(out, room, "%s%s", name, partial_store_suffix);
}

// Makes a new store in parent, named run->name (a new random part where that is taken),
// with its old/ and its log, the log locked. It is made under its partial name and
// renamed once its log and old/ are on the disk: a crash meanwhile leaves no store that
// a carry-on or an undo could not make out, only a partial one, which holds nothing of
// any file (no file is marked before the rename is on the disk, with the first batch's
// flush). False with errno set.
static bool make_store(tree_run *run, const directory &parent, tree_top *top, char *name) {
    const size_t prefix_len = strlen(run->name) - private_name_digits;
    char partial[96];
    file_status st;
    for (int tries = 0;; tries++) {
        partial_name(run->name, partial, sizeof partial);
        const bool taken = status_at(parent, run->name, &st) == 0;
        if (!taken && errno != ENOENT)
            return false;
        if (!taken && make_directory(parent, partial) == 0)
            break;
        if (!taken && errno != EEXIST)
            return false;
        if (tries == 8) {
            errno = EEXIST;
            return false;
        }
        pick_private_name(&parent, run->name, prefix_len);
    }
    snprintf(name, 64, "%s", run->name);
    tree_store &store = top->store;
    store.run_dir = open_subdirectory(parent, partial, &st);
    if (!store.run_dir)
        return false;
    const file_status made = st;
    store.log_fd = create_new_file(*store.run_dir, "log");
    if (store.log_fd < 0 || lock_exclusive(store.log_fd) != lock_result::locked ||
        !write_header(store.log_fd, *top, run->options.mode) ||
        make_directory(*store.run_dir, "old") != 0)
        return false;
    const bool flushed = can_flush_file_system() ? flush_file_system(*store.run_dir) == 0
                                                 : flush_file(store.log_fd) == 0;
    // Closed for the rename, which Windows makes of no directory with a file open in it,
    // then locked again under the store's name. A run of the same tree and mode that took
    // it for a stopped one meanwhile (its log is free and has no end) carries it on, and
    // this one leaves it: it keeps nothing yet.
    close_file(store.log_fd);
    store.log_fd = -1;
    close_directory(store.run_dir);
    store.run_dir = nullptr;
    if (!flushed || rename_over(parent, partial, run->name) != 0)
        return false;
    store.run_dir = open_subdirectory(parent, run->name, &st);
    if (!store.run_dir)
        return false;
    // The directory made, not one put in its place meanwhile (where others may write in
    // the parent, as a --backups directory may let them).
    if (st.volume != made.volume || st.index != made.index) {
        errno = EEXIST; // another directory is there
        return false;
    }
    const entry_open log =
        open_entry(*store.run_dir, "log", open_for::appending, &store.log_fd, &st);
    if (log != entry_open::opened) {
        if (log != entry_open::failed)
            errno = ENOENT; // taken by a run that carried it on, and removed
        return false;
    }
    const lock_result locked = lock_exclusive(store.log_fd);
    if (locked == lock_result::held_elsewhere)
        errno = EBUSY;
    return locked == lock_result::locked;
}

bool remove_empty_store(const directory &parent, const char *name, directory **run_dir,
                        directory **old_dir, int *log_fd) {
    close_directory(*old_dir);
    *old_dir = nullptr;
    // Where old/ keeps anything, it stays, and so does the store.
    if (remove_directory(**run_dir, "old") != 0 && errno != ENOENT)
        return false;
    // The log says the run ended (or was undone), so no run carries this one on once it is
    // free; it and the store are closed before the store is renamed, which Windows does
    // to no directory the program has open.
    close_file(*log_fd);
    *log_fd = -1;
    close_directory(*run_dir);
    *run_dir = nullptr;
    char partial[96];
    partial_name(name, partial, sizeof partial);
    if (rename_over(parent, name, partial) != 0)
        return false;
    // Out of the way on the disk before its log goes (a rename on a platform that flushes
    // no whole file system is on the disk once it returns).
    if (can_flush_file_system() && flush_file_system(parent) != 0)
        return false;
    file_status st;
    directory *gone = open_subdirectory(parent, partial, &st);
    if (!gone)
        return false;
    remove_file(gone, "log");
    close_directory(gone);
    return remove_directory(parent, partial) == 0;
}

bool is_partial_store(const char *name) {
    const size_t len = strlen(name), suffix_len = strlen(partial_store_suffix);
    return len > suffix_len && strcmp(name + len - suffix_len, partial_store_suffix) == 0;
}

bool open_store(tree_run *run, tree_top *top) {
    tree_store &store = top->store;
    store.parent = open_store_parent(*run, top);
    if (!store.parent)
        return false;
    const char *base = run->options.backups ? run->options.backups : ".nivrel-tree";
    char *parent_path = run->options.backups
                            ? absolute_path(base)
                            : joined(top->absolute, strlen(top->absolute), "/.nivrel-tree");
    char name[64];
    store.resumed = find_stopped_run(*store.parent, top, run->options.mode, name, sizeof name);
    bool made = store.resumed || make_store(run, *store.parent, top, name);
    file_status st;
    if (made)
        store.old_dir = open_subdirectory(*store.run_dir, "old", &st);
    // A stopped run whose old/ went as its store was being removed kept nothing there.
    if (made && !store.old_dir && errno == ENOENT && store.resumed &&
        make_directory(*store.run_dir, "old") == 0)
        store.old_dir = open_subdirectory(*store.run_dir, "old", &st);
    made = made && store.old_dir;
    if (parent_path) {
        char *slash = joined(parent_path, strlen(parent_path), "/");
        store.path = joined(slash, strlen(slash), name);
        free(slash);
    }
    if (!made || !store.path) {
        report_errno(store.path ? store.path : base);
        free(parent_path);
        return false;
    }
    free(parent_path);
    store.lock = new_semaphore(1);
    // On a line of its own: the stopped run's last line may have been cut.
    if (store.resumed)
        log_line(&store, "\nresumed", "");
    top->store_made = true;
    return store.lock;
}

bool log_line(tree_store *store, const char *state, const char *rel) {
    char line[line_room];
    size_t len = snprintf(line, sizeof line, "%s", state);
    if (*rel)
        len = append_escaped(line, sizeof line, len, "rel", rel);
    line[len++] = '\n';
    wait_semaphore(store->lock);
    const bool written = write_all(store->log_fd, line, len) == 0;
    const int err = errno;
    post_semaphore(store->lock);
    errno = err;
    return written;
}

bool flush_log(const tree_store &store) {
    if (flush_file(store.log_fd) == 0)
        return true;
    report_errno(store.path);
    return false;
}

// The last component of rel ("a/b/" gives "b"), into name (room bytes).
static void last_of(const char *rel, char *name, size_t room) {
    size_t len = strlen(rel);
    if (len > 0 && rel[len - 1] == '/')
        len--;
    size_t start = len;
    while (start > 0 && rel[start - 1] != '/')
        start--;
    snprintf(name, room, "%.*s", static_cast<int>(len - start), rel + start);
}

// kept_directory with the store's lock held.
static directory *kept_directory_locked(tree_store *store, walked_dir *dir) {
    if (!dir->parent)
        return store->old_dir;
    if (dir->kept)
        return dir->kept;
    directory *above = kept_directory_locked(store, dir->parent);
    if (!above)
        return nullptr;
    char name[entry_room];
    last_of(dir->rel, name, sizeof name);
    file_status st;
    if (make_directory(*above, name) != 0 && errno != EEXIST)
        return nullptr;
    dir->kept = open_subdirectory(*above, name, &st);
    return dir->kept;
}

directory *kept_directory(tree_store *store, walked_dir *dir) {
    wait_semaphore(store->lock);
    directory *kept = kept_directory_locked(store, dir);
    const int err = errno;
    post_semaphore(store->lock);
    if (!kept) {
        char *old = joined(store->path, strlen(store->path), "/old/");
        char *shown = joined(old, strlen(old), dir->rel);
        report_error(shown, err);
        free(old);
        free(shown);
    }
    return kept;
}

// Flushes what the run wrote: the store's file system (the files' own), or where the
// platform flushes no whole file system, the log.
static void flush_run(const tree_store &store) {
    if (!can_flush_file_system() || flush_file_system(*store.run_dir) != 0)
        (void)flush_log(store);
}

void close_store(tree_top *top, bool ended) {
    tree_store &store = top->store;
    const bool empty = ended && store.kept == 0 && !store.resumed;
    // The marks the last batch cleared reach the disk before the log says the run ended:
    // no carry-on takes a mark left on a file by an ended run for its own.
    if (ended && !empty)
        flush_run(store);
    if (ended)
        log_line(&store, "end", "");
    if (!empty) {
        flush_run(store);
    } else {
        char name[entry_room];
        last_of(store.path, name, sizeof name);
        if (remove_empty_store(*store.parent, name, &store.run_dir, &store.old_dir,
                               &store.log_fd) &&
            store.parent_made) {
            // Closed before it is removed: Windows removes no directory the program has
            // open.
            close_directory(store.parent);
            store.parent = nullptr;
            remove_directory(*top->dir, ".nivrel-tree");
        }
    }
    free_logged_backups(&store);
    if (store.log_fd >= 0)
        close_file(store.log_fd);
    close_directory(store.old_dir);
    close_directory(store.run_dir);
    close_directory(store.parent);
    free_semaphore(store.lock);
}
