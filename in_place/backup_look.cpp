#include "backup_look.h"

#include "mark.h"
#include "platform/access.h"
#include "platform/files.h"
#include "platform/report.h"
#include "platform/text.h"
#include "transfer/compare.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

void name_look(const target_file &target, const char *name, backup_look *look) {
    const char *path = target.file.path;
    const char *shown = joined(path, static_cast<size_t>(last_component(path) - path), name);
    look->name = copy_of(name);
    look->shown = shown;
    look->record_name = joined(name, strlen(name), record_suffix);
    look->record_shown = joined(shown, strlen(shown), record_suffix);
}

void free_look_names(backup_look *look) {
    const char *names[] = {look->name, look->shown, look->record_name, look->record_shown};
    for (const char *name : names)
        free(const_cast<char *>(name));
}

// Looks at the record beside the backup name, as look_at_backup does.
static look_end look_at_record(const target_file &target, backup_look *look) {
    int fd;
    switch (open_entry(*target.dir, look->record_name, &fd, &look->record_status)) {
    case entry_open::failed:
        look->err = errno;
        return look_end::failed;
    case entry_open::opened:
        break;
    default: // a record is a regular file
        return look_end::looked;
    }
    char text[mark_room];
    const long got = read_fully(fd, text, mark_room - 1);
    look->err = got < 0 ? errno : 0;
    close_file(fd);
    if (got < 0)
        return look_end::failed;
    text[got] = '\0';
    look->marked = look->from_record = true;
    if (!read_backup_mark(text, true, &look->mark))
        return look_end::bad_record;
    look->readable = true;
    file_status partial;
    if (status_at(*target.dir, look->mark.partial, &partial) == 0) {
        look->partial_present = true;
    } else if (errno != ENOENT) {
        look->err = errno;
        return look_end::failed;
    }
    // Once put in place, the new backup is the regular file at the backup name.
    return look->partial_present || look->fd >= 0 ? look_end::looked : look_end::bad_record;
}

look_end look_at_backup(const target_file &target, backup_look *look) {
    switch (open_entry(*target.dir, look->name, &look->fd, &look->status)) {
    case entry_open::failed:
        look->err = errno;
        return look_end::failed;
    case entry_open::opened: {
        char text[mark_room];
        const mark_read read = read_mark(look->fd, text);
        if (read == mark_read::failed) {
            look->err = errno;
            return look_end::failed;
        }
        if (read == mark_read::found) {
            look->marked = true;
            look->readable = read_backup_mark(text, false, &look->mark);
            return look_end::looked;
        }
        break;
    }
    default:
        break;
    }
    return look_at_record(target, look);
}

void end_look(backup_look *look) {
    if (look->fd >= 0)
        close_file(look->fd);
    look->fd = -1;
}

bool is_identity(const char *identity, int fd, const file_status &st) {
    lasting_identity lasting;
    return lasting_identity_of(fd, &lasting) == 0 && identity_names(identity, st, lasting);
}

bool names_the_file(const backup_look &look, const target_file &target) {
    return look.readable && identity_names(look.mark.file, target.file.status, target.lasting);
}

void report_cannot_look(const target_file &target, const char *shown, int err) {
    char what[64 + 4096];
    snprintf(what, sizeof what,
             "Cannot look for the mark of an unfinished rewrite on %s; left as it is", shown);
    report_error_after(target.file.path, what, err);
}

bool trusted_owner(const target_file &target, const file_status &st) {
    return owned_by_runner(st) || same_owner(st, target.file.status);
}

// Reports, and returns true, when what marks the backup (the backup itself, once in place,
// or the record) belongs to someone the run does not trust.
static bool reported_untrusted(const target_file &target, const backup_look &look) {
    const bool backup_untrusted =
        look.fd >= 0 && !look.partial_present && !trusted_owner(target, look.status);
    const bool record_untrusted = look.from_record && !trusted_owner(target, look.record_status);
    if (!backup_untrusted && !record_untrusted)
        return false;
    char owner[4096], reason[3 * 4096];
    describe_owner(backup_untrusted ? look.status : look.record_status, owner, sizeof owner);
    snprintf(reason, sizeof reason,
             "The mark of an unfinished rewrite on %s is not trusted: %s belongs to %s, neither "
             "this file's owner nor the runner; left as it is",
             look.shown, backup_untrusted ? look.shown : look.record_shown, owner);
    report(target.file.path, reason);
    return true;
}

