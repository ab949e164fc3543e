#include "walk.h"

#include "in_place/names.h"
#include "platform/report.h"
#include "platform/text.h"
#include "platform/walk.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

// Directories that hold a version control system's own files, and the stores of runs:
// never walked into.
static const char *const passed_over[] = {".git", "_darcs", ".hg", ".svn", "CVS", ".nivrel-tree"};

static bool is_passed_over(const char *name) {
    for (const char *p : passed_over)
        if (strcmp(name, p) == 0)
            return true;
    return false;
}

// Where the pair for st is, or would go, in table (room pairs).
static size_t slot_for(const uint64_t *table, size_t room, uint64_t volume, uint64_t index) {
    size_t at = static_cast<size_t>((volume * 0x9E3779B97F4A7C15u) ^ index) & (room - 1);
    while ((table[2 * at] || table[2 * at + 1]) &&
           (table[2 * at] != volume || table[2 * at + 1] != index))
        at = (at + 1) & (room - 1);
    return at;
}

// Doubles the table of seen files. False when memory is short.
static bool grow_seen(seen_files &seen) {
    const size_t room = seen.room ? 2 * seen.room : 1024;
    uint64_t *keys = static_cast<uint64_t *>(calloc(2 * room, sizeof(uint64_t)));
    if (!keys)
        return false;
    for (size_t i = 0; i < seen.room; i++)
        if (seen.keys[2 * i] || seen.keys[2 * i + 1]) {
            const size_t at = slot_for(keys, room, seen.keys[2 * i], seen.keys[2 * i + 1]);
            keys[2 * at] = seen.keys[2 * i];
            keys[2 * at + 1] = seen.keys[2 * i + 1];
        }
    free(seen.keys);
    seen.keys = keys;
    seen.room = room;
    return true;
}

// True when the file with status st was met before; else notes it. A file that cannot be
// noted (memory short) counts as met: it is passed over rather than risk converting it
// twice.
static bool met_before(seen_files &seen, const file_status &st) {
    if (2 * (seen.used + 1) > seen.room && !grow_seen(seen))
        return true;
    const size_t at = slot_for(seen.keys, seen.room, st.volume, st.index + 1);
    if (seen.keys[2 * at] == st.volume && seen.keys[2 * at + 1] == st.index + 1)
        return true;
    seen.keys[2 * at] = st.volume;
    seen.keys[2 * at + 1] = st.index + 1;
    seen.used++;
    return false;
}

walked_dir *new_walked_dir(directory *dir, const char *rel, const char *shown, walked_dir *parent,
                           tree_top *top) {
    walked_dir *d = new_plain<walked_dir>();
    d->dir = dir;
    d->rel = copy_of(rel);
    d->shown = copy_of(shown);
    d->parent = parent;
    d->top = top;
    if (parent)
        parent->users++;
    return d;
}

static int compare_names(const void *a, const void *b) {
    return strcmp(*static_cast<char *const *>(a), *static_cast<char *const *>(b));
}

// Counts an entry passed over.
static void pass_over(tree_run *run, outcome why) {
    run->tally.files[static_cast<int>(why)]++;
}

// Hands the regular file name of dir, with status st, to found.
static void hand_file(tree_run *run, walked_dir *dir, const char *name, const file_status &st,
                      void (*found)(tree_run *, walked_file *, void *), void *context) {
    walked_file *f = new_plain<walked_file>();
    f->in = dir;
    dir->users++;
    f->name = copy_of(name);
    f->shown = joined(dir->shown, strlen(dir->shown), name);
    f->size = st.size;
    run->tally.files_found++;
    run->tally.bytes_found += static_cast<uint64_t>(st.size);
    found(run, f, context);
}

static void walk_directory(tree_run *run, walked_dir *dir,
                           void (*found)(tree_run *, walked_file *, void *), void *context,
                           bool (*stop)());

// Walks into the directory name of dir, with status st (never through a link).
static void enter(tree_run *run, walked_dir *dir, const char *name, const file_status &st,
                  void (*found)(tree_run *, walked_file *, void *), void *context, bool (*stop)()) {
    if (st.volume != dir->top->status.volume && !run->options.cross_devices)
        return pass_over(run, outcome::other_device);
    char *rel = joined(dir->rel, strlen(dir->rel), name);
    char *rel_dir = joined(rel, strlen(rel), "/");
    char *shown = joined(dir->shown, strlen(dir->shown), name);
    char *shown_dir = joined(shown, strlen(shown), directory_separator);
    file_status opened;
    directory *sub = open_subdirectory(*dir->dir, name, &opened);
    if (!sub) {
        report_errno(shown);
        pass_over(run, outcome::failed);
    } else {
        walked_dir *below = new_walked_dir(sub, rel_dir, shown_dir, dir, dir->top);
        walk_directory(run, below, found, context, stop);
        release_walked_dir(below);
    }
    free(rel);
    free(rel_dir);
    free(shown);
    free(shown_dir);
}

