#include "recovery.h"

#include "claim.h"
#include "look.h"
#include "marks.h"
#include "platform/access.h"
#include "platform/files.h"
#include "platform/interruptions.h"
#include "platform/report.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <initializer_list>

// What is at the claim's name when the run tries to take it.
enum class claim_state {
    claimed,     // the run's own, just made
    live,        // another run's, which holds it
    gone,        // a gone run's, never put in place: nothing needs it
    gone_named,  // a gone run's new backup that its file's own mark names: its rename was
                 // lost after the rewrite began, and it is that file's only whole copy
    untrusted,   // a gone run's, owned by neither the runner nor the file's owner
    in_the_way,  // something there that this program does not make
    cannot_make, // the directory takes no new file
    cannot_look  // looking failed
};

// What the run does.
enum class verdict {
    go_on,             // clearing what the finished runs left, if anything
    claim_again,       // once the gone run's claim and what it made under it are removed
    busy_claim,        // refuse: a run is making a backup under that name now
    busy_other,        // refuse: the backup holds the old text of a file a run is rewriting
    stopped,           // refuse: the file was cut; its old text is in the backup
    stopped_fresh,     // refuse: the file was cut; its old text is in the new backup
    stopped_named,     // refuse: the file was cut; its old text is in the backup its mark names
    stopped_elsewhere, // refuse: ... in a backup beside another of its names
    backup_gone,       // refuse: the backup its mark names is gone
    holds_other,       // refuse: the backup holds the unfinished rewrite of another file
    untrusted,         // refuse: a mark someone else made
    unreadable,        // refuse: a mark or record this program did not write
    in_the_way,        // refuse: something at the new backup's name
    not_ours,          // refuse: another user's file at the backup name
    cannot_make,       // refuse: the new backup cannot be made
    cannot_look        // refuse: looking failed
};

// Any state, in a row of the table.
constexpr int any = -1;

// One row: what is on disk, in words, as the claim, the file's own mark and the backup
// name show it, and the verdict. The first row that matches holds.
struct recovery_row {
    const char *on_disk;
    int claim, file_mark, at_backup_name;
    verdict then;
};

#define CLAIM(s) static_cast<int>(claim_state::s)
#define MARK(s) static_cast<int>(file_mark_state::s)
#define BACKUP(s) static_cast<int>(backup_state::s)

static const recovery_row table[] = {
    {"a run is making a backup under this name now", CLAIM(live), any, any, verdict::busy_claim},
    {"something else at the new backup's name", CLAIM(in_the_way), any, any, verdict::in_the_way},
    {"a gone run's claim that someone else made", CLAIM(untrusted), any, any, verdict::untrusted},
    {"a gone run's new backup, the only whole copy of its file", CLAIM(gone_named), any, any,
     verdict::stopped_fresh},
    {"a gone run's claim, never put in place", CLAIM(gone), any, any, verdict::claim_again},
    {"a directory that takes no new file", CLAIM(cannot_make), any, any, verdict::cannot_make},
    {"the claim's name cannot be looked at", CLAIM(cannot_look), any, any, verdict::cannot_look},
    {"the file's own mark cannot be read", any, MARK(cannot_look), any, verdict::cannot_look},
    {"the backup name cannot be looked at", any, any, BACKUP(cannot_look), verdict::cannot_look},
    {"a mark someone else made", any, any, BACKUP(untrusted), verdict::untrusted},
    {"something else at the new backup's name", any, any, BACKUP(in_the_way), verdict::in_the_way},
    {"another user's file at the backup name", any, any, BACKUP(not_ours), verdict::not_ours},
    {"a mark or record this program did not write", any, any, BACKUP(unreadable),
     verdict::unreadable},
    {"another file's old text, which a run is rewriting now", any, any, BACKUP(other_live),
     verdict::busy_other},
    {"another file's old text, that file cut or gone", any, any, BACKUP(other_cut),
     verdict::holds_other},
    {"this file's old text, the file cut", any, any, BACKUP(this_cut), verdict::stopped},
    {"the file cut beside the backup its own mark names", any, MARK(backup_cut), any,
     verdict::stopped_named},
    {"the file marked, its backup beside another of its names", any, MARK(backup_elsewhere), any,
     verdict::stopped_elsewhere},
    {"the file marked, its backup gone", any, MARK(backup_gone), any, verdict::backup_gone},
    {"the file cut beside the backup its mark names in a store elsewhere", any, MARK(kept_cut), any,
     verdict::stopped_named},
    {"the file marked, the backup its mark names in a store elsewhere gone", any, MARK(kept_gone),
     any, verdict::backup_gone},
    {"a record whose backup is gone", any, any, BACKUP(backup_missing), verdict::backup_gone},
    {"nothing unfinished: no marks, or those of runs that finished or never began", any, any, any,
     verdict::go_on},
};

