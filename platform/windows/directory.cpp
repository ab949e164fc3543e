/*
 * Finds, opens and queries a directory, and renames, removes or opens the files in it. A directory
 * is held as two things: an open handle and the wide-character prefix of its path. Calls on a file
 * join that prefix to a name and go to the system by the full path. The handle, not shared for
 * deleting, keeps the directory from being renamed or removed under that prefix until
 * close_directory. Failures are reported through errno, translated from the system's last error,
 * which is saved before clean-up calls can overwrite it.
 */
#include "platform/directory.h"

#include "native.h"
#include "platform/text.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <fcntl.h>

const char directory_separator[] = "\\";

bool is_separator(char c) {
    return c == '/' || c == '\\';
}

// A drive letter and its colon, "Z:", at the start of path.
static bool starts_with_drive(const char *path) {
    const char c = path[0];
    // An empty path fails on its first character, so path[1] is read only after a letter.
    return ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')) && path[1] == ':';
}

// Points into path, copying nothing: "C:notes.txt" and "a\b/notes.txt" both give "notes.txt",
// while "a\" gives the empty string at its end.
const char *last_component(const char *path) {
    const char *name = starts_with_drive(path) ? path + 2 : path;
    for (const char *p = name; *p; p++)
        if (is_separator(*p))
            name = p + 1;
    return name;
}

// True when h, opened as itself, is a symbolic link or a junction (a mount point): what
// the program counts as a link, where other reparse points (a file of the cloud, say) are
// what they stand for.
static bool is_link_handle(HANDLE h) {
    FILE_ATTRIBUTE_TAG_INFO tag;
    // A failed query counts as no link.
    return GetFileInformationByHandleEx(h, FileAttributeTagInfo, &tag, sizeof tag) &&
           (tag.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) &&
           (tag.ReparseTag == IO_REPARSE_TAG_SYMLINK ||
            tag.ReparseTag == IO_REPARSE_TAG_MOUNT_POINT);
}

// Returns a handle the caller must close, or INVALID_HANDLE_VALUE with errno set. With
// FILE_FLAG_OPEN_REPARSE_POINT in flags a link is refused with ENOTDIR; without it, links are
// followed.
HANDLE open_directory_handle(const directory *dir, const char *name, DWORD flags) {
    wchar_t *wide = system_name(dir, name);
    if (!wide)
        return INVALID_HANDLE_VALUE;
    // Shared for reading and writing, so that others still make and remove files in
    // it; never for deleting, so that it cannot be renamed or removed meanwhile.
    const DWORD share = FILE_SHARE_READ | FILE_SHARE_WRITE;
    // CreateFileW opens a directory only with this flag.
    flags |= FILE_FLAG_BACKUP_SEMANTICS;
    HANDLE h = CreateFileW(wide, FILE_LIST_DIRECTORY | FILE_TRAVERSE | FILE_READ_ATTRIBUTES, share,
                           nullptr, OPEN_EXISTING, flags, nullptr);
    // A directory that may not be listed can still be opened for its attributes alone.
    if (h == INVALID_HANDLE_VALUE && GetLastError() == ERROR_ACCESS_DENIED)
        h = CreateFileW(wide, FILE_READ_ATTRIBUTES, share, nullptr, OPEN_EXISTING, flags, nullptr);
    const DWORD err = GetLastError();
    free(wide);
    if (h == INVALID_HANDLE_VALUE) {
        fail_with(err);
        return h;
    }
    BY_HANDLE_FILE_INFORMATION info;
    // Checked on the open handle, so the answer is about the very object opened, whatever happens
    // to the name.
    if (!GetFileInformationByHandle(h, &info) ||
        !(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) ||
        ((flags & FILE_FLAG_OPEN_REPARSE_POINT) && is_link_handle(h))) {
        CloseHandle(h);
        errno = ENOTDIR;
        return INVALID_HANDLE_VALUE;
    }
    return h;
}

// Takes over both h and path: they pass to the new directory, or are released here on failure.
// Either may arrive invalid, with errno already set by the step that failed.
directory *directory_of_handle(HANDLE h, wchar_t *path) {
    directory *d = h != INVALID_HANDLE_VALUE && path
                       ? static_cast<directory *>(malloc(sizeof(directory)))
                       : nullptr;
    if (!d) {
        // Saved first, since the clean-up may change errno; ENOMEM applies only when both
        // arguments were good.
        const int err = h != INVALID_HANDLE_VALUE && path ? ENOMEM : errno;
        if (h != INVALID_HANDLE_VALUE)
            CloseHandle(h);
        free(path);
        errno = err;
        return nullptr;
    }
    d->path = path;
    d->handle = h;
    return d;
}

directory *open_directory_of(const char *path, refusal *why) {
    *why = refusal::none;
    const char *name = last_component(path);
    char *prefix = joined(path, static_cast<size_t>(name - path), "");
    // The "." makes every prefix openable: "a\b.txt" opens "a\.", a bare "b.txt" opens ".", and
    // "C:b.txt" opens "C:.", the current directory of that drive and not its root.
    char *dot = joined(prefix, strlen(prefix), ".");
    const HANDLE h = open_directory_handle(nullptr, dot, 0);
    free(dot);
    wchar_t *wide = h != INVALID_HANDLE_VALUE ? wide_of(prefix) : nullptr;
    free(prefix);
    return directory_of_handle(h, wide);
}

