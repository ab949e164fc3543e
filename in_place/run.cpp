// The in-place run: the protocol that keeps the old text safe, step by step.
#include "in_place.h"

#include "backup.h"
#include "claim.h"
#include "cleanup.h"
#include "marks.h"
#include "names.h"
#include "platform/files.h"
#include "platform/interruptions.h"
#include "platform/report.h"
#include "platform/text.h"
#include "recovery.h"
#include "target.h"
#include "transfer/convert.h"
#include "write_back.h"

#include <cstdlib>
#include <cstring>
#include <initializer_list>

// What one run has open and made.
struct in_place_run {
    const char *path;
    target_file target;
    backup_file backup;
    open_file temp;
    char *temp_name;
    size_t temp_prefix_len;
};

// Creates the temporary file, registered for removal, and converts the file into it
// under the backup's mode; takes its status then, whose size is the converted text's.
// True when done, false reported.
[[nodiscard]] static bool convert_into_temp(in_place_run *run) {
    open_file &temp = run->temp;
    temp.path = run->temp_name;
    temp.fd = create_removable_file(removal_slot::temp, nullptr, run->temp_name,
                                    run->temp_prefix_len, run->temp_name);
    const open_file &file = run->target.file;
    if (temp.fd < 0 ||
        !convert_descriptors(file.fd, file.status, file.path, temp.fd, temp.path, run->backup.mode))
        return false;
    if (status_of(temp.fd, &temp.status) == 0)
        return true;
    report_errno(temp.path);
    return false;
}

// Flushes fd, open on the file shown as path. True when done, false reported.
[[nodiscard]] static bool flushed(int fd, const char *path) {
    if (fd < 0 || flush_file(fd) == 0)
        return true;
    report_errno(path);
    return false;
}

// Flushes the directory, where it can be, so that the backup and its record are there
// after a crash. True when done, false reported.
[[nodiscard]] static bool flushed_names(const target_file &target, const backup_file &backup) {
    if (!can_flush_directory() || flush_directory(*target.dir) == 0)
        return true;
    report_errno(backup.names.backup.path);
    return false;
}

// Where marks are kept in records, flushes the record under its private name, and then the
// directory, so that the new backup is on the disk under its private name before the
// record is put in place: were both renames kept by a crash without the new backup's own
// name, the record would say the backup was put in place where the old backup still is.
// True when done, false reported.
[[nodiscard]] static bool flushed_record(const target_file &target, const backup_file &backup) {
    if (backup.keeping != mark_keeping::in_records)
        return true;
    return flushed(backup.record_fd, backup.names.record.path) && flushed_names(target, backup);
}

// Marks the file, open as out, as rewritten from the backup, and checks that no other
// program wrote it meanwhile (marking moves its change time, so its data is compared).
// True when done, false reported.
[[nodiscard]] static bool marked_unwritten(int out, const target_file &target,
                                           const backup_file &backup) {
    file_status before, now;
    if (status_of(out, &before) != 0) {
        report_errno(target.file.path);
        return false;
    }
    if (!put_file_mark(target, backup))
        return false;
    if (status_of(out, &now) != 0) {
        report_errno(target.file.path);
        return false;
    }
    return unwritten_since(target, before, now);
}

// Clears the file's mark and flushes that, then the backup's: a file's own mark that
// outlived a power loss would make a run through a name in another directory, which
// cannot look at the backup, refuse the whole file; and one that outlived the backup's
// own mark, a run on another file with that backup name could have replaced the backup
// it names. The backup's clearing is flushed too, so that a later edit of the file is
// never taken for a cut rewrite.
static void clear_marks(const target_file &target, const backup_file &backup) {
    clear_file_mark(target);
    (void)flush_file(target.file.fd);
    clear_backup_mark(target, backup.names, backup.keeping, backup.file.fd);
    if (backup.keeping == mark_keeping::on_files)
        (void)flush_file(backup.file.fd);
    else if (can_flush_directory())
        (void)flush_directory(*target.dir);
}

// The backup is in place and the file was not written: its marks are cleared, out (if
// open) closed. False.
static bool not_rewritten(int out, const target_file &target, const backup_file &backup) {
    if (out >= 0)
        close_file(out);
    clear_marks(target, backup);
    return false;
}

// The file could not be opened for writing: it is untouched, and a restore, tried as
// after any failed rewrite, fails the same way. False.
static bool writer_refused(const target_file &target, const backup_file &backup) {
    (void)put_back(target, -1, false, backup);
    return not_rewritten(-1, target, backup);
}

// The overwrite ended as end, not overwritten: part of the file written, it is put back
// from the backup, and its marks cleared once it is whole; written by another program
// too, it is left so, the backup keeping its mark as the only whole copy. False.
static bool overwrite_failed(overwrite_end end, int out, const target_file &target,
                             const backup_file &backup) {
    if (end == overwrite_end::not_started)
        return not_rewritten(out, target, backup);
    if (end == overwrite_end::written_meanwhile) {
        report_left(target, backup,
                    "Written by another program during the rewrite, so not cut to its new length");
        close_file(out);
        return false;
    }
    if (put_back(target, out, true, backup))
        clear_marks(target, backup);
    return false;
}