// The verdict of the first row that matches.
static verdict verdict_for(claim_state claim, file_mark_state mark, backup_state at) {
    const int states[] = {static_cast<int>(claim), static_cast<int>(mark), static_cast<int>(at)};
    for (const recovery_row &row : table) {
        const int wanted[] = {row.claim, row.file_mark, row.at_backup_name};
        bool matches = true;
        for (int i = 0; i < 3; i++)
            matches = matches && (wanted[i] == any || wanted[i] == states[i]);
        if (matches)
            return row.then;
    }
    return verdict::go_on; // the last row matches everything
}

// What was found at the claim's name, where another run made it.
struct claim_there {
    claim_state state = claim_state::claimed;
    int fd = -1;            // gone: the claim file, open and locked
    int fresh_fd = -1;      // gone, in records: the new backup made under it, open and locked
    file_status owner;      // untrusted: whose it is
    const char *shown = ""; // in_the_way, untrusted: what, as the user knows it
    backup_mark mark;       // gone_named: the new backup's mark
    int err = 0;            // cannot_look
};

// Whether the gone run's new backup, open as fd, is the only whole copy of the file it was
// made for: that file's own mark names it (its run began the rewrite, and the backup's
// rename was lost), and the file is not whole beside it. Fills *m with its mark.
static bool lost_rename_copy(const target_file &target, const file_mark_look &own_mark, int fd,
                             backup_mark *m) {
    file_status st;
    lasting_identity lasting;
    if (get_backup_mark(mark_keeping::on_files, fd, m) != mark_look::found ||
        status_and_identity_of(fd, &st, &lasting) != 0)
        return false;
    if (mark_names_file(target, *m))
        return own_mark.mark.backup[0] != '\0' &&
               identity_names(own_mark.mark.backup, st, lasting) &&
               file_beside_backup(target, fd, m->mode) != beside::whole;
    int other;
    file_status other_st;
    if (m->name[0] == '\0' || open_entry(*target.dir, m->name, open_for::reading, &other,
                                         &other_st) != entry_open::opened)
        return false;
    file_mark theirs;
    // Another user's file is not this run's to read: it counts as cut.
    const bool lost =
        get_file_mark(other, &theirs) == mark_look::found &&
        identity_names(theirs.backup, st, lasting) &&
        (!trusted_owner(target, other_st) || text_beside(other, fd, m->mode) != beside::whole);
    close_file(other);
    return lost;
}

// Sets there to what lock_entry's end says of the file at name, at a claim's name or
// made under the claim; true when it is a gone run's, open and locked in *fd, owned by
// someone the run trusts (else *fd is closed).
static bool gone_and_trusted(const target_file &target, entry_lock locked, const name_beside &name,
                             int *fd, const file_status &st, claim_there *there) {
    there->shown = name.path;
    switch (locked) {
    case entry_lock::held:
        there->state = claim_state::live;
        return false;
    case entry_lock::absent: // removed since: claimed again
        there->state = claim_state::gone;
        return false;
    case entry_lock::not_regular:
        there->state = claim_state::in_the_way;
        return false;
    case entry_lock::failed:
        there->state = claim_state::cannot_look;
        there->err = errno;
        return false;
    case entry_lock::locked:
        break;
    }
    if (trusted_owner(target, st)) {
        there->state = claim_state::gone;
        return true;
    }
    there->state = claim_state::untrusted;
    there->owner = st;
    close_file(*fd);
    *fd = -1;
    return false;
}

