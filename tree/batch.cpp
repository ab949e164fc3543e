#include "batch.h"

#include "carry_on.h"
#include "in_place/cleanup.h"
#include "in_place/copy_report.h"
#include "in_place/marks.h"
#include "in_place/names.h"
#include "in_place/recovery.h"
#include "in_place/target.h"
#include "in_place/write_back.h"
#include "platform/files.h"
#include "platform/report.h"
#include "platform/text.h"
#include "platform/walk.h"
#include "store.h"
#include "transfer/convert.h"

#include <cstdlib>
#include <cstring>

static const char changed_reason[] =
    "Changed by another program during the conversion; left as it is";

batch *new_batch(tree_run *run) {
    batch *b = new_plain<batch>();
    b->run = run;
    b->files = new_plain<batch_file>(static_cast<size_t>(run->batch_files));
    return b;
}

void free_batch(batch *b) {
    free(b->files);
    free(b);
}

bool batch_takes(const batch &b, const walked_file &file) {
    if (b.count == 0)
        return true;
    return b.count < b.run->batch_files && file.size <= largest_in_memory &&
           b.files[0].found->size <= largest_in_memory && b.bytes + file.size <= most_batch_bytes;
}

// Opens the file through its directory's handle, locks it, opens it for writing, and
// looks at what earlier runs left on it: one of this run's store (*own_mark), or one that
// refuses it as an in-place run refuses it. True to go on, false reported.
[[nodiscard]] static bool opened(batch_file *f, bool *own_mark) {
    target_file &t = f->target;
    t.dir = f->found->in->dir;
    if (!open_target_in(f->found->name, f->found->shown, &t))
        return false;
    backup_file beside;
    if (!choose_mark_keeping(t, &beside))
        return false;
    if (beside.keeping != mark_keeping::on_files) {
        report(t.file.path, "Its file system keeps no marks of a rewrite in progress, so a crash "
                            "could not be told apart from its text; left as it is");
        return false;
    }
    file_mark m;
    *own_mark =
        get_file_mark(t.file.fd, &m) == mark_look::found && strcmp(m.kept, f->backup.kept_at) == 0;
    if (*own_mark)
        return true;
    beside.names = names_for_backup(t.file.path);
    const bool refused = refused_by_earlier_runs(t, beside);
    free_names(&beside.names);
    return !refused;
}

// Converts the file into a file in memory, or, for a large one, a temporary file, counting
// its line ends. True when done, false reported.
[[nodiscard]] static bool converted(batch_file *f, convert_mode mode) {
    const open_file &file = f->target.file;
    open_file &text = f->text;
    if (file.status.size > largest_in_memory) {
        size_t prefix_len;
        f->temp_name = new_temp_name(&prefix_len);
        text.path = f->temp_name;
        text.fd = create_removable_file(removal_slot::temp, nullptr, f->temp_name, prefix_len,
                                        f->temp_name);
        if (text.fd < 0)
            return false;
    } else {
        text.path = "(memory)";
        text.fd = create_memory_file();
        if (text.fd < 0) {
            report_errno(file.path);
            return false;
        }
    }
    if (rewind_file(file.fd) != 0) {
        report_errno(file.path);
        return false;
    }
    if (!convert_descriptors(file.fd, file.status, file.path, text.fd, text.path, mode, &f->ends))
        return false;
    if (status_of(text.fd, &text.status) == 0)
        return true;
    report_errno(text.path);
    return false;
}

bool left_alone(text_kind kind, convert_mode mode) {
    return kind == text_kind::binary || kind == text_kind::utf16 || kind == text_kind::utf32 ||
           (kind == text_kind::cr && mode == MODE_KILL_CR);
}

// What the counts say of the file: whether it is converted, and else how it ends.
[[nodiscard]] static bool to_be_converted(batch_file *f, convert_mode mode) {
    const text_kind kind = kind_of(f->ends);
    if (f->ends.bytes != static_cast<uint64_t>(f->target.file.status.size)) {
        report(f->target.file.path, changed_reason);
        f->how = outcome::refused;
    } else if (left_alone(kind, mode)) {
        if (kind == text_kind::cr)
            report(f->target.file.path, "Its line ends are all lone CRs, which -k would join "
                                        "into one line; left as it is (convert it with -r)");
        f->how = kind == text_kind::binary  ? outcome::binary
                 : kind == text_kind::utf16 ? outcome::utf16
                 : kind == text_kind::utf32 ? outcome::utf32
                                            : outcome::cr_only;
    } else if (!conversion_changes(f->ends, mode, static_cast<uint64_t>(f->text.status.size))) {
        f->how = outcome::unchanged;
    } else {
        f->mixed = kind == text_kind::mixed;
        return true;
    }
    return false;
}

