// nivrel-tree: converts every file of a whole tree in place, each file's old text kept in
// a store of the run's own, binaries left alone, one undo.
#include "carry_on.h"
#include "check.h"
#include "options.h"
#include "platform/files.h"
#include "platform/interruptions.h"
#include "platform/report.h"
#include "platform/start.h"
#include "platform/streams.h"
#include "platform/text.h"
#include "platform/threads.h"
#include "platform/walk.h"
#include "store.h"
#include "summary.h"
#include "undo.h"
#include "walk.h"
#include "workers.h"

#include <cstdio>
#include <cstring>
#include <ctime>

void out_of_memory() {
    fputs("nivrel-tree: Cannot allocate memory\n", stderr);
    _Exit(1);
}

void release_walked_dir(walked_dir *dir) {
    if (--dir->users > 0)
        return;
    if (dir->parent)
        release_walked_dir(dir->parent);
    if (!dir->borrowed)
        close_directory(dir->dir);
    close_directory(dir->kept);
    free(dir->rel);
    free(dir->shown);
    free(dir);
}

void free_walked_file(walked_file *file) {
    release_walked_dir(file->in);
    free(file->name);
    free(file->shown);
    free(file);
}

// The run's name: the time in UTC and a random part, "20270104T193000Z-" and digits.
static void name_run(tree_run *run) {
    const time_t now = time(nullptr);
    char prefix[32];
    strftime(prefix, sizeof prefix, "%Y%m%dT%H%M%SZ-", gmtime(&now));
    const size_t len = strlen(prefix);
    memcpy(run->name, prefix, len);
    memset(run->name + len, '0', private_name_digits);
    run->name[len + private_name_digits] = '\0';
    pick_private_name(nullptr, run->name, len);
}

// How many files a batch takes: at most most_batch_files, fewer where the descriptors the
// process may have open would not do for every thread's batch (four for each file).
static int batch_files_for(int jobs) {
    const int room = (raise_open_file_limit() - 64) / (4 * jobs);
    return room < 1 ? 1 : room < most_batch_files ? room : most_batch_files;
}

// Frees what run holds, its trees and their stores closed.
static void free_run(tree_run *run) {
    for (int i = 0; i < run->top_count; i++) {
        tree_top &top = run->tops[i];
        close_directory(top.dir);
        free(top.absolute);
        free(top.store.path);
    }
    free(run->tops);
    free(run->seen.keys);
    free(run);
}

// Converts the trees of run. Returns the exit status.
static int convert_trees(tree_run *run) {
    for (int i = 0; i < run->top_count; i++) {
        tree_top *top = &run->tops[i];
        if (!open_store(run, top) || (top->store.resumed && !read_logged_backups(&top->store)))
            return 1;
    }
    const int jobs = run->options.jobs > 0 ? run->options.jobs : usable_cpus();
    run->batch_files = batch_files_for(jobs);
    run->progress = standard_error_is_terminal();
    run->started = monotonic_time();
    convert_tree(run, jobs);
    const int interruption = noted_interruption();
    for (int i = 0; i < run->top_count; i++)
        close_store(&run->tops[i], interruption == 0);
    const int status = print_summary(*run);
    if (interruption != 0)
        end_by_interruption(interruption);
    return status;
}

int program_main(int argc, char *argv[]) {
    ignore_file_size_limit();
    open_standard_descriptors();
    setvbuf(stderr, nullptr, _IONBF, 0);
    tree_run *run = new_plain<tree_run>();
    int status = 1;
    if (!read_options(argc, argv, &run->options)) {
        print_tree_usage();
    } else if (note_interruptions(), run->options.undo) {
        status = undo_run(run->options.undo, run->options.verbose);
    } else if (!open_tops(run)) {
        status = 1;
    } else if (run->options.check) {
        status = check_trees(run);
    } else {
        name_run(run);
        leave_writeback_to_flushes();
        status = convert_trees(run);
    }
    free_run(run);
    return status;
}
