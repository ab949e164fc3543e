#include "platform/walk.h"

#include "native.h"
#include "platform/steps.h"
#include "platform/text.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <cwchar>

// A directory's path as struct directory keeps it: path followed by a separator, unless
// a name can follow it as it is: it ends in one, or is a drive's current directory ("Z:")
// or the current one ("").
static char *directory_prefix(const char *path) {
    const size_t len = strlen(path);
    return joined(path, len, last_component(path) == path + len ? "" : directory_separator);
}

// Fills *st from dir, a handle just made (or null, errno set). Returns dir, or null with
// errno set.
static directory *with_status(directory *dir, file_status *st) {
    if (dir && status_of_handle(dir->handle, st) != 0) {
        const int err = errno;
        close_directory(dir);
        errno = err;
        return nullptr;
    }
    return dir;
}

directory *open_directory(const char *path, file_status *st, refusal *why) {
    *why = refusal::none;
    char *prefix = directory_prefix(path);
    char *dot = joined(prefix, strlen(prefix), ".");
    const HANDLE h = open_directory_handle(nullptr, dot, 0);
    free(dot);
    wchar_t *wide = h != INVALID_HANDLE_VALUE ? wide_of(prefix) : nullptr;
    free(prefix);
    return with_status(directory_of_handle(h, wide), st);
}

directory *open_subdirectory(const directory &dir, const char *name, file_status *st) {
    const HANDLE h = open_directory_handle(&dir, name, FILE_FLAG_OPEN_REPARSE_POINT);
    wchar_t *wide = h != INVALID_HANDLE_VALUE ? wide_of(name) : nullptr;
    wchar_t *path = nullptr;
    if (wide) {
        const size_t dir_len = wcslen(dir.path), name_len = wcslen(wide);
        path = static_cast<wchar_t *>(malloc(sizeof(wchar_t) * (dir_len + name_len + 2)));
        if (path) {
            wmemcpy(path, dir.path, dir_len);
            wmemcpy(path + dir_len, wide, name_len);
            wcscpy(path + dir_len + name_len, L"\\");
        } else {
            errno = ENOMEM;
        }
        free(wide);
    }
    return with_status(directory_of_handle(h, path), st);
}

// The name of an entry as the system lists it (len UTF-16 units, not terminated), in
// UTF-8 in new storage; null with errno set: EILSEQ for a name that is no text (a lone
// surrogate), which no UTF-8 name could open again.
static char *listed_name(const wchar_t *name, int len) {
    const int n =
        WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, name, len, nullptr, 0, nullptr, nullptr);
    char *text = n > 0 ? static_cast<char *>(malloc(static_cast<size_t>(n) + 1)) : nullptr;
    if (!text) {
        errno = n > 0 ? ENOMEM : EILSEQ;
        return nullptr;
    }
    WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, name, len, text, n, nullptr, nullptr);
    text[n] = '\0';
    return text;
}

// Adds the names of one buffer of entries (the system's list, each entry NextEntryOffset
// past the last) to *names. 0, or -1 with errno set.
static int add_listed(const char *buffer, char ***names, size_t *count, size_t *room) {
    for (const char *at = buffer;;) {
        const FILE_ID_BOTH_DIR_INFO *e = reinterpret_cast<const FILE_ID_BOTH_DIR_INFO *>(at);
        const int len = static_cast<int>(e->FileNameLength / sizeof(wchar_t));
        const bool dots = (len == 1 && e->FileName[0] == L'.') ||
                          (len == 2 && e->FileName[0] == L'.' && e->FileName[1] == L'.');
        if (!dots) {
            char *name = listed_name(e->FileName, len);
            if (!name || add_to_listing(names, count, room, name) != 0)
                return -1;
        }
        if (e->NextEntryOffset == 0)
            return 0;
        at += e->NextEntryOffset;
    }
}

// Listed through the handle itself, so that what is listed is the very directory opened,
// whatever its name leads to now; from the start each time.
int list_directory(const directory &dir, char ***names, size_t *count) {
    *names = nullptr;
    *count = 0;
    constexpr DWORD buffer_size = 64 * 1024;
    char *buffer = static_cast<char *>(malloc(buffer_size));
    if (!buffer) {
        errno = ENOMEM;
        return -1;
    }
    size_t room = 0;
    int result = 0;
    for (FILE_INFO_BY_HANDLE_CLASS which = FileIdBothDirectoryRestartInfo;;
         which = FileIdBothDirectoryInfo) {
        if (!GetFileInformationByHandleEx(dir.handle, which, buffer, buffer_size)) {
            if (GetLastError() != ERROR_NO_MORE_FILES)
                result = fail_with_last_error();
            break;
        }
        if ((result = add_listed(buffer, names, count, &room)) != 0)
            break;
    }
    const int err = errno;
    free(buffer);
    return result == 0 ? 0 : fail_listing(names, count, err);
}

