#include "look.h"

#include "claim.h"
#include "marks.h"
#include "names.h"
#include "platform/access.h"
#include "platform/files.h"
#include "transfer/compare.h"

#include <cerrno>
#include <cstring>
#include <initializer_list>

bool trusted_owner(const target_file &target, const file_status &st) {
    return owner_trusted(st, target.file.status);
}

// Whether fd holds exactly what the backup open as backup_fd gives converted under mode,
// both read from their start: whole when it does, else cut.
static beside converted_beside(int fd, int backup_fd, convert_mode mode) {
    if (rewind_file(fd) != 0 || rewind_file(backup_fd) != 0)
        return beside::failed;
    int err = 0;
    const comparison found = converts_to(backup_fd, mode, fd, &err);
    if (found == comparison::read_failed) {
        errno = err;
        return beside::failed;
    }
    return found == comparison::same ? beside::whole : beside::cut;
}

beside text_beside(int fd, int backup_fd, int mode) {
    const beside found = converted_beside(fd, backup_fd, MODE_COPY);
    if (found != beside::cut || mode <= MODE_COPY || mode >= MODE_COUNT)
        return found;
    return converted_beside(fd, backup_fd, static_cast<convert_mode>(mode));
}

beside file_beside_backup(const target_file &target, int backup_fd, int mode) {
    const beside found = text_beside(target.file.fd, backup_fd, mode);
    if (rewind_file(target.file.fd) != 0)
        return beside::failed;
    return found;
}

bool mark_names_file(const target_file &target, const backup_mark &m) {
    if (identity_is_lasting(m.file) || m.name[0] == '\0')
        return identity_names(m.file, target.file.status, target.lasting);
    file_status st;
    return strcmp(m.name, target.base) == 0 ||
           (status_at(*target.dir, m.name, &st) == 0 &&
            same_regular_file_on_volume(st, target.file.status));
}

// Judges the file m names, another than the run's, beside the backup open as fd: whether
// a run is rewriting it now, and else whether it is whole.
static void judge_other_file(const target_file &target, const backup_mark &m, int fd,
                             backup_look *look) {
    look->state = backup_state::other_cut;
    if (m.name[0] == '\0')
        return;
    int other;
    file_status st;
    switch (lock_entry(*target.dir, m.name, &other, &st)) {
    case entry_lock::held:
        look->state = backup_state::other_live;
        return;
    case entry_lock::failed:
        look->state = backup_state::cannot_look;
        look->err = errno;
        return;
    case entry_lock::absent:
    case entry_lock::not_regular:
        return;
    case entry_lock::locked:
        break;
    }
    lasting_identity lasting;
    const bool is_it =
        !identity_is_lasting(m.file) ||
        (status_and_identity_of(other, &st, &lasting) == 0 && identity_names(m.file, st, lasting));
    // Another user's file is not this run's to read.
    const beside found =
        is_it && trusted_owner(target, st) ? text_beside(other, fd, m.mode) : beside::cut;
    if (found == beside::whole) {
        look->state = backup_state::other_whole;
        look->other_fd = other;
        return;
    }
    if (found == beside::failed) {
        look->state = backup_state::cannot_look;
        look->err = errno;
    }
    close_file(other);
}

// Judges the file open as look->fd, marked with look->mark, whose mark is carried by a
// file with status carrier.
static void judge_marked(const target_file &target, const file_status &carrier, backup_look *look) {
    if (!trusted_owner(target, carrier)) {
        look->state = backup_state::untrusted;
        look->owner = carrier;
        return;
    }
    if (!mark_names_file(target, look->mark)) {
        judge_other_file(target, look->mark, look->fd, look);
        return;
    }
    switch (file_beside_backup(target, look->fd, look->mark.mode)) {
    case beside::whole:
        look->state = backup_state::this_whole;
        return;
    case beside::cut:
        look->state = backup_state::this_cut;
        return;
    case beside::failed:
        look->state = backup_state::cannot_look;
        look->err = errno;
        return;
    }
}

// Sets look to cannot_look, with errno.
static void cannot_look(backup_look *look) {
    look->state = backup_state::cannot_look;
    look->err = errno;
}

