#include "undo.h"

#include "carry_on.h"
#include "in_place/marks.h"
#include "in_place/steps.h"
#include "in_place/target.h"
#include "in_place/write_back.h"
#include "platform/files.h"
#include "platform/interruptions.h"
#include "platform/report.h"
#include "platform/text.h"
#include "platform/walk.h"
#include "store.h"
#include "transfer/compare.h"
#include "tree.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

// What an undo counts.
struct undo_totals {
    convert_mode mode = MODE_COPY;
    bool verbose = false;
    tree_store logged;    // the backups the run's log names
    size_t kept_root = 0; // the length of the store's old/ path, before a path below the top
    uint64_t put_back = 0, as_it_was = 0, left = 0, failed = 0;
};

// A level of the walk: the store's directory under old/, the tree's directory it keeps
// backups for, and both as the user knows them.
struct undo_level {
    directory *kept;
    directory *tree; // null where the tree has no such directory any more
    const char *kept_path, *tree_path;
};

// Whether the file open in t holds what the backup open as backup gives under mode
// (MODE_COPY: the backup itself); read_failed reported.
static comparison holds(const target_file &t, int backup, convert_mode mode, const char *shown) {
    int err = 0;
    if (rewind_file(t.file.fd) != 0 || rewind_file(backup) != 0) {
        report_errno(shown);
        return comparison::read_failed;
    }
    const comparison found = converts_to(backup, mode, t.file.fd, &err);
    if (found == comparison::read_failed)
        report_error(shown, err);
    return found;
}

// Writes the backup over the file, in place: the file marked (naming the backup) and
// flushed, so that a crash while the file is written leaves its old text named; the file written,
// cut and flushed; its capabilities given back; the marks cleared and that flushed. True when done,
// false reported.
static bool write_back(target_file *t, backup_file *b) {
    open_file old;
    old.fd = b->file.fd;
    old.path = b->file.path;
    file_status now;
    if (status_of(old.fd, &old.status) != 0) {
        report_errno(b->file.path);
        return false;
    }
    const int out = take_writer(t, &now);
    if (out < 0)
        return false;
    bool done = reserve_room(out, *t, old) && put_file_mark(*t, *b);
    if (done && flush_file(out) != 0) {
        report_errno(t->file.path);
        done = false;
    }
    hold_interruptions();
    const overwrite_end end = done ? overwrite(out, *t, old) : overwrite_end::not_started;
    if (end == overwrite_end::overwritten && flush_data(out) == 0) {
        (void)give_back_privileges(out, *t, old);
        clear_file_mark(*t);
        done = flush_file(out) == 0;
    } else if (end != overwrite_end::not_started) {
        report_left(*t, *b, "Left cut by a failed undo");
        done = false;
    } else {
        clear_file_mark(*t);
        done = false;
    }
    release_interruptions();
    if (close_written(out) != 0 && done) {
        report_errno(t->file.path);
        done = false;
    }
    return done;
}

