// What the parts of nivrel-tree pass to each other: the words it was given, the trees and
// their stores, the directories and files the walk finds, and what became of each file.
#pragma once

#include "kernels/modes.h"
#include "platform/directory.h"
#include "platform/status.h"
#include "platform/threads.h"

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <new>

// What the words ask for.
struct tree_options {
    convert_mode mode = MODE_COPY;
    bool mode_given = false;
    bool verbose = false;
    int jobs = 0; // 0: as many as the CPUs the process may use
    const char *backups = nullptr;
    bool follow_links = false, cross_devices = false;
    bool check = false;
    const char *undo = nullptr;
    char **paths = nullptr;
    int path_count = 0;
};

// A store of one run for one tree: RUN (in .nivrel-tree at the tree's top, or in the
// directory --backups names), with the old text of each converted file under old/ and the
// log of what the run did.
struct tree_store {
    directory *run_dir = nullptr;  // RUN
    directory *old_dir = nullptr;  // RUN/old
    char *path = nullptr;          // RUN, absolute, as the summary and the marks name it
    int log_fd = -1;               // open, locked while the run goes on
    semaphore *lock = nullptr;     // taken to append to the log and to make directories in old/
    bool resumed = false;          // carrying on a run that was stopped
    std::atomic<uint64_t> kept{0}; // backups made in it by this run
    directory *parent = nullptr;   // where RUN is: .nivrel-tree, or --backups
    bool parent_made = false;      // .nivrel-tree, made by this run
    // Carrying on: the backups the stopped run's log names, as a set of paths below the top.
    char **logged = nullptr;
    size_t logged_room = 0, logged_count = 0;
};

// One PATH given: a tree, or a file alone (whose directory is then the top).
struct tree_top {
    const char *given = nullptr; // as given
    char *absolute = nullptr;    // its directory, absolute
    directory *dir = nullptr;    // the top directory (a file alone: its directory)
    file_status status;          // of the top directory
    const char *file = nullptr;  // a file alone: its name there; null for a tree
    tree_store store;
    bool store_made = false;
};

// A directory the walk is in: kept open until the last file found in it is done with.
struct walked_dir {
    directory *dir = nullptr;
    char *rel = nullptr;   // its path below the top: "" at the top, else ending in "/"
    char *shown = nullptr; // as the user knows it: the path given, then rel
    walked_dir *parent = nullptr;
    tree_top *top = nullptr;
    std::atomic<int> users{1}; // the walk, and each file found in it not yet done with
    directory *kept = nullptr; // its directory in the store's old/, made at its first backup
    bool borrowed = false;     // dir is the top's, not closed with this
};

// A regular file the walk found.
struct walked_file {
    walked_dir *in = nullptr;
    char *name = nullptr;
    char *shown = nullptr; // as the user knows it
    int64_t size = 0;      // as the walk saw it, for the progress line
};

// What became of a file.
enum class outcome {
    converted,
    unchanged,
    binary,        // skipped: a NUL byte
    utf16,         // skipped: a UTF-16 byte-order mark
    utf32,         // skipped: a UTF-32 byte-order mark
    cr_only,       // skipped under -k: every line end a lone CR (-r fits)
    link,          // skipped: a symbolic link, not followed
    other_kind,    // skipped: not a regular file
    other_device,  // skipped: a directory on another file system, not entered
    seen,          // skipped: the same file met again (a hard link, a link to it)
    refused,       // left as it is, said why: locked, an earlier run's, changed meanwhile
    changed_since, // carrying on: changed since the stopped run converted it; left as it is
    given_up,      // not begun: an interruption came
    failed,
    count
};

// The tallies of a run, each thread adding its own.
struct tree_tally {
    std::atomic<uint64_t> files[static_cast<int>(outcome::count)] = {};
    std::atomic<uint64_t> mixed{0};      // converted files that mix kinds of line ends
    std::atomic<uint64_t> carried{0};    // converted files a stopped run had converted
    std::atomic<uint64_t> bytes_done{0}; // of the files done with, as the walk saw them
    std::atomic<uint64_t> files_done{0};
    std::atomic<uint64_t> files_found{0}; // by the walk so far
    std::atomic<uint64_t> bytes_found{0};
    std::atomic<bool> walk_over{false};
};

// The files met that may be met again (with more than one name, or through a link), by
// volume and index: a set kept by the walk alone, so that none is converted twice.
struct seen_files {
    uint64_t *keys = nullptr; // pairs of volume and index; volume 0 and index 0 is empty
    size_t room = 0, used = 0;
};

// Everything a run shares between its threads.
struct tree_run {
    tree_options options;
    tree_top *tops = nullptr;
    int top_count = 0;
    char name[64] = {}; // RUN: the time and a random part
    tree_tally tally;
    int batch_files = 32;  // the most files a batch takes
    bool progress = false; // a progress line on standard error
    int64_t started = 0;   // nanoseconds, for the rate
    seen_files seen;
};

// Ends the process with status 1 and one line: memory is short.
[[noreturn]] void out_of_memory();

// n new Ts, each as its definition makes it, in storage of malloc's (free gives it back for
// those that need no more). Ends the process with a line when memory is short: the run
// has made nothing yet that it needs, or what it made is given up as after a kill.
template <class T> T *new_plain(size_t n = 1) {
    void *room = calloc(n, sizeof(T));
    if (!room)
        out_of_memory();
    T *t = static_cast<T *>(room);
    for (size_t i = 0; i < n; i++)
        new (t + i) T;
    return t;
}

// The word for how in the log, and in the summary: "converted", "unchanged", "binary", ...
const char *outcome_word(outcome how);

// Adds one file done with to the tallies, as it ended.
void count_outcome(tree_run *run, outcome how, const walked_file &file);

// Releases one use of dir: the last closes it, and its parent's use by it.
void release_walked_dir(walked_dir *dir);

// Frees a file the walk found, releasing its directory.
void free_walked_file(walked_file *file);