// Lets interruptions through again, and the lines held meanwhile. Returns done.
static bool released(bool done) {
    release_interruptions();
    release_reports();
    return done;
}

// The protocol. What a crash (a kill, or a power loss) at each step can leave on disk,
// and what the next run on the file, under any of its names, does with it, as recovery's
// table (recovery.cpp) decides:
//   2-4  the claim and the new backup, marked, partly filled; the file untouched. The
//        claim's lock is free, so the next run knows its run is gone and the new backup
//        never in place, removes them and goes on.
//   5-6  the backup in place and marked; the file untouched, marked or not, so whole
//        beside it: the next run goes on, and its own backup replaces this one.
//   7    the file marked and partly rewritten: the next run refuses, naming the backup,
//        until the old text is put back; then it finds the file whole, and goes on.
//   8-9  the file rewritten, marks not yet cleared: whole beside its backup converted, so
//        the next run goes on.
// A power loss keeps less than a kill, but each step flushes what the next relies on
// before it begins: the new backup and its mark before they are put in place, the names
// and the file's mark before its text is written over, its text before the marks are
// cleared.
static bool convert_in_place(in_place_run *run) {
    target_file &target = run->target;
    backup_file &backup = run->backup;
    report_conversion(run->path, run->temp_name, backup.mode);
    // 1. Open the file's directory, the file through it, lock it, open it for writing.
    if (!open_target(run->path, &target) || !choose_mark_keeping(target, &backup))
        return false;
    // 2. Claim the backup name, judge what earlier runs left, make and mark the new backup.
    if (!claim_and_recover(target, &backup))
        return false;
    // 3. Convert into the temporary file. 4. Fill the new backup; flush it and its record.
    if (!convert_into_temp(run) || !fill_backup(target, backup) ||
        !flushed(backup.file.fd, backup.names.backup.path) || !flushed_record(target, backup)) {
        hold_interruptions();
        give_up_claim(target, &backup);
        release_interruptions();
        return false;
    }
    // Until the file is rewritten or restored, no interruption can end the run, and what
    // it reports waits too, so that nothing there can block.
    hold_interruptions();
    hold_reports();
    // 5. Put the new backup in place, over whatever was there; flush the directory; then
    // the record, where there is one, and flush the directory again.
    if (!put_backup_in_place(target, &backup))
        return released(false);
    if (!flushed_names(target, backup) || !put_record_in_place(target, &backup) ||
        (backup.keeping == mark_keeping::in_records && !flushed_names(target, backup)))
        return released(not_rewritten(-1, target, backup));
    // 6. Take the writer, the file as read; reserve room; mark the file and flush it. Only
    // a file whose backup is on the disk is marked, so that no mark outlives a crash
    // without the backup it names.
    report_conversion(run->temp.path, target.file.path, MODE_COPY);
    file_status now;
    const int out = take_writer(&target, &now);
    if (out < 0)
        return released(writer_refused(target, backup));
    if (!unchanged_since_read(target, now) || !reserve_room(out, target, run->temp) ||
        !marked_unwritten(out, target, backup) || !flushed(out, target.file.path))
        return released(not_rewritten(out, target, backup));
    // 7. Write the converted text over it, check its length, cut it, flush it.
    overwrite_end end = overwrite(out, target, run->temp);
    if (end == overwrite_end::overwritten && flush_data(out) != 0) {
        report_errno(target.file.path);
        end = overwrite_end::failed_halfway;
    }
    if (end != overwrite_end::overwritten)
        return released(overwrite_failed(end, out, target, backup));
    // 8. Give back its capabilities, to the converted text alone; close it (a late write
    // error puts the old text back).
    const bool given_back = give_back_privileges(out, target, run->temp);
    if (close_written(out) != 0) {
        report_errno(target.file.path);
        return released(overwrite_failed(overwrite_end::failed_halfway, -1, target, backup));
    }
    // 9. Clear the marks, flush that. 10. Remove the temporary file; let interruptions in.
    clear_marks(target, backup);
    remove_on_interruption(removal_slot::temp, nullptr, nullptr);
    remove_file(nullptr, run->temp.path);
    return released(given_back);
}

// What an interruption does before it ends the run: removes what the run made and has
// not yet put to use, and prints the lines it held.
static void clean_up() {
    remove_registered_files();
    print_held_reports();
}

// Closes what the run left open.
static void close_run(in_place_run *run) {
    for (int fd : {run->temp.fd, run->backup.file.fd, run->backup.record_fd})
        if (fd >= 0)
            close_file(fd);
    remove_on_interruption(removal_slot::temp, nullptr, nullptr);
    close_target(run->target);
}

int run_in_place(const char *path, convert_mode mode) {
    in_place_run run;
    run.path = path;
    run.backup.names = names_for_backup(path);
    run.backup.mode = mode;
    run.temp_name = new_temp_name(&run.temp_prefix_len);
    clean_up_on_interruption(clean_up);
    const int status = convert_in_place(&run) ? 0 : 1;
    close_run(&run);
    free_names(&run.backup.names);
    free(run.temp_name);
    return status;
}