// Looks at the claim file another run made, as the table asks: whether that run holds
// it, and else what it left under it.
static claim_there look_at_claim(const target_file &target, const backup_file &backup,
                                 const file_mark_look &own_mark) {
    claim_there there;
    file_status st;
    const name_beside &name = claim_name(backup);
    const entry_lock claim = lock_entry(*target.dir, name.base, &there.fd, &st);
    if (!gone_and_trusted(target, claim, name, &there.fd, st, &there))
        return there;
    if (backup.keeping == mark_keeping::on_files) {
        if (lost_rename_copy(target, own_mark, there.fd, &there.mark))
            there.state = claim_state::gone_named;
        return there;
    }
    // In records, the new backup made under the claim, if its run got so far.
    const entry_lock fresh = lock_entry(*target.dir, backup.names.fresh.base, &there.fresh_fd, &st);
    if (fresh != entry_lock::absent)
        gone_and_trusted(target, fresh, backup.names.fresh, &there.fresh_fd, st, &there);
    return there;
}

// Closes what look_at_claim left open.
static void end_claim_look(claim_there *there) {
    for (int *fd : {&there->fd, &there->fresh_fd})
        if (*fd >= 0) {
            close_file(*fd);
            *fd = -1;
        }
}

// Removes a gone run's claim file and the new backup made under it, the new backup
// first (claim.h), both still locked.
static void remove_gone_claim(const target_file &target, const backup_file &backup,
                              claim_there *there) {
    if (there->fresh_fd >= 0)
        remove_file(target.dir, backup.names.fresh.base);
    if (there->fd >= 0)
        remove_file(target.dir, claim_name(backup).base);
    end_claim_look(there);
}

// Clears what runs that finished, or never began the rewrite, left, before this run makes
// its new backup: a finished run's record, with the new backup it is about where that was
// never put in place; the mark of another file that names this backup name, that file
// being whole; the mark of the backup beside another name of this file, the file being
// whole beside it. What is at the backup name itself is replaced when the new backup is
// put in place. A record's removal is flushed before anything else is: a record left
// beside a new backup would be read as about that backup.
static void clear_finished_runs(const target_file &target, const backup_file &backup,
                                const backup_look &at, const file_mark_look &own_mark) {
    if (backup.keeping == mark_keeping::in_records &&
        (at.state == backup_state::this_whole || at.state == backup_state::other_whole)) {
        remove_file(target.dir, backup.names.record.base);
        if (can_flush_directory())
            (void)flush_directory(*target.dir);
    }
    if (at.subject == marked_file::fresh)
        remove_file(target.dir, backup.names.fresh.base);
    file_mark theirs;
    if (at.state == backup_state::other_whole &&
        get_file_mark(at.other_fd, &theirs) == mark_look::found &&
        strcmp(theirs.name, backup.names.backup.base) == 0)
        remove_mark(at.other_fd);
    if (own_mark.state == file_mark_state::backup_whole &&
        strcmp(own_mark.mark.name, backup.names.backup.base) != 0)
        clear_backup_mark(target, own_mark.names, mark_keeping::on_files, own_mark.backup_fd);
}

// Reports, on the file, the reason given and where the old text is.
static void report_reason(const target_file &target, const char *format, const char *a,
                          const char *b = "") {
    char reason[256 + 3 * 4096];
    snprintf(reason, sizeof reason, format, a, b);
    report(target.file.path, reason);
}

// Reports that what carries a mark, shown as carrier, belongs to someone the run does not
// trust.
static void report_untrusted(const target_file &target, const char *shown, const char *carrier,
                             const file_status &owner) {
    char who[4096], reason[3 * 4096 + 256];
    describe_owner(owner, who, sizeof who);
    snprintf(reason, sizeof reason,
             "The mark of an unfinished rewrite on %s is not trusted: %s belongs to %s, neither "
             "this file's owner nor the runner; left as it is",
             shown, carrier, who);
    report(target.file.path, reason);
}

// The name of the file a backup's mark names, for a message.
static const char *other_name(const backup_look &at) {
    return at.mark.name[0] ? at.mark.name : "another file";
}