// Undoes one file: the backup name in lv's store directory, for the file of that name in
// the tree.
static void undo_file(undo_level *lv, const char *name, undo_totals *totals) {
    char *shown = joined(lv->tree_path, strlen(lv->tree_path), name);
    char *kept = joined(lv->kept_path, strlen(lv->kept_path), name);
    backup_file b;
    b.names.backup.base = name;
    b.names.backup.path = b.file.path = b.kept_at = kept;
    b.mode = totals->mode;
    target_file t;
    t.dir = lv->tree;
    file_status st;
    bool removable = false;
    if (open_entry(*lv->kept, name, open_for::reading, &b.file.fd, &st) != entry_open::opened) {
        report_errno(kept);
        totals->failed++;
    } else if (!lv->tree || !open_target_in(name, shown, &t)) {
        if (!lv->tree)
            report_error(shown, ENOENT);
        totals->left++;
    } else {
        const comparison as_old = holds(t, b.file.fd, MODE_COPY, shown);
        const comparison as_new = as_old == comparison::different
                                      ? holds(t, b.file.fd, totals->mode, shown)
                                      : comparison::different;
        file_mark m;
        const bool own_mark =
            get_file_mark(t.file.fd, &m) == mark_look::found && strcmp(m.kept, kept) == 0;
        if (as_old == comparison::different && !own_mark &&
            !is_logged(totals->logged, kept + totals->kept_root)) {
            // A backup its run never logged was never whole on the disk, and its file was
            // not written over: only the backup goes.
            removable = true;
        } else if (as_old == comparison::same) {
            if (own_mark)
                clear_file_mark(t);
            removable = !own_mark || flush_file(t.file.fd) == 0;
            totals->as_it_was++;
        } else if (as_new == comparison::same || (as_old == comparison::different && own_mark)) {
            removable = write_back(&t, &b);
            (removable ? totals->put_back : totals->failed)++;
            if (removable && totals->verbose)
                report_text("%s\n", shown);
        } else if (as_old != comparison::read_failed && as_new != comparison::read_failed) {
            char reason[256 + 4096];
            snprintf(reason, sizeof reason,
                     "Changed since the run converted it; left as it is (its old text is in %s)",
                     kept);
            report(shown, reason);
            totals->left++;
        } else {
            totals->failed++;
        }
    }
    if (removable)
        remove_file(lv->kept, name);
    if (b.file.fd >= 0)
        close_file(b.file.fd);
    close_target_files(&t);
    free(shown);
    free(kept);
}

static int compare_names(const void *a, const void *b) {
    return strcmp(*static_cast<char *const *>(a), *static_cast<char *const *>(b));
}

static void undo_level_of(undo_level *lv, undo_totals *totals);

// Walks into the store's directory name of lv, and the tree's of that name.
static void undo_below(undo_level *lv, const char *name, undo_totals *totals) {
    file_status st;
    char *kept_name = joined(lv->kept_path, strlen(lv->kept_path), name);
    char *tree_name = joined(lv->tree_path, strlen(lv->tree_path), name);
    char *kept_path = joined(kept_name, strlen(kept_name), "/");
    char *tree_path = joined(tree_name, strlen(tree_name), "/");
    undo_level below = {open_subdirectory(*lv->kept, name, &st),
                        lv->tree ? open_subdirectory(*lv->tree, name, &st) : nullptr, kept_path,
                        tree_path};
    if (!below.kept) {
        report_errno(kept_name);
        totals->failed++;
    } else {
        undo_level_of(&below, totals);
        close_directory(below.kept);
        remove_directory(*lv->kept, name);
    }
    close_directory(below.tree);
    free(kept_name);
    free(tree_name);
    free(kept_path);
    free(tree_path);
}

// Undoes every file whose backup lv's store directory keeps, and those below it.
static void undo_level_of(undo_level *lv, undo_totals *totals) {
    char **names;
    size_t count;
    if (list_directory(*lv->kept, &names, &count) != 0) {
        report_errno(lv->kept_path);
        totals->failed++;
        return;
    }
    if (count > 1) // an empty listing may come without an array
        qsort(names, count, sizeof *names, compare_names);
    for (size_t i = 0; i < count && noted_interruption() == 0; i++) {
        file_status st;
        if (status_at(*lv->kept, names[i], &st) != 0)
            continue;
        if (is_directory(st))
            undo_below(lv, names[i], totals);
        else
            undo_file(lv, names[i], totals);
    }
    free_listing(names, count);
}