// Whether the file is exactly the backup look found, converted under mode: both read
// from their start, the file through a descriptor of its own. read_failed with the errno
// value in *err.
static comparison compare_with_converted_backup(const target_file &target, const backup_look &look,
                                                convert_mode mode, int *err) {
    if (rewind_file(look.fd) != 0) {
        *err = errno;
        return comparison::read_failed;
    }
    file_status now;
    const int fd = open_in(*target.dir, target.base, open_for::reading, &now);
    if (fd < 0) {
        *err = errno;
        return comparison::read_failed;
    }
    const comparison found = same_regular_file(now, target.file.status)
                                 ? converts_to(look.fd, mode, fd, err)
                                 : comparison::different;
    close_file(fd);
    return found;
}

// Whether the file is whole beside the backup look found: exactly the backup converted
// under the mode its mark names (the rewrite finished), or exactly the backup (the
// rewrite never reached the file, or it was put back). read_failed with the errno value
// in *err.
static comparison file_is_whole(const target_file &target, const backup_look &look, int *err) {
    const comparison same = compare_with_converted_backup(target, look, MODE_COPY, err);
    if (same != comparison::different || look.mark.mode <= MODE_COPY)
        return same;
    return compare_with_converted_backup(target, look, static_cast<convert_mode>(look.mark.mode),
                                         err);
}

// Removes the record of a run of the file that never put its new backup in place, then
// that new backup where it is a regular file that the runner or the file's owner owns.
static void remove_orphan(const target_file &target, const backup_look &look) {
    remove_file(target.dir, look.record_name);
    file_status partial;
    if (status_at(*target.dir, look.mark.partial, &partial) == 0 && is_regular(partial) &&
        trusted_owner(target, partial))
        remove_file(target.dir, look.mark.partial);
}

void report_stopped_rewrite(const target_file &target, const char *backup_shown) {
    char reason[64 + 4096];
    snprintf(reason, sizeof reason,
             "An earlier run was stopped while rewriting it; its old text is in %s", backup_shown);
    report(target.file.path, reason);
}

// Reports on the file that look's backup holds an unfinished rewrite of it, or of another
// file.
static void report_unfinished(const target_file &target, const backup_look &look, bool this_file) {
    if (this_file) {
        report_stopped_rewrite(target, look.shown);
        return;
    }
    char reason[64 + 4096];
    snprintf(reason, sizeof reason,
             "%s holds the old text of another file, whose rewrite is unfinished; left as it is",
             look.shown);
    report(target.file.path, reason);
}

bool judge_look(const target_file &target, backup_look *look, bool may_clear,
                const char *own_partial) {
    if (!look->marked)
        return true;
    const bool this_file = names_the_file(*look, target);
    if (look->from_record && own_partial && this_file &&
        strcmp(look->mark.partial, own_partial) == 0)
        return true;
    if (reported_untrusted(target, *look))
        return false;
    if (look->partial_present && this_file && may_clear) {
        remove_orphan(target, *look);
        return true;
    }
    if (this_file && !look->partial_present && may_clear) {
        int err = 0;
        const comparison whole = file_is_whole(target, *look, &err);
        if (whole == comparison::read_failed) {
            report_cannot_look(target, look->shown, err);
            return false;
        }
        if (whole == comparison::same) {
            clear_marks_of(target, look->fd, look->from_record ? look->record_name : nullptr);
            return true;
        }
    }
    report_unfinished(target, *look, this_file && !look->partial_present);
    return false;
}

bool look_and_judge(const target_file &target, backup_look *look, bool may_clear,
                    const char *own_partial) {
    const look_end end = look_at_backup(target, look);
    bool go_on = false;
    if (end == look_end::failed) {
        report_cannot_look(target, look->shown, look->err);
    } else if (end == look_end::bad_record) {
        char reason[64 + 4096];
        snprintf(reason, sizeof reason, "The record %s cannot be made out; left as it is",
                 look->record_shown);
        report(target.file.path, reason);
    } else {
        go_on = judge_look(target, look, may_clear, own_partial);
    }
    end_look(look);
    return go_on;
}