// Removes the backup made for f in kept, unless a stopped run made it. False.
static bool not_made(batch_file *f, directory *kept) {
    if (f->reused)
        return false;
    remove_file(kept, f->backup.names.backup.base);
    close_file(f->backup.file.fd);
    f->backup.file.fd = -1;
    f->found->in->top->store.kept--;
    return false;
}

// Makes the file's backup in the store (or takes the one a stopped run made, which holds
// its text), gives it the file's access and marks it. True when done, false reported.
[[nodiscard]] static bool made_backup(batch_file *f, tree_store *store) {
    const open_file &file = f->target.file;
    backup_file &backup = f->backup;
    directory *kept = kept_directory(store, f->found->in);
    if (!kept)
        return false;
    if (!f->reused) {
        backup.file.fd = create_new_file(*kept, backup.names.backup.base);
        if (backup.file.fd < 0) {
            report_errno(backup.file.path);
            return false;
        }
        store->kept++;
        bool wrote;
        const copy_failure failed =
            copy_keeping_holes(file.fd, backup.file.fd, file.status.size, false, &wrote, nullptr);
        if (failed != copy_failure::none) {
            report_copy_failure(failed, file.path, backup.file.path);
            return not_made(f, kept);
        }
    }
    if (copy_access(backup.file.fd, file.fd, file.status, false) != 0) {
        report_errno(backup.file.path);
        return not_made(f, kept);
    }
    return f->kept = true;
}

// Step 1 for one file: true when its backup is kept; else its end is in f->how.
static bool prepare(batch_file *f, tree_run *run) {
    tree_store *store = &f->found->in->top->store;
    f->how = outcome::refused;
    bool own_mark = false;
    if (!opened(f, &own_mark))
        return false;
    if (store->resumed) {
        switch (carry_on(f, store, run->options.mode, own_mark)) {
        case carried::fresh:
        case carried::reuse:
            break;
        case carried::done:
            f->how = outcome::converted;
            run->tally.carried++;
            return false;
        case carried::changed:
            f->how = outcome::changed_since;
            return false;
        case carried::failed:
            f->how = outcome::failed;
            return false;
        }
    }
    f->how = outcome::failed;
    if (!converted(f, run->options.mode) || !to_be_converted(f, run->options.mode))
        return false;
    f->how = outcome::failed;
    return made_backup(f, store);
}

// Flushes what the batch wrote since its last flush: the file systems of its files and of
// their stores, once each (Windows, which flushes no whole file system: each of
// flush_each's descriptors, and each store's log). True when done, false reported.
[[nodiscard]] static bool flushed(batch *b, int (*flush_each)(const batch_file &)) {
    uint64_t done[2 * most_batch_files];
    int n = 0;
    for (int i = 0; i < b->count; i++) {
        const batch_file &f = b->files[i];
        if (!f.kept)
            continue;
        const tree_store &store = f.found->in->top->store;
        if (!can_flush_file_system()) {
            if (flush_each(f) != 0 || !flush_log(store)) {
                report_errno(f.target.file.path);
                return false;
            }
            continue;
        }
        const directory *dirs[] = {f.target.dir, store.run_dir};
        const uint64_t volumes[] = {f.target.file.status.volume, f.found->in->top->status.volume};
        for (int k = 0; k < 2; k++) {
            bool flushed_before = false;
            for (int j = 0; j < n; j++)
                flushed_before = flushed_before || done[j] == volumes[k];
            if (flushed_before)
                continue;
            if (flush_file_system(*dirs[k]) != 0) {
                report_errno(k == 0 ? f.target.file.path : store.path);
                return false;
            }
            done[n++] = volumes[k];
        }
    }
    return true;
}

static int flush_backup(const batch_file &f) {
    return flush_file(f.backup.file.fd);
}