// Looks at the entry name of dir, and hands it on, walks into it or passes over it.
static void look_at_entry(tree_run *run, walked_dir *dir, const char *name,
                          void (*found)(tree_run *, walked_file *, void *), void *context,
                          bool (*stop)()) {
    if (is_passed_over(name))
        return;
    file_status st;
    if (status_at(*dir->dir, name, &st) != 0) {
        char *shown = joined(dir->shown, strlen(dir->shown), name);
        if (errno != ENOENT) {
            report_errno(shown);
            pass_over(run, outcome::failed);
        }
        free(shown);
        return;
    }
    if (is_directory(st))
        return enter(run, dir, name, st, found, context, stop);
    if (is_link(st) && (!run->options.follow_links || status_of_target(*dir->dir, name, &st) != 0 ||
                        !is_regular(st)))
        return pass_over(run, outcome::link);
    if (!is_regular(st))
        return pass_over(run, outcome::other_kind);
    // A new backup or a record of a rewrite of nivrel's, which its recovery relies on.
    if (is_private_name(name)) {
        char *shown = joined(dir->shown, strlen(dir->shown), name);
        report(shown, "Made by a rewrite of nivrel's that has not ended; left as it is");
        free(shown);
        return pass_over(run, outcome::refused);
    }
    // With links followed, any file may be met again through one.
    if ((run->options.follow_links || st.links > 1) && met_before(run->seen, st))
        return pass_over(run, outcome::seen);
    hand_file(run, dir, name, st, found, context);
}

static void walk_directory(tree_run *run, walked_dir *dir,
                           void (*found)(tree_run *, walked_file *, void *), void *context,
                           bool (*stop)()) {
    char **names;
    size_t count;
    if (list_directory(*dir->dir, &names, &count) != 0) {
        report_errno(dir->shown);
        pass_over(run, outcome::failed);
        return;
    }
    if (count > 1) // an empty listing may come without an array
        qsort(names, count, sizeof *names, compare_names);
    for (size_t i = 0; i < count && !stop(); i++)
        look_at_entry(run, dir, names[i], found, context, stop);
    free_listing(names, count);
}

void walk_tops(tree_run *run, void (*found)(tree_run *, walked_file *, void *), void *context,
               bool (*stop)()) {
    for (int i = 0; i < run->top_count && !stop(); i++) {
        tree_top *top = &run->tops[i];
        walked_dir *dir = new_walked_dir(top->dir, "", top->file ? "" : top->given, nullptr, top);
        if (!top->file) {
            const size_t len = strlen(top->given);
            if (*last_component(top->given) != '\0') {
                free(dir->shown);
                dir->shown = joined(top->given, len, directory_separator);
            }
            walk_directory(run, dir, found, context, stop);
        } else {
            file_status st;
            free(dir->shown);
            dir->shown = joined(top->given, base_name(top->given) - top->given, "");
            if (status_of_target(*dir->dir, top->file, &st) != 0) {
                report_errno(top->given);
                pass_over(run, outcome::failed);
            } else if (!is_regular(st)) {
                pass_over(run, outcome::other_kind);
            } else if (met_before(run->seen, st)) {
                pass_over(run, outcome::seen);
            } else {
                hand_file(run, dir, top->file, st, found, context);
            }
        }
        // The top's handle is the top's own, closed with it.
        dir->borrowed = true;
        release_walked_dir(dir);
    }
    run->tally.walk_over = true;
}

// Sets up the PATH top->given as a file alone: its directory opened as nivrel opens a
// file's. False reported.
static bool open_file_top(tree_top *top) {
    refusal why;
    top->dir = open_directory_of(top->given, &why);
    if (!top->dir) {
        report_failure(top->given, why);
        return false;
    }
    char *dir_part = joined(top->given, base_name(top->given) - top->given, ".");
    top->absolute = absolute_path(dir_part);
    free(dir_part);
    if (!top->absolute || status_at(*top->dir, ".", &top->status) != 0) {
        report_errno(top->given);
        return false;
    }
    top->file = base_name(top->given);
    return true;
}

bool open_tops(tree_run *run) {
    run->tops = new_plain<tree_top>(static_cast<size_t>(run->options.path_count));
    run->top_count = run->options.path_count;
    for (int i = 0; i < run->top_count; i++) {
        tree_top *top = &run->tops[i];
        top->given = run->options.paths[i];
        refusal why;
        top->dir = open_directory(top->given, &top->status, &why);
        if (!top->dir && why == refusal::none && errno == ENOTDIR) {
            if (!open_file_top(top))
                return false;
            continue;
        }
        if (!top->dir) {
            report_failure(top->given, why);
            return false;
        }
        if (!(top->absolute = absolute_path(top->given))) {
            report_errno(top->given);
            return false;
        }
    }
    return true;
}
