#include "platform/directory.h"

#include "native.h"
#include "platform/private_files.h"
#include "platform/text.h"

#include <bcrypt.h>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <direct.h>
#include <fcntl.h>

const char directory_separator[] = "\\";

bool is_separator(char c) {
    return c == '/' || c == '\\';
}

// A drive letter and its colon, "Z:", at the start of path.
static bool starts_with_drive(const char *path) {
    const char c = path[0];
    return ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')) && path[1] == ':';
}

const char *last_component(const char *path) {
    const char *name = starts_with_drive(path) ? path + 2 : path;
    for (const char *p = name; *p; p++)
        if (is_separator(*p))
            name = p + 1;
    return name;
}

// Opens the directory at prefix (a path that a name can follow: "", "Z:", "dir\\"), to
// list it where the user may, else only to hold it. Returns the handle, or
// INVALID_HANDLE_VALUE with errno set (ENOTDIR for a file).
static HANDLE open_directory_handle(const char *prefix) {
    char *dot = joined(prefix, strlen(prefix), ".");
    wchar_t *name = system_name(nullptr, dot);
    free(dot);
    if (!name)
        return INVALID_HANDLE_VALUE;
    // Shared for reading and writing, so that others still make and remove files in
    // it; never for deleting, so that it cannot be renamed or removed meanwhile.
    const DWORD share = FILE_SHARE_READ | FILE_SHARE_WRITE;
    HANDLE h = CreateFileW(name, FILE_LIST_DIRECTORY | FILE_TRAVERSE | FILE_READ_ATTRIBUTES, share,
                           nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE && GetLastError() == ERROR_ACCESS_DENIED)
        h = CreateFileW(name, FILE_READ_ATTRIBUTES, share, nullptr, OPEN_EXISTING,
                        FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    const DWORD err = GetLastError();
    free(name);
    if (h == INVALID_HANDLE_VALUE) {
        fail_with(err);
        return h;
    }
    BY_HANDLE_FILE_INFORMATION info;
    if (!GetFileInformationByHandle(h, &info) ||
        !(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
        CloseHandle(h);
        errno = ENOTDIR;
        return INVALID_HANDLE_VALUE;
    }
    return h;
}

directory *open_directory_of(const char *path) {
    const char *name = last_component(path);
    char *prefix = joined(path, static_cast<size_t>(name - path), "");
    const HANDLE h = open_directory_handle(prefix);
    wchar_t *wide = h != INVALID_HANDLE_VALUE ? wide_of(prefix) : nullptr;
    free(prefix);
    directory *d = wide ? static_cast<directory *>(malloc(sizeof(directory))) : nullptr;
    if (!d) {
        const int err = wide ? ENOMEM : errno;
        if (h != INVALID_HANDLE_VALUE)
            CloseHandle(h);
        free(wide);
        errno = err;
        return nullptr;
    }
    d->path = wide;
    d->handle = h;
    return d;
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
    const HANDLE h = CreateFileW(wide, FILE_READ_ATTRIBUTES,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                 OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | flags, nullptr);
    const DWORD err = GetLastError();
    free(wide);
    if (h == INVALID_HANDLE_VALUE)
        return fail_with(err);
    int result = status_of_handle(h, st);
    FILE_ATTRIBUTE_TAG_INFO tag;
    if (result == 0 && (flags & FILE_FLAG_OPEN_REPARSE_POINT) &&
        GetFileInformationByHandleEx(h, FileAttributeTagInfo, &tag, sizeof tag) &&
        (tag.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) &&
        (tag.ReparseTag == IO_REPARSE_TAG_SYMLINK || tag.ReparseTag == IO_REPARSE_TAG_MOUNT_POINT))
        st->mode = 0120000 | 0777;
    CloseHandle(h);
    return result;
}

int status_at(const directory &dir, const char *name, file_status *st) {
    return status_by_name(&dir, name, FILE_FLAG_OPEN_REPARSE_POINT, st);
}

int status_of_target(const directory &dir, const char *name, file_status *st) {
    return status_by_name(&dir, name, 0, st);
}

// Windows has no flush of a directory: rename_over writes its renames through before it
// returns, and NTFS logs every name it gives.
int flush_directory(const directory &, int) {
    return 0;
}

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

int rename_over(const directory &dir, const char *from, const char *to) {
    wchar_t *wide_from = system_name(&dir, from);
    wchar_t *wide_to = wide_from ? system_name(&dir, to) : nullptr;
    const bool moved = wide_to && MoveFileExW(wide_from, wide_to,
                                              MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH);
    const DWORD err = GetLastError();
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

// From the system's preferred random source where it answers.
uint64_t unguessable_number() {
    uint64_t n;
    if (BCryptGenRandom(nullptr, reinterpret_cast<UCHAR *>(&n), sizeof n,
                        BCRYPT_USE_SYSTEM_PREFERRED_RNG) == 0)
        return n;
    LARGE_INTEGER now;
    QueryPerformanceCounter(&now);
    return static_cast<uint64_t>(now.QuadPart) ^
           (static_cast<uint64_t>(GetCurrentProcessId()) << 32);
}

bool name_taken(const directory *dir, const char *name) {
    wchar_t *wide = system_name(dir, name);
    if (!wide)
        return true;
    const bool nothing_there =
        GetFileAttributesW(wide) == INVALID_FILE_ATTRIBUTES &&
        (GetLastError() == ERROR_FILE_NOT_FOUND || GetLastError() == ERROR_PATH_NOT_FOUND);
    free(wide);
    return !nothing_there;
}

// A security descriptor whose access list lets only the user running the program in
// (none inherited from the directory). Null with errno set when it cannot be made.
static SECURITY_DESCRIPTOR *owner_only() {
    static SECURITY_DESCRIPTOR sd;
    static union {
        ACL acl;
        char room[512];
    } list;
    static bool made;
    if (made)
        return &sd;
    HANDLE token;
    union {
        TOKEN_USER user;
        char room[256];
    } who;
    DWORD len;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) {
        fail_with_last_error();
        return nullptr;
    }
    const bool ok =
        GetTokenInformation(token, TokenUser, &who, sizeof who, &len) &&
        InitializeAcl(&list.acl, sizeof list, ACL_REVISION) &&
        AddAccessAllowedAce(&list.acl, ACL_REVISION, FILE_ALL_ACCESS, who.user.User.Sid) &&
        InitializeSecurityDescriptor(&sd, SECURITY_DESCRIPTOR_REVISION) &&
        SetSecurityDescriptorDacl(&sd, TRUE, &list.acl, FALSE) &&
        SetSecurityDescriptorControl(&sd, SE_DACL_PROTECTED, SE_DACL_PROTECTED);
    const DWORD err = GetLastError();
    CloseHandle(token);
    if (!ok) {
        fail_with(err);
        return nullptr;
    }
    made = true;
    return &sd;
}

// For the user alone (owner_only's access list).
int create_exclusive(const directory *dir, const char *name) {
    SECURITY_ATTRIBUTES sa = {sizeof sa, owner_only(), FALSE};
    wchar_t *wide = sa.lpSecurityDescriptor ? system_name(dir, name) : nullptr;
    if (!wide)
        return -1;
    // Shared for deleting: the run renames and removes these files while it has them open.
    const HANDLE h = CreateFileW(wide, GENERIC_READ | GENERIC_WRITE | READ_CONTROL | WRITE_DAC,
                                 FILE_SHARE_READ | FILE_SHARE_DELETE, &sa, CREATE_NEW,
                                 FILE_ATTRIBUTE_NORMAL, nullptr);
    const DWORD err = GetLastError();
    free(wide);
    if (h == INVALID_HANDLE_VALUE)
        return fail_with(err);
    return descriptor_of(h, 0);
}

// True when something exists at the path value.
static bool exists(const wchar_t *value) {
    return value[0] != L'\0' && GetFileAttributesW(value) != INVALID_FILE_ATTRIBUTES;
}

// value with its double quotes removed, in new storage, or null when memory is short.
static wchar_t *without_quotes(const wchar_t *value) {
    wchar_t *s = _wcsdup(value);
    if (!s)
        return nullptr;
    wchar_t *to = s;
    for (const wchar_t *p = value; *p; p++)
        if (*p != L'"')
            *to++ = *p;
    *to = L'\0';
    return s;
}

char *temp_dir() {
    if (const wchar_t *tmp = _wgetenv(L"TMP")) {
        if (exists(tmp))
            if (char *dir = utf8_of(tmp))
                return dir;
        if (wchar_t *unquoted = without_quotes(tmp)) {
            char *dir =
                wcscmp(unquoted, tmp) != 0 && exists(unquoted) ? utf8_of(unquoted) : nullptr;
            free(unquoted);
            if (dir)
                return dir;
        }
    }
    // The root of the current drive; of the current network share when there is none.
    const int drive = _getdrive();
    char root[4] = {static_cast<char>('A' + drive - 1), ':', '\\', '\0'};
    return copy_of(drive > 0 ? root : "\\");
}

entry_open open_entry(const directory &dir, const char *name, int *fd, file_status *st) {
    wchar_t *wide = system_name(&dir, name);
    if (!wide)
        return entry_open::failed;
    // A link is opened as itself, never followed, and is no regular file.
    const HANDLE h = CreateFileW(
        wide, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
        OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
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
    if (!is_regular(found) ||
        (GetFileInformationByHandleEx(h, FileAttributeTagInfo, &tag, sizeof tag) &&
         (tag.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT))) {
        CloseHandle(h);
        return entry_open::not_regular;
    }
    *fd = descriptor_of(h, _O_RDONLY);
    if (*fd < 0)
        return entry_open::failed;
    *st = found;
    return entry_open::opened;
}

struct directory_listing {
    HANDLE find;
    WIN32_FIND_DATAW entry;
    bool first; // entry holds the first one, not yet given
    char *name; // the one given last, in UTF-8
};

directory_listing *list_directory(const directory &dir) {
    wchar_t *pattern = system_name(&dir, "*");
    if (!pattern)
        return nullptr;
    auto *listing = static_cast<directory_listing *>(malloc(sizeof(directory_listing)));
    if (!listing) {
        free(pattern);
        errno = ENOMEM;
        return nullptr;
    }
    listing->find = FindFirstFileExW(pattern, FindExInfoBasic, &listing->entry,
                                     FindExSearchNameMatch, nullptr, 0);
    const DWORD err = GetLastError();
    free(pattern);
    if (listing->find == INVALID_HANDLE_VALUE) {
        free(listing);
        fail_with(err);
        return nullptr;
    }
    listing->first = true;
    listing->name = nullptr;
    return listing;
}

const char *next_entry(directory_listing *listing) {
    for (;;) {
        if (!listing->first && !FindNextFileW(listing->find, &listing->entry))
            return nullptr;
        listing->first = false;
        const wchar_t *name = listing->entry.cFileName;
        if (wcscmp(name, L".") == 0 || wcscmp(name, L"..") == 0)
            continue;
        free(listing->name);
        listing->name = utf8_of(name);
        if (listing->name)
            return listing->name;
    }
}

void close_listing(directory_listing *listing) {
    FindClose(listing->find);
    free(listing->name);
    free(listing);
}
