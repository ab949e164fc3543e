#include "carry_on.h"

#include "in_place/mark_text.h"
#include "in_place/marks.h"
#include "platform/files.h"
#include "platform/report.h"
#include "platform/text.h"
#include "store.h"
#include "transfer/compare.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

// FNV-1a, 64 bits, of a path below the top.
static uint64_t hash_of(const char *rel) {
    uint64_t h = 14695981039346656037u;
    for (const unsigned char *p = reinterpret_cast<const unsigned char *>(rel); *p; p++)
        h = (h ^ *p) * 1099511628211u;
    return h;
}

// Where rel is, or would go, in the store's set of logged backups.
static size_t slot_of(char *const *set, size_t room, const char *rel) {
    size_t at = static_cast<size_t>(hash_of(rel)) & (room - 1);
    while (set[at] && strcmp(set[at], rel) != 0)
        at = (at + 1) & (room - 1);
    return at;
}

// Adds rel to the set. False when memory is short.
static bool add_logged(tree_store *store, const char *rel) {
    if (2 * (store->logged_count + 1) > store->logged_room) {
        const size_t room = store->logged_room ? 2 * store->logged_room : 1024;
        char **set = static_cast<char **>(calloc(room, sizeof(char *)));
        if (!set)
            return false;
        for (size_t i = 0; i < store->logged_room; i++)
            if (store->logged[i])
                set[slot_of(set, room, store->logged[i])] = store->logged[i];
        free(store->logged);
        store->logged = set;
        store->logged_room = room;
    }
    const size_t at = slot_of(store->logged, store->logged_room, rel);
    if (!store->logged[at]) {
        store->logged[at] = copy_of(rel);
        store->logged_count++;
    }
    return true;
}

void free_logged_backups(tree_store *store) {
    for (size_t i = 0; i < store->logged_room; i++)
        free(store->logged[i]);
    free(store->logged);
    store->logged = nullptr;
    store->logged_room = store->logged_count = 0;
}

bool is_logged(const tree_store &store, const char *rel) {
    return store.logged_room > 0 && store.logged[slot_of(store.logged, store.logged_room, rel)];
}

// Takes one line of the log: a backup it names goes into the set.
static bool take_line(tree_store *store, const char *line) {
    static const char backup[] = "backup ", converted[] = "converted ";
    const char *rest = strncmp(line, backup, strlen(backup)) == 0         ? line + strlen(backup)
                       : strncmp(line, converted, strlen(converted)) == 0 ? line + strlen(converted)
                                                                          : nullptr;
    char rel[4096 + 1];
    if (!rest || !read_field(rest, "rel", true, rel, sizeof rel))
        return true;
    return add_logged(store, rel);
}

bool read_logged_backups(tree_store *store) {
    int fd;
    file_status st;
    if (open_entry(*store->run_dir, "log", open_for::reading, &fd, &st) != entry_open::opened) {
        report_errno(store->path);
        return false;
    }
    char buf[64 * 1024 + 1];
    size_t len = 0;
    bool ok = true;
    for (long got; ok && (got = read_some(fd, buf + len, sizeof buf - 1 - len)) > 0;) {
        len += static_cast<size_t>(got);
        buf[len] = '\0';
        // By bytes: a power loss may leave zeros in the log's last lines, which end no
        // line (the line they are in is not taken).
        char *line = buf;
        for (char *eol; ok && (eol = static_cast<char *>(memchr(line, '\n', buf + len - line)));
             line = eol + 1) {
            *eol = '\0';
            ok = take_line(store, line);
        }
        len = static_cast<size_t>(buf + len - line);
        memmove(buf, line, len);
        // A line longer than any the log is written with: the rest of it is passed over.
        if (len == sizeof buf - 1)
            len = 0;
    }
    close_file(fd);
    if (!ok)
        report_error(store->path, ENOMEM);
    return ok;
}

// Whether converting the backup open as backup under mode gives what the file open as fd
// holds, both from their start; read_failed reported on the backup's path.
static comparison beside_backup(int fd, int backup, convert_mode mode, const char *path) {
    int err = 0;
    if (rewind_file(fd) != 0 || rewind_file(backup) != 0) {
        report_errno(path);
        return comparison::read_failed;
    }
    const comparison found = converts_to(backup, mode, fd, &err);
    if (found == comparison::read_failed)
        report_error(path, err);
    return found;
}

// Puts the backup open as backup (with status st) back over the cut file, through its
// writer, and flushes it. True when done, false reported.
[[nodiscard]] static bool put_back_from(batch_file *f, int backup, const file_status &st) {
    target_file &t = f->target;
    bool wrote;
    int64_t length;
    const int out = t.writer;
    if (out < 0) {
        report_errno_after(t.file.path, "Cannot be put back from its backup");
        return false;
    }
    const copy_failure failed = copy_keeping_holes(backup, out, st.size, true, &wrote, &length);
    if (failed != copy_failure::none || (length > st.size && set_length(out, st.size) != 0) ||
        flush_data(out) != 0 || status_of(t.file.fd, &t.file.status) != 0) {
        report_errno_after(t.file.path, "Cannot be put back from its backup");
        return false;
    }
    return true;
}

carried carry_on(batch_file *f, tree_store *store, convert_mode mode, bool own_mark) {
    const backup_file &backup = f->backup;
    const target_file &t = f->target;
    directory *kept = kept_directory(store, f->found->in);
    int fd;
    file_status st;
    switch (kept ? open_entry(*kept, backup.names.backup.base, open_for::reading, &fd, &st)
                 : entry_open::failed) {
    case entry_open::absent:
        if (!own_mark)
            return carried::fresh;
        report_error(backup.file.path, ENOENT);
        return carried::failed;
    case entry_open::not_regular:
        report(backup.file.path, "Not a regular file; left as it is");
        return carried::failed;
    case entry_open::failed:
        if (kept)
            report_errno(backup.file.path);
        return carried::failed;
    case entry_open::opened:
        break;
    }
    comparison as_old = beside_backup(t.file.fd, fd, MODE_COPY, backup.file.path);
    const comparison as_new = as_old == comparison::different
                                  ? beside_backup(t.file.fd, fd, mode, backup.file.path)
                                  : comparison::different;
    if (as_old == comparison::read_failed || as_new == comparison::read_failed) {
        close_file(fd);
        return carried::failed;
    }
    if (as_new == comparison::same) {
        if (own_mark)
            clear_file_mark(t);
        close_file(fd);
        log_line(store, "converted", f->rel);
        return carried::done;
    }
    if (as_old == comparison::different && own_mark) {
        // Cut while it was written: its old text is put back first.
        if (!put_back_from(f, fd, st)) {
            close_file(fd);
            return carried::failed;
        }
        as_old = comparison::same;
    }
    if (as_old == comparison::same) {
        f->backup.file.fd = fd;
        f->reused = true;
        return carried::reuse;
    }
    close_file(fd);
    if (is_logged(*store, f->rel)) {
        char reason[256 + 4096];
        snprintf(reason, sizeof reason,
                 "Changed since the stopped run converted it; left as it is (its old text is in "
                 "%s)",
                 backup.file.path);
        report(t.file.path, reason);
        return carried::changed;
    }
    // A backup that the log does not name never reached the disk whole.
    remove_file(kept, backup.names.backup.base);
    return carried::fresh;
}
