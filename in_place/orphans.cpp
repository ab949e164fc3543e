#include "orphans.h"

#include "backup_look.h"
#include "mark_text.h"
#include "platform/files.h"
#include "platform/text.h"

#include <cstdlib>
#include <cstring>

// What a new backup in the file's directory is to the run.
enum class new_backup { other, orphan, lost_backup };

// Whether name in the file's directory is a new backup of this file that a run left: a
// regular file that the runner or the file's owner owns, marked as this file's; and
// whether it is lost_backup, the backup the file's own mark named.
static new_backup new_backup_of(const target_file &target, const char *name,
                                const char *lost_backup) {
    int fd;
    file_status st;
    if (open_entry(*target.dir, name, &fd, &st) != entry_open::opened)
        return new_backup::other;
    char text[mark_room];
    backup_mark m;
    const bool orphan = trusted_owner(target, st) && read_mark(fd, text) == mark_read::found &&
                        read_backup_mark(text, false, &m) &&
                        identity_names(m.file, target.file.status, target.lasting);
    const bool lost = orphan && is_identity(lost_backup, fd, st);
    close_file(fd);
    return !orphan ? new_backup::other : lost ? new_backup::lost_backup : new_backup::orphan;
}

// True when no new backup in the file's directory is lost_backup; else false, reported:
// the rename of an unfinished rewrite's backup was lost, and that is its old text.
[[nodiscard]] static bool lost_backup_absent(const target_file &target, const char *lost_backup) {
    directory_listing *listing = list_directory(*target.dir);
    if (!listing)
        return true;
    bool absent = true;
    while (const char *name = absent ? next_entry(listing) : nullptr) {
        if (!is_partial_name(name) ||
            new_backup_of(target, name, lost_backup) != new_backup::lost_backup)
            continue;
        backup_look look;
        name_look(target, name, &look);
        report_stopped_rewrite(target, look.shown);
        free_look_names(&look);
        absent = false;
    }
    close_listing(listing);
    return absent;
}

bool remove_orphaned_backups(const target_file &target, const char *lost_backup) {
    // A pass of its own first, so that nothing is removed when the lost backup is there.
    if (*lost_backup != '\0' && !lost_backup_absent(target, lost_backup))
        return false;
    directory_listing *listing = list_directory(*target.dir);
    if (!listing)
        return true;
    while (const char *name = next_entry(listing))
        if (is_partial_name(name) && new_backup_of(target, name, "") == new_backup::orphan)
            remove_file(target.dir, name);
    close_listing(listing);
    return true;
}

// The backup name a record name stands beside, in new storage; null when name is no
// record's.
static char *backup_of_record(const char *name) {
    const size_t len = strlen(name), suffix_len = strlen(record_suffix);
    if (len <= suffix_len || strcmp(name + len - suffix_len, record_suffix) != 0)
        return nullptr;
    return joined(name, len - suffix_len, "");
}

// Judges the record name when it names this file. True to go on, else false, reported.
[[nodiscard]] static bool record_allows(const target_file &target, const char *backup_name) {
    backup_look look;
    name_look(target, backup_name, &look);
    bool go_on = true;
    if (look_at_backup(target, &look) == look_end::looked && names_the_file(look, target))
        go_on = judge_look(target, &look, true, nullptr);
    end_look(&look);
    free_look_names(&look);
    return go_on;
}

bool no_unfinished_record_beside(const target_file &target, const backup_file &backup) {
    directory_listing *listing = list_directory(*target.dir);
    if (!listing)
        return true;
    bool go_on = true;
    while (const char *name = go_on ? next_entry(listing) : nullptr) {
        char *backup_name = backup_of_record(name);
        if (backup_name && strcmp(backup_name, backup.base) != 0)
            go_on = record_allows(target, backup_name);
        free(backup_name);
    }
    close_listing(listing);
    return go_on;
}