// Reports why the run refuses, and where the old text is.
static void report_refusal(const target_file &target, const backup_file &backup, verdict v,
                           const claim_there &there, const backup_look &at,
                           const file_mark_look &own_mark) {
    switch (v) {
    case verdict::busy_claim:
        return report_reason(target, "Another run is making a backup named %s now; try again later",
                             backup.names.backup.path);
    case verdict::busy_other:
        return report_reason(target,
                             "%s holds the old text of %s, which another run is rewriting now; try "
                             "again later",
                             at.shown, other_name(at));
    case verdict::stopped:
        return report_reason(target,
                             "An earlier run was stopped while rewriting it; its old text is in %s",
                             at.subject == marked_file::fresh ? backup.names.fresh.path : at.shown);
    case verdict::stopped_fresh:
        if (!mark_names_file(target, there.mark))
            return report_reason(target,
                                 "%s holds the old text of %s, whose rewrite is unfinished; left "
                                 "as it is",
                                 backup.names.fresh.path, there.mark.name);
        return report_reason(target,
                             "An earlier run was stopped while rewriting it; its old text is in %s",
                             backup.names.fresh.path);
    case verdict::stopped_named:
        return report_reason(target,
                             "An earlier run was stopped while rewriting it; its old text is in %s",
                             own_mark.shown);
    case verdict::stopped_elsewhere:
        return report_reason(target,
                             "An earlier run was stopped while rewriting it under another of its "
                             "names; its old text is in a backup named %s beside that name",
                             own_mark.mark.name);
    case verdict::backup_gone:
        if (at.state == backup_state::backup_missing && !mark_names_file(target, at.mark))
            return report_reason(target,
                                 "%s, the backup of the unfinished rewrite of %s, is gone; left "
                                 "as it is",
                                 at.shown, other_name(at));
        return report_reason(target,
                             "An earlier run was stopped while rewriting it, and %s, the backup "
                             "its mark names, is gone: whether it is whole cannot be told; left "
                             "as it is",
                             at.state == backup_state::backup_missing ? at.shown
                             : own_mark.state == file_mark_state::kept_gone
                                 ? own_mark.shown
                                 : own_mark.names.backup.path);
    case verdict::holds_other:
        return report_reason(target,
                             "%s holds the old text of %s, whose rewrite is unfinished; left as "
                             "it is",
                             at.subject == marked_file::fresh ? backup.names.fresh.path : at.shown,
                             other_name(at));
    case verdict::untrusted:
        if (there.state == claim_state::untrusted)
            return report_untrusted(target, backup.names.backup.path, there.shown, there.owner);
        return report_untrusted(target, at.shown, at.mark_shown, at.owner);
    case verdict::unreadable:
        return report_reason(target,
                             "The mark of an unfinished rewrite on %s cannot be made out; "
                             "left as it is",
                             at.mark_shown);
    case verdict::not_ours: {
        char who[4096];
        describe_owner(at.owner, who, sizeof who);
        return report_reason(target,
                             "%s belongs to %s, neither this file's owner nor the runner; left as "
                             "it is",
                             at.shown, who);
    }
    case verdict::cannot_make:
        return report_error(backup.names.backup.path, there.err);
    case verdict::in_the_way:
        return report_reason(target,
                             "%s is in the way: it is not a file this program makes; left "
                             "as it is",
                             there.state == claim_state::in_the_way ? there.shown : at.mark_shown);
    case verdict::cannot_look: {
        const int err = there.state == claim_state::cannot_look          ? there.err
                        : own_mark.state == file_mark_state::cannot_look ? own_mark.err
                                                                         : at.err;
        const char *where = there.state == claim_state::cannot_look          ? there.shown
                            : own_mark.state == file_mark_state::cannot_look ? own_mark.shown
                                                                             : at.shown;
        char what[64 + 4096];
        snprintf(what, sizeof what,
                 "Cannot look for the mark of an unfinished rewrite on %s; left as it is", where);
        return report_error_after(target.file.path, what, err);
    }
    case verdict::go_on:
    case verdict::claim_again:
        return;
    }
}

