// The store of a run for one tree: RUN/old holds each converted file's old text under its
// path below the top, RUN/log what the run did, a line per file and state. RUN is made
// new, and the log is held locked while the run goes on, so that a run of the same tree
// and mode that finds a log unfinished and free knows its run was stopped.
#pragma once

#include "tree.h"

// Sets up top's store: the stopped run of this tree and mode, to carry on, or else a new
// run named run->name, made exclusively. False reported.
[[nodiscard]] bool open_store(tree_run *run, tree_top *top);

// Appends "STATE rel=REL" for the file rel (below the top) to the store's log; it reaches
// the disk with the next flush of the batch. True when written, false with errno set.
bool log_line(tree_store *store, const char *state, const char *rel);

// Flushes the log itself, where the platform flushes no whole file system. True when done,
// false reported.
[[nodiscard]] bool flush_log(const tree_store &store);

// The directory in the store's old/ that keeps the backups of the files of dir, made at
// its first need. Null reported.
directory *kept_directory(tree_store *store, walked_dir *dir);

// Ends the log of a run that went to its end, and flushes it; removes the store where it
// keeps no backup (nothing was converted).
void close_store(tree_top *top, bool ended);

// The suffix of a store's name while it is made or removed: such a store is never carried
// on or undone, and holds nothing of any file's.
constexpr char partial_store_suffix[] = ".partial";

// Whether the store's name name is a partial store's.
bool is_partial_store(const char *name);

// Removes the store name in parent, open as *run_dir with its old/ as *old_dir (or null)
// and its log as *log_fd, which keeps no backup: renamed to its partial name, and that on
// the disk, before its parts go, so that a crash leaves the store whole or a partial
// store. Closes *old_dir, and once old/ is gone *log_fd and *run_dir, setting each to
// none. True when done, false with errno set.
[[nodiscard]] bool remove_empty_store(const directory &parent, const char *name,
                                      directory **run_dir, directory **old_dir, int *log_fd);

// The name of a log's header line, and its fields.
constexpr char log_header[] = "nivrel-tree-log";

// Reads the header of the log open as fd: its mode, the top's absolute path and, for a
// file alone, its name ("" for a tree), and whether the log ends as a finished run's. False
// when fd holds no such log.
[[nodiscard]] bool read_log_header(int fd, int *mode, char *top, size_t top_room, char *file,
                                   size_t file_room, bool *ended);
