// The protocol of a whole tree's run: files taken in batches, the flushes shared across
// each batch.
#pragma once

#include "in_place/steps.h"
#include "transfer/classify.h"
#include "tree.h"

// Files larger than this are converted into a temporary file, not into memory, and go in
// a batch of their own: memory stays within a few batches' worth however large a file is.
constexpr int64_t largest_in_memory = 1 << 20;

// A file of a batch, as the protocol takes it through its steps.
struct batch_file {
    walked_file *found = nullptr;
    char *rel = nullptr; // its path below the top
    target_file target;
    backup_file backup; // in the store: names.backup is its name there and its full path
    open_file text;     // the converted text: a file in memory, or a temporary file
    char *temp_name = nullptr;
    line_ends ends;
    int out = -1;        // the file open for writing, from step 3 on
    file_status marked;  // its status once marked, which no other program may change since
    bool kept = false;   // its backup is in the store, filled and marked
    bool reused = false; // that backup made by a stopped run, whose run this carries on
    bool is_marked = false, written = false;
    bool mixed = false;
    outcome how = outcome::failed;
};

// The most files a batch takes, and the most bytes (of the files, as the walk saw them).
constexpr int most_batch_files = 512;
constexpr int64_t most_batch_bytes = 32 << 20;

struct batch {
    tree_run *run = nullptr;
    batch_file *files = nullptr; // room for run->batch_files
    int count = 0;
    int64_t bytes = 0;
};

// A batch for run, empty; free_batch frees it.
batch *new_batch(tree_run *run);
void free_batch(batch *b);

// Whether file goes into b, not yet full (else b is to be run first).
bool batch_takes(const batch &b, const walked_file &file);

// Runs the protocol over the files of b, counts how each ended, and frees them. Where an
// interruption came before any file of b was marked, gives them all up.
void run_batch(batch *b);

// Whether a run leaves a file of kind alone under mode, unconverted: it is not text of one
// byte per character, or its line ends are all lone CRs, which -k would join into one line.
// --check says "skips it" of the same files.
bool left_alone(text_kind kind, convert_mode mode);