// Takes the claim on the backup name, taking over a gone run's claim where the table says
// so (a few times at most: each time another run may have taken it first). Sets
// *verdict_there to the verdict when it is not taken.
static bool take_claim(const target_file &target, backup_file *backup,
                       const file_mark_look &own_mark, claim_there *there) {
    for (int tries = 0; tries < 4; tries++) {
        switch (make_claim(target, backup)) {
        case claim_end::claimed:
            there->state = claim_state::claimed;
            return true;
        case claim_end::busy:
            there->state = claim_state::live;
            return false;
        case claim_end::failed:
            there->state = claim_state::cannot_make;
            there->err = errno;
            return false;
        case claim_end::taken:
            break;
        }
        *there = look_at_claim(target, *backup, own_mark);
        if (verdict_for(there->state, own_mark.state, backup_state::free) != verdict::claim_again)
            return false;
        remove_gone_claim(target, *backup, there);
    }
    there->state = claim_state::live;
    return false;
}

// True when the directory takes the backup name, and the record's where marks are kept in
// records, looked at before anything is made; else reported on the name too long.
[[nodiscard]] static bool names_fit(const target_file &target, const backup_file &backup) {
    const name_beside *names[] = {&backup.names.backup, &backup.names.record};
    for (const name_beside *name : names) {
        if (name == &backup.names.record && backup.keeping != mark_keeping::in_records)
            continue;
        if (check_name_length(*target.dir, name->base) != 0) {
            report_errno(name->path);
            return false;
        }
    }
    return true;
}

// Whether the verdict v, with what the looks found, is about the file itself.
static bool about_the_file(verdict v, const backup_look &at, const file_mark_look &own_mark) {
    switch (v) {
    case verdict::stopped:
    case verdict::stopped_named:
    case verdict::stopped_elsewhere:
        return true;
    case verdict::backup_gone:
        return at.state != backup_state::backup_missing;
    case verdict::cannot_look:
        return own_mark.state == file_mark_state::cannot_look ||
               at.state == backup_state::cannot_look;
    default:
        return false;
    }
}

bool refused_by_earlier_runs(const target_file &target, const backup_file &beside) {
    file_mark_look own_mark = look_at_file_mark(target, beside.names);
    backup_look at = look_at_backup_name(target, beside.names, beside.keeping);
    const verdict v = verdict_for(claim_state::claimed, own_mark.state, at.state);
    const bool refused = about_the_file(v, at, own_mark);
    if (refused)
        report_refusal(target, beside, v, claim_there{}, at, own_mark);
    end_backup_look(&at);
    end_file_mark_look(&own_mark);
    return refused;
}

bool claim_and_recover(const target_file &target, backup_file *backup) {
    if (!names_fit(target, *backup))
        return false;
    file_mark_look own_mark = look_at_file_mark(target, backup->names);
    claim_there there;
    backup_look at;
    verdict v;
    if (!take_claim(target, backup, own_mark, &there)) {
        v = verdict_for(there.state, own_mark.state, backup_state::free);
    } else {
        at = look_at_backup_name(target, backup->names, backup->keeping);
        v = verdict_for(claim_state::claimed, own_mark.state, at.state);
        if (v == verdict::go_on)
            clear_finished_runs(target, *backup, at, own_mark);
    }
    bool go_on = v == verdict::go_on;
    if (!go_on)
        report_refusal(target, *backup, v, there, at, own_mark);
    end_claim_look(&there);
    end_backup_look(&at);
    end_file_mark_look(&own_mark);
    // In records, what the look found and what was cleared, this run's claim among it, is
    // on the disk before the new backup is made: a record of another run that was being
    // cleared meanwhile could else be found, after a crash, beside this run's new backup.
    if (go_on && backup->keeping == mark_keeping::in_records && can_flush_directory() &&
        flush_directory(*target.dir) != 0) {
        report_errno(claim_name(*backup).path);
        go_on = false;
    }
    go_on = go_on && make_new_backup(target, backup) && put_backup_mark(target, *backup);
    if (!go_on) {
        hold_interruptions();
        give_up_claim(target, backup);
        release_interruptions();
    }
    return go_on;
}