// Opens the store at path and reads its log's header: the mode and the tree's top. The
// log is held locked, so that no run carries on this one meanwhile. Null reported.
static directory *open_run(const char *path, undo_totals *totals, char *top, size_t room,
                           int *log_fd) {
    file_status st;
    refusal why = refusal::none;
    directory *store = open_directory(path, &st, &why);
    int reader = -1;
    int mode;
    char file[entry_room];
    bool ended;
    if (!store ||
        open_entry(*store, "log", open_for::appending, log_fd, &st) != entry_open::opened ||
        open_entry(*store, "log", open_for::reading, &reader, &st) != entry_open::opened) {
        report_failure(path, why);
    } else if (lock_exclusive(*log_fd) != lock_result::locked) {
        report(path, "Its run is going on; try again once it has ended");
    } else if (!read_log_header(reader, &mode, top, room, file, sizeof file, &ended)) {
        report(path, "Not the store of a run of nivrel-tree: its log cannot be made out");
    } else {
        close_file(reader);
        totals->mode = static_cast<convert_mode>(mode);
        return store;
    }
    if (reader >= 0)
        close_file(reader);
    close_directory(store);
    return nullptr;
}

// Removes the store at path, open as store, once it keeps no backup; and the directory
// that holds it where that is .nivrel-tree and empty. Closes store and log_fd, and sets
// them to none.
static void remove_store(const char *path, directory **store, int *log_fd) {
    char *where = joined(path, strlen(path), "/..");
    file_status st;
    refusal why; // not reported: a store left in place is named by the summary
    directory *parent = open_directory(where, &st, &why);
    free(where);
    directory *no_old = nullptr; // old/ was closed after the files were put back
    const bool removed =
        parent && remove_empty_store(*parent, base_name(path), store, &no_old, log_fd);
    close_directory(parent);
    char *holder = joined(path, base_name(path) - path, "");
    const size_t len = strlen(holder);
    if (len > 0 && is_separator(holder[len - 1]))
        holder[len - 1] = '\0';
    if (removed && strcmp(base_name(holder), ".nivrel-tree") == 0) {
        char *above = joined(holder, strlen(holder), "/..");
        directory *top = open_directory(above, &st, &why);
        if (top) {
            remove_directory(*top, ".nivrel-tree");
            close_directory(top);
        }
        free(above);
    }
    free(holder);
}

int undo_run(const char *given, bool verbose) {
    // Absolute, as the marks of its run name its backups.
    char *path = absolute_path(given);
    if (!path) {
        report_errno(given);
        return 1;
    }
    undo_totals totals;
    totals.verbose = verbose;
    char top[4096 + 1];
    int log_fd = -1;
    directory *store = open_run(path, &totals, top, sizeof top, &log_fd);
    if (!store) {
        free(path);
        return 1;
    }
    file_status st;
    char *top_slash = joined(top, strlen(top), "/");
    char *kept_slash = joined(path, strlen(path), "/old/");
    directory *old = open_subdirectory(*store, "old", &st);
    const int old_error = errno;
    refusal why;
    undo_level lv = {old, open_directory(top, &st, &why), kept_slash, top_slash};
    totals.logged.run_dir = store;
    totals.logged.path = const_cast<char *>(path);
    totals.kept_root = strlen(kept_slash);
    // A store without old/ (a crash took it as the store was being removed) keeps nothing.
    if (lv.kept && !read_logged_backups(&totals.logged)) {
        totals.failed++;
    } else if (lv.kept) {
        undo_level_of(&lv, &totals);
    } else if (old_error != ENOENT) {
        report_error(kept_slash, old_error);
        totals.failed++;
    }
    close_directory(lv.kept);
    close_directory(lv.tree);
    if (flush_file_system(*store) != 0 && can_flush_file_system())
        report_errno(path);
    report_text("Put back: %llu files; already as they were: %llu",
                static_cast<unsigned long long>(totals.put_back),
                static_cast<unsigned long long>(totals.as_it_was));
    if (totals.left || totals.failed)
        report_text("; left as they are: %llu; failed: %llu\n",
                    static_cast<unsigned long long>(totals.left),
                    static_cast<unsigned long long>(totals.failed));
    else
        report_text("\n");
    remove_store(path, &store, &log_fd);
    if (log_fd >= 0)
        close_file(log_fd);
    close_directory(store);
    free(top_slash);
    free(kept_slash);
    free(path);
    free_logged_backups(&totals.logged);
    if (const int interruption = noted_interruption())
        end_by_interruption(interruption);
    return totals.left || totals.failed ? 1 : 0;
}
