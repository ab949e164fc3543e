/*
 * Stores, reads and clears the marks, switching between an attribute on an open file and a
 * separate record. choose_mark_keeping must run before the backup's mark is written: it sets
 * keeping in the backup, and later calls branch on that value. Writers fill a mark structure, turn
 * it into text and store it; readers go the other way and tell text that does not parse from a
 * mark that is absent.
 */
#include "marks.h"

#include "cleanup.h"
#include "platform/files.h"
#include "platform/report.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

// The mark carries the final backup name, not the private one the new backup has when it is
// marked, so it still holds after the rename.
backup_mark mark_for(const target_file &target, const backup_file &backup) {
    backup_mark m;
    write_identity(target.file.status, target.lasting, m.file);
    snprintf(m.name, sizeof m.name, "%s", target.base);
    snprintf(m.backup, sizeof m.backup, "%s", backup.names.backup.base);
    m.mode = backup.mode;
    return m;
}

bool put_backup_mark(const target_file &target, const backup_file &backup) {
    char text[mark_room];
    write_backup_mark(mark_for(target, backup), text);
    if (backup.keeping == mark_keeping::in_records) {
        if (write_all(backup.record_fd, text, strlen(text)) == 0)
            return true;
        report_errno(backup.names.record_new.path);
        return false;
    }
    if (set_mark(backup.file.fd, text) == 0)
        return true;
    if (errno == ENOTSUP) {
        // The file keeps marks, the backup's directory none: a link's, on another file
        // system. A record there would not be seen through the file's own name.
        report(target.file.path, "Its backup's file system keeps no marks, its own does; convert "
                                 "it by its own name");
        return false;
    }
    report_errno(backup.names.fresh.path);
    return false;
}

// Reads the record open as fd into *m.
static mark_look get_record(int fd, backup_mark *m) {
    char text[mark_room];
    // The text was written without its NUL, so one byte is kept free here and text[got] stays
    // inside the buffer.
    const long got = read_fully(fd, text, mark_room - 1);
    if (got < 0)
        return mark_look::failed;
    text[got] = '\0';
    return read_backup_mark(text, m) ? mark_look::found : mark_look::unreadable;
}

// Reads the mark of fd into text: found, none, unsupported or failed.
static mark_look read_mark_text(int fd, char *text) {
    switch (read_mark(fd, text)) {
    case mark_read::found:
        return mark_look::found;
    case mark_read::none:
        return mark_look::none;
    case mark_read::unsupported:
        return mark_look::unsupported;
    case mark_read::failed:
        break;
    }
    return mark_look::failed;
}

// A record does not come out as none: an empty one fails in read_backup_mark, which makes it
// unreadable.
mark_look get_backup_mark(mark_keeping keeping, int fd, backup_mark *m) {
    if (keeping == mark_keeping::in_records)
        return get_record(fd, m);
    char text[mark_room];
    const mark_look found = read_mark_text(fd, text);
    if (found != mark_look::found)
        return found;
    return read_backup_mark(text, m) ? mark_look::found : mark_look::unreadable;
}

void clear_backup_mark(const target_file &target, const backup_names &names, mark_keeping keeping,
                       int fd) {
    // A record is removed by its name, so fd matters only for a mark on the backup itself.
    if (keeping == mark_keeping::in_records)
        remove_file(target.dir, names.record.base);
    else
        remove_mark(fd);
}

bool put_file_mark(const target_file &target, const backup_file &backup) {
    file_status backup_status;
    lasting_identity backup_lasting;
    // The identity comes from the open backup, not from a second lookup of its name, which could
    // lead to another file by now.
    if (status_and_identity_of(backup.file.fd, &backup_status, &backup_lasting) != 0) {
        report_errno(backup.names.backup.path);
        return false;
    }
    file_mark m;
    write_identity(backup_status, backup_lasting, m.backup);
    m.mode = backup.mode;
    snprintf(m.name, sizeof m.name, "%s", backup.names.backup.base);
    if (backup.kept_at)
        snprintf(m.kept, sizeof m.kept, "%s", backup.kept_at);
    char text[mark_room];
    // Escaping can triple the length of kept, a space becoming "%20", so a path that fits its
    // field may still overflow the mark; the file then stays unmarked.
    if (!write_file_mark(m, text)) {
        report_error(backup.names.backup.path, ENAMETOOLONG);
        return false;
    }
    // A file system that keeps no marks has the backup's in records.
    if (set_mark(target.file.fd, text) == 0 || errno == ENOTSUP)
        return true;
    report_errno(target.file.path);
    return false;
}

mark_look get_file_mark(int fd, file_mark *m) {
    char text[mark_room];
    const mark_look found = read_mark_text(fd, text);
    if (found != mark_look::found)
        return found;
    return read_file_mark(text, m) ? mark_look::found : mark_look::unreadable;
}

void clear_file_mark(const target_file &target) {
    remove_mark(target.file.fd);
}

bool choose_mark_keeping(const target_file &target, backup_file *backup) {
    char text[mark_room];
    // Reading serves as the probe: found and none both show that marks are kept here, and the text
    // is dropped.
    switch (read_mark(target.file.fd, text)) {
    case mark_read::found:
    case mark_read::none:
        backup->keeping = mark_keeping::on_files;
        return true;
    case mark_read::failed:
        report_errno_after(target.file.path, "Cannot look for the mark of an unfinished rewrite");
        return false;
    case mark_read::unsupported:
        break;
    }
    backup->keeping = mark_keeping::in_records;
    if (target.file.status.links <= 1 && !target.named_by_link)
        return true;
    report(target.file.path, "Its file system keeps no marks, so a run through another of its "
                             "names could not tell that it is being rewritten; left as it is");
    return false;
}

bool put_record_in_place(const target_file &target, backup_file *backup) {
    const backup_names &names = backup->names;
    if (backup->keeping == mark_keeping::on_files)
        return true;
    if (rename_over(*target.dir, names.record_new.base, names.record.base) == 0) {
        // The rename used up the private name, so nothing is left under it to remove on an
        // interruption.
        remove_on_interruption(removal_slot::record_new, nullptr, nullptr);
        return true;
    }
    // Reported first, while errno still holds the rename's error; the calls below may change it.
    report_errno(names.record.path);
    // The backup in place stays, unmarked: the file is not written.
    remove_file(target.dir, names.record_new.base);
    remove_on_interruption(removal_slot::record_new, nullptr, nullptr);
    // On success record_fd stays open; here it is closed and set to -1, since the system may give
    // the old number to another file.
    close_file(backup->record_fd);
    backup->record_fd = -1;
    return false;
}