static int flush_target(const batch_file &f) {
    return f.out < 0 ? 0 : flush_file(f.out);
}

// The backup is kept and the file was not written: its marks are cleared, the writer
// closed; the backup stays (the log says so), unmarked.
static void not_rewritten(batch_file *f) {
    if (f->is_marked)
        clear_file_mark(f->target);
    f->is_marked = f->kept = false;
    if (f->out >= 0)
        close_file(f->out);
    f->out = -1;
    log_line(&f->found->in->top->store, "not-rewritten", f->rel);
}

// Step 3 for one file: takes the writer, checks the file is as read, reserves room, marks
// it naming its backup in the store. True when done, false reported.
[[nodiscard]] static bool marked(batch_file *f) {
    target_file &t = f->target;
    file_status now, before;
    f->out = take_writer(&t, &now);
    if (f->out < 0 || !unchanged_since_read(t, now) || !reserve_room(f->out, t, f->text))
        return false;
    if (status_of(f->out, &before) != 0) {
        report_errno(t.file.path);
        return false;
    }
    if (!put_file_mark(t, f->backup))
        return false;
    f->is_marked = true;
    if (status_of(f->out, &f->marked) != 0) {
        report_errno(t.file.path);
        return false;
    }
    return unwritten_since(t, before, f->marked);
}

// Step 5 for one file: checks it unchanged since it was marked, writes the converted text
// over it, checks its length, cuts it. True when done; false reported, the file put back
// where it was written.
[[nodiscard]] static bool written(batch_file *f) {
    target_file &t = f->target;
    file_status now;
    if (status_of(f->out, &now) != 0 || file_changed(f->marked, now)) {
        report(t.file.path, changed_reason);
        not_rewritten(f);
        return false;
    }
    switch (overwrite(f->out, t, f->text)) {
    case overwrite_end::overwritten:
        return f->written = true;
    case overwrite_end::not_started:
        not_rewritten(f);
        return false;
    case overwrite_end::written_meanwhile:
        report_left(t, f->backup,
                    "Written by another program during the rewrite, so not cut to its new length");
        break;
    case overwrite_end::failed_halfway:
        if (put_back(t, f->out, true, f->backup)) {
            f->out = -1;
            not_rewritten(f);
            return false;
        }
        f->out = -1;
        break;
    }
    // Left with its marks, the backup its only whole copy.
    f->is_marked = f->kept = false;
    return false;
}

// Step 7 for one file: gives back its capabilities, closes it, clears its marks and its
// backup's, logs it converted.
static void finished(batch_file *f, tree_run *run) {
    target_file &t = f->target;
    const bool given_back = give_back_privileges(f->out, t, f->text);
    const int closed = close_written(f->out);
    f->out = -1;
    if (closed != 0) {
        report_errno(t.file.path);
        if (put_back(t, -1, true, f->backup))
            not_rewritten(f);
        return;
    }
    clear_file_mark(t);
    f->is_marked = f->kept = false;
    log_line(&f->found->in->top->store, "converted", f->rel);
    f->how = given_back ? outcome::converted : outcome::failed;
    if (run->options.verbose)
        report_text("%s\n", t.file.path);
    if (f->mixed)
        run->tally.mixed++;
}

// Sets up f for the file found: its backup's name in the store and its path below the top.
static void set_up(batch_file *f, walked_file *found, convert_mode mode) {
    f->found = found;
    const walked_dir *in = found->in;
    f->rel = joined(in->rel, strlen(in->rel), found->name);
    char *old = joined(in->top->store.path, strlen(in->top->store.path), "/old/");
    f->backup.names.backup.path = joined(old, strlen(old), f->rel);
    free(old);
    f->backup.names.backup.base = found->name;
    f->backup.file.path = f->backup.kept_at = f->backup.names.backup.path;
    f->backup.mode = mode;
}

// Gives up the file, whose backup is kept and which is not marked: the backup is removed
// (unless a stopped run made it: it holds the file's text as that run found it).
static void given_up(batch_file *f) {
    directory *kept = kept_directory(&f->found->in->top->store, f->found->in);
    if (kept)
        not_made(f, kept);
    f->kept = false;
    f->how = outcome::given_up;
}

