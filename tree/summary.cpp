/*
 * Keeps the run's tally and tells the user about it, while the run goes on and at its end.
 * count_outcome adds each finished file to the tally, show_progress redraws one line from those
 * counters, and print_summary wipes that line, prints the totals and gives the exit status. An
 * outcome's number is the index into both the word table and tally.files, so the order of the enum
 * matters here.
 */
#include "summary.h"

#include "platform/report.h"
#include "platform/threads.h"
#include "platform/walk.h"

#include <cstdio>

const char *outcome_word(outcome how) {
    // In the order of the enum outcome. The assertion below catches a missing or extra word, but
    // not two that are swapped.
    static const char *const words[] = {
        "converted", "unchanged",    "binary", "utf-16",  "utf-32",        "cr-only",  "link",
        "not-file",  "other-device", "seen",   "refused", "changed-since", "given-up", "failed",
    };
    static_assert(sizeof words / sizeof words[0] == static_cast<size_t>(outcome::count));
    return words[static_cast<int>(how)];
}

// The size is added whatever the outcome, so files that are skipped also bring bytes_done closer
// to bytes_found.
void count_outcome(tree_run *run, outcome how, const walked_file &file) {
    run->tally.files[static_cast<int>(how)]++;
    run->tally.files_done++;
    run->tally.bytes_done += static_cast<uint64_t>(file.size);
}

void show_progress(tree_run *run) {
    if (!run->progress)
        return;
    const tree_tally &t = run->tally;
    const double mib = 1024.0 * 1024.0;
    // The clock counts nanoseconds.
    const double seconds = static_cast<double>(monotonic_time() - run->started) / 1e9;
    const double done = static_cast<double>(t.bytes_done),
                 found = static_cast<double>(t.bytes_found);
    const double rate = seconds > 0 ? done / seconds : 0;
    const bool all_found = t.walk_over;
    char left[32] = "";
    // Time left is given only once the walk is over, as bytes_found may still grow before that.
    // With 100 of 1050 MiB done in 10 seconds, the rate is 10 MiB/s and 95 seconds remain, shown
    // as "1:35 left".
    if (all_found && rate > 0) {
        const long secs = static_cast<long>((found - done) / rate);
        snprintf(left, sizeof left, ", %ld:%02ld left", secs / 60, secs % 60);
    }
    // The escape erases to the end of the line and the final carriage return puts the cursor back
    // at its start, so the next draw overwrites this one. A "+" marks totals that the walk may
    // still raise.
    report_text("\033[K%llu of %llu%s files, %.1f of %.1f%s MiB, %.1f MiB/s%s\r",
                static_cast<unsigned long long>(t.files_done.load()),
                static_cast<unsigned long long>(t.files_found.load()), all_found ? "" : "+",
                done / mib, found / mib, all_found ? "" : "+", rate / mib, left);
}

void clear_progress(const tree_run &run) {
    // The last draw left the cursor at the start of the line, so this erases all of it.
    if (run.progress)
        report_text("\033[K");
}

// The count of files that ended as how.
static unsigned long long count_of(const tree_run &run, outcome how) {
    return run.tally.files[static_cast<int>(how)].load();
}

// Prints the files passed over, skipped and why, on one line, those there are.
static void print_skipped(const tree_run &run) {
    // Refused, changed-since and failed files are not listed here: print_summary gives them lines
    // of their own.
    static const struct {
        outcome how;
        const char *text;
    } reasons[] = {
        {outcome::binary, "binary (a NUL byte)"},
        {outcome::utf16, "UTF-16"},
        {outcome::utf32, "UTF-32"},
        {outcome::cr_only, "with lone CRs only (convert them with -r)"},
        {outcome::link, "symbolic links, not followed"},
        {outcome::other_kind, "not regular files"},
        {outcome::other_device, "directories on other file systems, not entered"},
        {outcome::seen, "met again (hard links)"},
        {outcome::given_up, "not begun, the run being interrupted"},
    };
    char line[1024] = "";
    size_t len = 0;
    // len is 0 until something is written, which keeps the comma off the first item: "3 binary (a
    // NUL byte), 2 UTF-16". Even with 20-digit counts the nine items fit in line, so the room left
    // does not wrap below zero.
    for (const auto &r : reasons)
        if (const unsigned long long n = count_of(run, r.how))
            len += snprintf(line + len, sizeof line - len, "%s%llu %s", len ? ", " : "", n, r.text);
    if (len)
        report_text("Skipped: %s\n", line);
}

int print_summary(const tree_run &run) {
    clear_progress(run);
    const unsigned long long mixed = run.tally.mixed, carried = run.tally.carried;
    report_text("Converted: %llu files", count_of(run, outcome::converted));
    if (mixed)
        report_text(" (%llu of mixed line ends, converted as the mode says)", mixed);
    report_text("; unchanged: %llu\n", count_of(run, outcome::unchanged));
    print_skipped(run);
    const unsigned long long refused = count_of(run, outcome::refused),
                             changed = count_of(run, outcome::changed_since),
                             failed = count_of(run, outcome::failed);
    if (refused)
        report_text("Left as they are, as said above: %llu files\n", refused);
    if (changed)
        report_text("Changed since the stopped run converted them, left as they are: %llu files\n",
                    changed);
    if (failed)
        report_text("Failed: %llu\n", failed);
    for (int i = 0; i < run.top_count; i++) {
        const tree_top &top = run.tops[i];
        if (!top.store_made)
            continue;
        if (top.store.resumed)
            report_text("Carried on the stopped run %s (%llu files it had converted)\n",
                        top.store.path, carried);
        // An ended run that kept nothing and carried nothing on has its store removed by
        // close_store, so there is no path to offer for an undo.
        if (top.store.kept > 0 || top.store.resumed)
            report_text("Old text kept in %s; to undo: nivrel-tree --undo %s\n", top.store.path,
                        top.store.path);
    }
    // Skipped files, and those not begun because of an interruption, do not raise the status by
    // themselves.
    return refused || changed || failed ? 1 : 0;
}
