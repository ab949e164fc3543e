/*
 * Reads files through the converter without writing any of them, and prints what each holds and
 * what a given mode would change. check_trees sets up one check_totals and hands it to the walk,
 * which passes it to check_file as context. There read_through gathers the line-end counts and
 * converted length, from which the kind and the changed bytes are worked out. The totals are
 * printed after the walk, even when an interruption was noted, and only then does the interruption
 * end the run.
 */
#include "check.h"

#include "batch.h"
#include "platform/files.h"
#include "platform/report.h"
#include "platform/walk.h"
#include "transfer/gather.h"
#include "walk.h"

#include <cstdio>
#include <cstdlib>

// The kinds of text, in the order the totals give them.
static const text_kind kinds[] = {text_kind::crlf,  text_kind::lf,   text_kind::cr,
                                  text_kind::mixed, text_kind::none, text_kind::binary,
                                  text_kind::utf16, text_kind::utf32};
constexpr int kind_count = sizeof kinds / sizeof kinds[0];

// What the check counts as it goes.
struct check_totals {
    // Indexed in step with kinds: files[i] counts the files of kinds[i].
    uint64_t files[kind_count] = {};
    uint64_t changed_files = 0, changed_bytes = 0, failed = 0;
    byte *buf = nullptr, *scratch = nullptr;
};

// kind must be in kinds, as the loop has no other stop: a text_kind that kind_of can return has to
// be listed there too.
static int index_of(text_kind kind) {
    int i = 0;
    while (kinds[i] != kind)
        i++;
    return i;
}

// How many bytes converting under mode changes, of a text with counts ends that converts
// to converted bytes: the bytes the modes that replace replace, else those added or dropped.
static uint64_t bytes_changed(const line_ends &ends, convert_mode mode, uint64_t converted) {
    // One byte is replaced per CR, paired or alone, so the length stays the same and cannot tell:
    // 3 CRLFs and 2 lone CRs give 5.
    if (mode == MODE_CR_TO_LF)
        return ends.crlf + ends.lone_cr;
    if (mode == MODE_LF_TO_CR)
        return ends.crlf + ends.lone_lf;
    // The counts are unsigned, so the smaller is taken from the larger: 100 bytes converted to 95,
    // or to 105, both give 5.
    return converted > ends.bytes ? converted - ends.bytes : ends.bytes - converted;
}

// Reads the file open as fd through, converting under mode, counting its line ends into
// *ends and the converted bytes into *converted. False with errno set.
static bool read_through(int fd, convert_mode mode, check_totals *t, line_ends *ends,
                         uint64_t *converted) {
    // One state serves the whole file, carried from each buffer to the next; a new one per buffer
    // would lose what the last buffer left pending.
    convert_state state;
    for (;;) {
        size_t len = 0;
        int err = 0;
        const gather_end end =
            gather_converted(fd, mode, &state, t->scratch, t->buf, gather_size, &len, &err, ends);
        *converted += len;
        if (end == gather_end::read_error) {
            errno = err;
            return false;
        }
        if (end == gather_end::end)
            return true;
    }
}

// Checks one file the walk found, and tells what it is.
static void check_file(tree_run *run, walked_file *file, void *context) {
    check_totals *t = static_cast<check_totals *>(context);
    file_status st;
    refusal why = refusal::none;
    const int fd = open_in(*file->in->dir, file->name, open_for::reading, &st, &why);
    line_ends ends;
    uint64_t converted = 0;
    const convert_mode mode = run->options.mode;
    // why is passed on only when the open failed; after a failed read, errno holds the reason.
    if (fd < 0 || !read_through(fd, mode, t, &ends, &converted)) {
        report_failure(file->shown, fd < 0 ? why : refusal::none);
        t->failed++;
    } else {
        const text_kind kind = kind_of(ends);
        t->files[index_of(kind)]++;
        const bool text = !left_alone(kind, mode);
        char what[96] = "";
        if (run->options.mode_given) {
            // Stays 0 for a file left alone, which keeps it out of the changed totals.
            const uint64_t changed = text && conversion_changes(ends, mode, converted)
                                         ? bytes_changed(ends, mode, converted)
                                         : 0;
            snprintf(what, sizeof what, "; -%c %s", mode_descriptions[mode].letter,
                     !text     ? "skips it"
                     : changed ? "changes it"
                               : "leaves it as it is");
            if (changed) {
                t->changed_files++;
                t->changed_bytes += changed;
                snprintf(what, sizeof what, "; -%c changes %llu bytes",
                         mode_descriptions[mode].letter, static_cast<unsigned long long>(changed));
            }
        }
        printf("%s: %s%s\n", file->shown, kind_text(kind), what);
    }
    // Closed only after the report, so that closing cannot overwrite the errno being reported.
    if (fd >= 0)
        close_file(fd);
    // Must come last: it may also release the directory the file was opened in.
    free_walked_file(file);
}

static bool interrupted() {
    return noted_interruption() != 0;
}

int check_trees(tree_run *run) {
    check_totals t;
    t.buf = new_transfer_buffer(gather_room);
    t.scratch = new_transfer_buffer(read_size);
    if (!t.buf || !t.scratch)
        out_of_memory();
    walk_tops(run, check_file, &t, interrupted);
    uint64_t files = 0;
    // Kinds with no files are omitted, and files that failed are not in the sum.
    printf("In all:");
    for (int i = 0; i < kind_count; i++) {
        files += t.files[i];
        if (t.files[i])
            printf(" %s %llu,", kind_text(kinds[i]), static_cast<unsigned long long>(t.files[i]));
    }
    printf(" %llu files\n", static_cast<unsigned long long>(files));
    if (run->options.mode_given)
        printf("-%c would change %llu files, %llu bytes\n",
               mode_descriptions[run->options.mode].letter,
               static_cast<unsigned long long>(t.changed_files),
               static_cast<unsigned long long>(t.changed_bytes));
    fflush(stdout);
    if (const int interruption = noted_interruption())
        end_by_interruption(interruption);
    return t.failed ? 1 : 0;
}