// Where marks are kept on files: the backup at the name, and its mark.
static void look_at_marked_backup(const target_file &target, const backup_names &names,
                                  backup_look *look) {
    look->shown = look->mark_shown = names.backup.path;
    file_status st;
    switch (open_entry(*target.dir, names.backup.base, open_for::reading, &look->fd, &st)) {
    case entry_open::absent:
    case entry_open::not_regular:
        return;
    case entry_open::failed:
        cannot_look(look);
        return;
    case entry_open::opened:
        break;
    }
    switch (get_backup_mark(mark_keeping::on_files, look->fd, &look->mark)) {
    case mark_look::none:
    case mark_look::unsupported:
        return;
    case mark_look::failed:
        cannot_look(look);
        return;
    case mark_look::unreadable:
        look->state =
            trusted_owner(target, st) ? backup_state::unreadable : backup_state::untrusted;
        look->owner = st;
        return;
    case mark_look::found:
        judge_marked(target, st, look);
        return;
    }
}

// Sets look to what an entry that is not a regular file, or a failed look, makes of it.
static void not_looked_at(entry_open found, const char *shown, backup_look *look) {
    look->mark_shown = shown;
    if (found == entry_open::failed)
        cannot_look(look);
    else
        look->state = backup_state::unreadable;
}

// Where marks are kept in records: the record, and the new backup it is about where its
// run never put it in place, else the backup. A new backup that no record is about was
// left by a run that is gone before it made its record: look->fd is it, to be removed.
static void look_at_record(const target_file &target, const backup_names &names,
                           backup_look *look) {
    look->shown = names.backup.path;
    file_status st, record_st;
    switch (lock_entry(*target.dir, names.fresh.base, &look->fd, &st)) {
    case entry_lock::held:
        look->state = backup_state::other_live;
        return;
    case entry_lock::failed:
        look->mark_shown = names.fresh.path;
        cannot_look(look);
        return;
    case entry_lock::not_regular:
        look->state = backup_state::in_the_way;
        look->mark_shown = names.fresh.path;
        return;
    case entry_lock::locked:
        look->subject = marked_file::fresh;
        break;
    case entry_lock::absent:
        break;
    }
    int record;
    const entry_open at_record =
        open_entry(*target.dir, names.record.base, open_for::reading, &record, &record_st);
    if (at_record == entry_open::absent)
        return;
    if (at_record != entry_open::opened)
        return not_looked_at(at_record, names.record.path, look);
    look->mark_shown = names.record.path;
    const mark_look read = get_backup_mark(mark_keeping::in_records, record, &look->mark);
    const int err = errno;
    close_file(record);
    if (read != mark_look::found) {
        errno = err;
        return not_looked_at(read == mark_look::failed ? entry_open::failed : entry_open::opened,
                             names.record.path, look);
    }
    // Once put in place, the new backup is the regular file at the backup name.
    if (look->subject == marked_file::backup) {
        const entry_open at_backup =
            open_entry(*target.dir, names.backup.base, open_for::reading, &look->fd, &st);
        if (at_backup == entry_open::failed)
            return not_looked_at(at_backup, names.backup.path, look);
        if (at_backup != entry_open::opened) {
            look->state = backup_state::backup_missing;
            return;
        }
    }
    // The mark is trusted when both the record and what it is about are.
    if (!trusted_owner(target, st)) {
        look->state = backup_state::untrusted;
        look->owner = st;
        look->mark_shown = look->subject == marked_file::fresh ? names.fresh.path : look->shown;
        return;
    }
    judge_marked(target, record_st, look);
}

backup_look look_at_backup_name(const target_file &target, const backup_names &names,
                                mark_keeping keeping) {
    backup_look look;
    if (keeping == mark_keeping::in_records)
        look_at_record(target, names, &look);
    else
        look_at_marked_backup(target, names, &look);
    // Whatever is at the backup name is replaced, unless it is another user's: that is
    // not this run's to remove.
    file_status st;
    if (look.state == backup_state::free && look.subject == marked_file::backup &&
        status_at(*target.dir, names.backup.base, &st) == 0 && !trusted_owner(target, st)) {
        look.state = backup_state::not_ours;
        look.owner = st;
        look.mark_shown = names.backup.path;
    }
    return look;
}

void end_backup_look(backup_look *look) {
    if (look->fd >= 0)
        close_file(look->fd);
    if (look->other_fd >= 0)
        close_file(look->other_fd);
    look->fd = look->other_fd = -1;
}

// Whether the file open as fd is the backup the file's mark names: by its identity, or,
// where the mark's identity is not lasting, at the backup name, by the mark it carries.
static bool is_named_backup(const target_file &target, const file_mark_look &look, int fd,
                            bool at_backup_name) {
    file_status st;
    lasting_identity lasting;
    if (status_and_identity_of(fd, &st, &lasting) == 0 &&
        identity_names(look.mark.backup, st, lasting))
        return true;
    backup_mark m;
    return at_backup_name && !identity_is_lasting(look.mark.backup) &&
           get_backup_mark(mark_keeping::on_files, fd, &m) == mark_look::found &&
           mark_names_file(target, m);
}