void close_directory(directory *dir) {
    if (!dir)
        return;
    CloseHandle(dir->handle);
    free(dir->path);
    free(dir);
}

// The status of name in dir (the full path, with dir null); of a link itself when
// flags has FILE_FLAG_OPEN_REPARSE_POINT.
static int status_by_name(const directory *dir, const char *name, DWORD flags, file_status *st) {
    wchar_t *wide = system_name(dir, name);
    if (!wide)
        return -1;
    // Asking for attributes alone lets a file be examined even where its contents may not be read.
    const HANDLE h = CreateFileW(wide, FILE_READ_ATTRIBUTES,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                 OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | flags, nullptr);
    const DWORD err = GetLastError();
    free(wide);
    if (h == INVALID_HANDLE_VALUE)
        return fail_with(err);
    int result = status_of_handle(h, st);
    // Only the mode is replaced; the other fields stay those of the link itself.
    if (result == 0 && (flags & FILE_FLAG_OPEN_REPARSE_POINT) && is_link_handle(h))
        st->mode = link_kind;
    CloseHandle(h);
    return result;
}

int status_at(const directory &dir, const char *name, file_status *st) {
    return status_by_name(&dir, name, FILE_FLAG_OPEN_REPARSE_POINT, st);
}

// Follows links, so a link whose target is gone fails here while status_at still describes it.
int status_of_target(const directory &dir, const char *name, file_status *st) {
    return status_by_name(&dir, name, 0, st);
}

bool can_flush_directory() {
    return false;
}

int flush_directory(const directory &) {
    errno = ENOTSUP;
    return -1;
}

// Counts UTF-16 units against the volume's limit for one component: with a limit of 255, 255 units
// pass and 256 give ENAMETOOLONG. A name that cannot be converted, or a volume that does not
// answer, passes as well.
int check_name_length(const directory &dir, const char *name) {
    DWORD longest = 0;
    wchar_t *wide = wide_of(name);
    const bool too_long = wide &&
                          GetVolumeInformationByHandleW(dir.handle, nullptr, 0, nullptr, &longest,
                                                        nullptr, nullptr, 0) &&
                          wcslen(wide) > longest;
    free(wide);
    if (!too_long)
        return 0;
    errno = ENAMETOOLONG;
    return -1;
}

// Replaces an existing file named to, and returns only once the move has reached the disk.
int rename_over(const directory &dir, const char *from, const char *to) {
    wchar_t *wide_from = system_name(&dir, from);
    wchar_t *wide_to = wide_from ? system_name(&dir, to) : nullptr;
    const bool moved = wide_to && MoveFileExW(wide_from, wide_to,
                                              MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH);
    const DWORD err = GetLastError();
    // Without wide_to no move was tried, and system_name has already set errno.
    const int result = moved ? 0 : wide_to ? fail_with(err) : -1;
    free(wide_from);
    free(wide_to);
    return result;
}

int remove_file(const directory *dir, const char *name) {
    wchar_t *wide = system_name(dir, name);
    if (!wide)
        return -1;
    const bool removed = DeleteFileW(wide);
    const DWORD err = GetLastError();
    free(wide);
    return removed ? 0 : fail_with(err);
}

entry_open open_entry(const directory &dir, const char *name, open_for access, int *fd,
                      file_status *st) {
    wchar_t *wide = system_name(&dir, name);
    if (!wide)
        return entry_open::failed;
    // A link is opened as itself, never followed, and is no regular file. Appending, the
    // runtime moves to the end before each write (_O_APPEND).
    const HANDLE h =
        CreateFileW(wide, access == open_for::reading ? GENERIC_READ : GENERIC_WRITE,
                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                    FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    const DWORD err = GetLastError();
    free(wide);
    if (h == INVALID_HANDLE_VALUE) {
        fail_with(err);
        return errno == ENOENT ? entry_open::absent : entry_open::failed;
    }
    file_status found;
    FILE_ATTRIBUTE_TAG_INFO tag;
    if (status_of_handle(h, &found) != 0) {
        CloseHandle(h);
        return entry_open::failed;
    }
    // Stricter than is_link_handle: a reparse point of any kind is turned away, since the handle
    // is on the point itself.
    if (!is_regular(found) ||
        (GetFileInformationByHandleEx(h, FileAttributeTagInfo, &tag, sizeof tag) &&
         (tag.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT))) {
        CloseHandle(h);
        return entry_open::not_regular;
    }
    *fd = descriptor_of(h, access == open_for::reading   ? _O_RDONLY
                           : access == open_for::writing ? _O_WRONLY
                                                         : _O_WRONLY | _O_APPEND);
    // descriptor_of has already closed h when it fails; on success the descriptor owns it.
    if (*fd < 0)
        return entry_open::failed;
    *st = found;
    return entry_open::opened;
}
