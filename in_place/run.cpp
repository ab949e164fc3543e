// The in-place run as its sequence of steps: open and lock the file, and open it for
// writing too, convert it into a temporary file, write the backup, then put the backup in
// place and write the file back (or restore it) with every interruption, and every
// report, held.
#include "in_place.h"

#include "backup.h"
#include "cleanup.h"
#include "platform/files.h"
#include "platform/interruptions.h"
#include "platform/report.h"
#include "platform/text.h"
#include "steps.h"
#include "target.h"
#include "transfer/convert.h"
#include "write_back.h"

#include <cstdlib>
#include <cstring>

// Creates the temporary file under the name picked for it and registers it for removal.
// True when done, false reported.
[[nodiscard]] static bool create_temp(open_file *temp, char *name, size_t prefix_len) {
    temp->fd = create_removable_file(removal_slot::temp, nullptr, name, prefix_len, name);
    temp->path = name;
    return temp->fd >= 0;
}

// Hold, rename, rewrite, release: from the moment the old backup is replaced until the
// file is rewritten, or restored, and flushed, no interruption can end the run, and what
// it reports meanwhile waits too, so that nothing there can block: everything that may
// wait (a lease, standard error) comes before or after. A failure leaves the temporary
// file behind.
[[nodiscard]] static bool replace_backup_and_write_back(target_file *target, backup_file *backup,
                                                        const open_file &temp) {
    hold_interruptions();
    hold_reports();
    const bool done = put_backup_in_place(*target, backup) && write_back(target, temp, *backup);
    remove_on_interruption(removal_slot::temp, nullptr, nullptr);
    if (done)
        remove_file(nullptr, temp.path);
    release_interruptions();
    release_reports();
    return done;
}

// True when the backup name is one the file's directory can take, looked at before any
// work is done; else reported on it.
[[nodiscard]] static bool backup_name_fits(const target_file &target, const backup_file &backup) {
    if (check_name_length(*target.dir, backup.base) == 0)
        return true;
    report_errno(backup.path);
    return false;
}

// What an interruption does before it ends the run: removes what the run made and has
// not yet put to use, and prints the lines it held.
static void clean_up() {
    remove_registered_files();
    print_held_reports();
}

// The run once the names are chosen. Returns the exit status.
static int convert_in_place(const char *path, convert_mode mode, char *temp_name, size_t prefix_len,
                            const char *backup_path) {
    report_conversion(path, temp_name, mode);
    target_file target;
    if (!open_target(path, &target)) {
        close_target(target);
        return 1;
    }
    backup_file backup;
    backup.path = backup_path;
    backup.base = last_component(backup_path);
    backup.mode = mode;
    backup.record_path = joined(backup_path, strlen(backup_path), record_suffix);
    backup.record_base = last_component(backup.record_path);
    int status = 1;
    open_file temp;
    if (backup_name_fits(target, backup) && no_unfinished_rewrite(&target, backup) &&
        create_temp(&temp, temp_name, prefix_len)) {
        if (convert_descriptors(target.file.fd, target.file.status, path, temp.fd, temp.path,
                                mode) &&
            make_backup(target, &backup)) {
            status = replace_backup_and_write_back(&target, &backup, temp) ? 0 : 1;
            close_file(backup.file.fd);
        }
        // A failure leaves the temporary file behind, holding what was converted.
        remove_on_interruption(removal_slot::temp, nullptr, nullptr);
        close_file(temp.fd);
    }
    close_target(target);
    free(backup.record_path);
    return status;
}

// The full name of a new temporary file, "nivrel." and a number (pick_private_name) in
// the directory for temporary files, with room for another number, in new storage; the
// length of all before the number in *prefix_len.
static char *new_temp_name(size_t *prefix_len) {
    char *dir = temp_dir();
    const size_t dir_len = strlen(dir);
    const bool ends_in_separator = dir_len > 0 && is_separator(dir[dir_len - 1]);
    char *dir_and_separator = joined(dir, dir_len, ends_in_separator ? "" : directory_separator);
    free(dir);
    char *prefix = joined(dir_and_separator, strlen(dir_and_separator), "nivrel.");
    free(dir_and_separator);
    *prefix_len = strlen(prefix);
    // Room for the number: as many digits as it can have.
    char digits[private_name_digits + 1];
    memset(digits, '0', private_name_digits);
    digits[private_name_digits] = '\0';
    char *name = joined(prefix, *prefix_len, digits);
    free(prefix);
    pick_private_name(nullptr, name, *prefix_len);
    return name;
}

int run_in_place(const char *path, convert_mode mode) {
    size_t prefix_len;
    char *temp_name = new_temp_name(&prefix_len);
    char *backup = backup_name(path);
    clean_up_on_interruption(clean_up);
    const int status = convert_in_place(path, mode, temp_name, prefix_len, backup);
    free(backup);
    free(temp_name);
    return status;
}