// Judges the file beside name, where the backup its mark names may be: at the backup name
// (whole beside it, or cut where it is that backup), or under the new backup's name,
// where a lost rename left it (when it is that backup). nothing when it is not there.
static file_mark_state judge_beside_candidate(const target_file &target, file_mark_look *look,
                                              const name_beside &name) {
    const bool at_backup_name = &name == &look->names.backup;
    int fd;
    file_status st;
    switch (open_entry(*target.dir, name.base, open_for::reading, &fd, &st)) {
    case entry_open::failed:
        look->err = errno;
        look->shown = name.path;
        return file_mark_state::cannot_look;
    case entry_open::absent:
    case entry_open::not_regular:
        return file_mark_state::nothing;
    case entry_open::opened:
        break;
    }
    const bool named = is_named_backup(target, *look, fd, at_backup_name);
    const beside found =
        named || at_backup_name ? file_beside_backup(target, fd, look->mark.mode) : beside::cut;
    file_mark_state state = file_mark_state::nothing;
    if (found == beside::failed) {
        look->err = errno;
        state = file_mark_state::cannot_look;
    } else if (found == beside::whole) {
        state = file_mark_state::backup_whole;
    } else if (named) {
        state = file_mark_state::backup_cut;
    }
    if (state == file_mark_state::backup_whole || state == file_mark_state::backup_cut) {
        look->backup_fd = fd;
        look->shown = name.path;
    } else {
        close_file(fd);
    }
    return state;
}

// Judges the file beside the backup kept at the full path its mark gives, where that is
// the backup the mark names.
static file_mark_state judge_beside_kept(const target_file &target, file_mark_look *look) {
    look->shown = look->mark.kept;
    refusal why; // a refused way to the store cannot be looked at: errno says EACCES
    directory *dir = open_directory_of(look->mark.kept, &why);
    int fd = -1;
    file_status st;
    const entry_open found =
        dir ? open_entry(*dir, base_name(look->mark.kept), open_for::reading, &fd, &st)
            : entry_open::failed;
    const int err = errno;
    close_directory(dir);
    lasting_identity lasting;
    if (found == entry_open::failed && err != ENOENT && err != ENOTDIR) {
        look->err = err;
        return file_mark_state::cannot_look;
    }
    if (found != entry_open::opened)
        return file_mark_state::kept_gone;
    if (status_and_identity_of(fd, &st, &lasting) != 0 ||
        !identity_names(look->mark.backup, st, lasting)) {
        close_file(fd);
        return file_mark_state::kept_gone;
    }
    look->backup_fd = fd;
    switch (file_beside_backup(target, fd, look->mark.mode)) {
    case beside::whole:
        return file_mark_state::kept_whole;
    case beside::cut:
        return file_mark_state::kept_cut;
    case beside::failed:
        break;
    }
    look->err = errno;
    return file_mark_state::cannot_look;
}

file_mark_look look_at_file_mark(const target_file &target, const backup_names &own) {
    file_mark_look look;
    switch (get_file_mark(target.file.fd, &look.mark)) {
    case mark_look::none:
    case mark_look::unsupported:
    case mark_look::unreadable: // not a mark this program set
        return look;
    case mark_look::failed:
        look.state = file_mark_state::cannot_look;
        look.err = errno;
        look.shown = target.file.path;
        return look;
    case mark_look::found:
        break;
    }
    if (look.mark.kept[0] != '\0') {
        look.state = judge_beside_kept(target, &look);
        return look;
    }
    look.names = names_for_backup_name(target.file.path, look.mark.name);
    for (const name_beside *name : {&look.names.backup, &look.names.fresh}) {
        look.state = judge_beside_candidate(target, &look, *name);
        if (look.state != file_mark_state::nothing)
            return look;
    }
    const bool own_name = strcmp(look.mark.name, own.backup.base) == 0;
    look.state = own_name ? file_mark_state::backup_gone : file_mark_state::backup_elsewhere;
    return look;
}

void end_file_mark_look(file_mark_look *look) {
    if (look->backup_fd >= 0)
        close_file(look->backup_fd);
    look->backup_fd = -1;
    if (look->names.backup.path)
        free_names(&look->names);
}