// Its access list the user's alone, as a private file's (owner_only).
int make_directory(const directory &dir, const char *name) {
    SECURITY_ATTRIBUTES sa = {sizeof sa, owner_only(), FALSE};
    wchar_t *wide = sa.lpSecurityDescriptor ? system_name(&dir, name) : nullptr;
    if (!wide)
        return -1;
    const bool made = CreateDirectoryW(wide, &sa);
    const DWORD err = GetLastError();
    free(wide);
    return made ? 0 : fail_with(err);
}

// Fails while anyone has it open without sharing it for deleting: every handle of the
// program's on a directory (see struct directory), which is closed first.
int remove_directory(const directory &dir, const char *name) {
    wchar_t *wide = system_name(&dir, name);
    if (!wide)
        return -1;
    const bool removed = RemoveDirectoryW(wide);
    const DWORD err = GetLastError();
    free(wide);
    return removed ? 0 : fail_with(err);
}

// Windows flushes a file at a time (FlushFileBuffers), and a volume only for an
// administrator, through a handle on the volume itself.
bool can_flush_file_system() {
    return false;
}

int flush_file_system(const directory &) {
    errno = ENOTSUP;
    return -1;
}

// Made absolute as the system makes a name absolute (the current directory, or the
// current one of the drive named, put before it; "." and ".." resolved), without the
// separator at its end but at a drive's root. Links are followed when it is opened, as
// every name of the user's is.
char *absolute_path(const char *path) {
    wchar_t *wide = system_name(nullptr, *path ? path : ".");
    const DWORD n = wide ? GetFullPathNameW(wide, 0, nullptr, nullptr) : 0;
    wchar_t *full = n ? static_cast<wchar_t *>(malloc(sizeof(wchar_t) * n)) : nullptr;
    const DWORD len = full ? GetFullPathNameW(wide, n, full, nullptr) : 0;
    const DWORD err = GetLastError();
    free(wide);
    if (len == 0 || len >= n) {
        free(full);
        if (wide)
            fail_with(n && !full ? ERROR_NOT_ENOUGH_MEMORY : err);
        return nullptr;
    }
    size_t end = len;
    while (end > 1 && (full[end - 1] == L'\\' || full[end - 1] == L'/') && full[end - 2] != L':')
        end--;
    full[end] = L'\0';
    char *text = utf8_of(full);
    free(full);
    return text;
}

// A file of the directory for temporary files that the system deletes once it is closed
// (at the latest when the process ends, however it ends), kept in memory as far as the
// system can (FILE_ATTRIBUTE_TEMPORARY).
int create_memory_file() {
    char *dir = temp_dir();
    if (!dir)
        return -1;
    const size_t dir_len = strlen(dir);
    const char *sep = dir_len == 0 || is_separator(dir[dir_len - 1]) ? "" : directory_separator;
    char *prefix = joined(dir, dir_len, sep);
    free(dir);
    char *stem = joined(prefix, strlen(prefix), "nivrel-tree.");
    free(prefix);
    const size_t prefix_len = strlen(stem);
    char *name = static_cast<char *>(malloc(prefix_len + private_name_digits + 1));
    if (!name) {
        free(stem);
        errno = ENOMEM;
        return -1;
    }
    memcpy(name, stem, prefix_len + 1);
    free(stem);
    int fd = -1;
    for (int tries = 0; fd < 0 && tries <= 100; tries++) {
        pick_private_name(nullptr, name, prefix_len);
        fd = create_exclusive_with(nullptr, name,
                                   FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE);
        if (fd < 0 && errno != EEXIST)
            break;
    }
    free(name);
    return fd;
}

// The C runtime's own limit on its descriptors (msvcrt's 2048), which nothing raises.
int raise_open_file_limit() {
    return 2048;
}

// A console that takes the terminal's sequences the progress line uses (Windows 10 and
// later): on an older one the line is not shown.
bool standard_error_is_terminal() {
    const HANDLE h = GetStdHandle(STD_ERROR_HANDLE);
    DWORD mode;
    return h != INVALID_HANDLE_VALUE && GetConsoleMode(h, &mode) &&
           ((mode & ENABLE_VIRTUAL_TERMINAL_PROCESSING) ||
            SetConsoleMode(h, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING));
}