// Closes and frees what the file's run left, and counts how it ended.
static void end_file(batch_file *f, tree_run *run) {
    if (f->out >= 0)
        close_file(f->out);
    if (f->text.fd >= 0)
        close_file(f->text.fd);
    if (f->temp_name) {
        remove_on_interruption(removal_slot::temp, nullptr, nullptr);
        remove_file(nullptr, f->temp_name);
        free(f->temp_name);
    }
    if (f->backup.file.fd >= 0)
        close_file(f->backup.file.fd);
    close_target_files(&f->target);
    const outcome how = f->how;
    if (how == outcome::unchanged || how == outcome::binary || how == outcome::utf16 ||
        how == outcome::utf32 || how == outcome::cr_only)
        log_line(&f->found->in->top->store, outcome_word(how), f->rel);
    count_outcome(run, how, *f->found);
    free(f->rel);
    free(const_cast<char *>(f->backup.names.backup.path));
    free_walked_file(f->found);
    *f = batch_file{};
}

// The protocol, over the files of a batch, its flushes shared. What a crash (a kill, or a
// power loss) at each step leaves, and what the same command does with it next:
//   1-2  backups in the store, partly filled or not yet on the disk, the log not naming
//        them; every file untouched and unmarked. The next run finds a backup its log does
//        not name: it removes it (or takes it where it holds the file's text) and goes on.
//   3-4  the backups on the disk and named in the log, some files marked (naming theirs);
//        every file untouched, so whole beside its backup: the next run goes on, taking the
//        backup it finds.
//   5-6  files marked and partly written: the next run finds them cut beside the backup
//        their marks name, puts the old text back from it and converts them again; one
//        written whole is converted beside its backup, and is done. A run of nivrel on
//        such a file refuses, naming the backup in the store, until it is whole.
//   7    files converted and on the disk, their marks not yet cleared (their clearing
//        reaches the disk with the next batch's first flush): converted beside their
//        backups, so done.
// A power loss keeps less than a kill, but each step flushes what the next relies on
// before it begins: the backups and their marks before the log names them and the files
// are marked; the marks and the log before the files are written over; the files' text
// before their marks are cleared.
void run_batch(batch *b) {
    tree_run *run = b->run;
    // 1. For each file: open, lock, look at earlier runs; convert and count; back it up in
    // the store, with its access, and mark the backup.
    bool any = false;
    for (int i = 0; i < b->count; i++) {
        batch_file *f = &b->files[i];
        set_up(f, f->found, run->options.mode);
        any = prepare(f, run) || any;
    }
    // 2. One flush of the backups, their names and marks. An interruption up to here gives
    // the whole batch up.
    bool go_on = any && flushed(b, flush_backup);
    if (noted_interruption() != 0 && go_on) {
        for (int i = 0; i < b->count; i++)
            if (b->files[i].kept)
                given_up(&b->files[i]);
        go_on = false;
    }
    // 3. For each file: the log names its backup; take the writer, check it, reserve
    // room, mark it. 4. One flush of the marks and the log.
    for (int i = 0; go_on && i < b->count; i++) {
        batch_file *f = &b->files[i];
        if (!f->kept)
            continue;
        // Only a file whose backup the log names is written over: an undo takes a backup
        // the log does not name for one that never reached the disk whole.
        tree_store *store = &f->found->in->top->store;
        if (!log_line(store, "backup", f->rel)) {
            report_errno(store->path);
            not_rewritten(f);
        } else if (!marked(f)) {
            not_rewritten(f);
        }
    }
    go_on = go_on && flushed(b, flush_target);
    // 5. For each file: check it unchanged since it was marked, write the converted text
    // over it, check its length, cut it. 6. One flush of the files' text.
    for (int i = 0; go_on && i < b->count; i++)
        if (b->files[i].kept)
            (void)written(&b->files[i]);
    go_on = go_on && flushed(b, flush_target);
    // 7. For each file: capabilities back, marks cleared, logged as converted.
    for (int i = 0; i < b->count; i++) {
        batch_file *f = &b->files[i];
        if (go_on && f->written)
            finished(f, run);
        else if (f->written)
            f->how = outcome::failed; // not on the disk: its marks stay, naming its backup
        else if (f->kept)
            not_rewritten(f);
        end_file(f, run);
    }
    b->count = 0;
    b->bytes = 0;
}
