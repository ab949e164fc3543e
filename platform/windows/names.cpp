#include "native.h"

#include <cerrno>
#include <cstdlib>
#include <cwchar>
#include <fcntl.h>
#include <io.h>

wchar_t *wide_of(const char *name) {
    const int n = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, name, -1, nullptr, 0);
    if (n <= 0) {
        errno = EILSEQ;
        return nullptr;
    }
    wchar_t *wide = static_cast<wchar_t *>(malloc(sizeof(wchar_t) * static_cast<size_t>(n)));
    if (!wide) {
        errno = ENOMEM;
        return nullptr;
    }
    MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, name, -1, wide, n);
    return wide;
}

char *utf8_of(const wchar_t *s) {
    const int n = WideCharToMultiByte(CP_UTF8, 0, s, -1, nullptr, 0, nullptr, nullptr);
    char *text = n > 0 ? static_cast<char *>(malloc(static_cast<size_t>(n))) : nullptr;
    if (!text) {
        errno = n > 0 ? ENOMEM : EILSEQ;
        return nullptr;
    }
    WideCharToMultiByte(CP_UTF8, 0, s, -1, text, n, nullptr, nullptr);
    return text;
}

// Past this many characters a name may not reach the system without the \\?\ prefix (the
// limit for a directory, 12 below that of a file, since it must hold an 8.3 name).
constexpr size_t short_name_limit = MAX_PATH - 12;

// path, a name longer than the system takes as it is, made absolute (its "." and ".."
// resolved, "/" turned into "\\") under the prefix that lifts the limit: \\?\C:\... or,
// for a network path, \\?\UNC\server\.... In new storage (path freed), or null with errno
// set.
static wchar_t *long_form(wchar_t *path) {
    if (wcsncmp(path, L"\\\\?\\", 4) == 0)
        return path;
    const DWORD n = GetFullPathNameW(path, 0, nullptr, nullptr);
    wchar_t *full = n ? static_cast<wchar_t *>(malloc(sizeof(wchar_t) * (n + 8))) : nullptr;
    if (!full || GetFullPathNameW(path, n, full + 8, nullptr) == 0) {
        const DWORD err = GetLastError();
        free(full);
        free(path);
        if (n && !full)
            errno = ENOMEM;
        else
            fail_with(err);
        return nullptr;
    }
    free(path);
    const wchar_t *rest = full + 8;
    const bool network = rest[0] == L'\\' && rest[1] == L'\\';
    const wchar_t *prefix = network ? L"\\\\?\\UNC" : L"\\\\?\\";
    if (network)
        rest++;
    // Moved to the front, behind the prefix; the two may overlap.
    const size_t prefix_len = wcslen(prefix);
    wmemmove(full + prefix_len, rest, wcslen(rest) + 1);
    wmemcpy(full, prefix, prefix_len);
    return full;
}

wchar_t *system_name(const directory *dir, const char *name) {
    wchar_t *wide = wide_of(name);
    if (!wide)
        return nullptr;
    const size_t dir_len = dir ? wcslen(dir->path) : 0;
    const size_t name_len = wcslen(wide);
    wchar_t *path = static_cast<wchar_t *>(malloc(sizeof(wchar_t) * (dir_len + name_len + 1)));
    if (!path) {
        free(wide);
        errno = ENOMEM;
        return nullptr;
    }
    wmemcpy(path, dir ? dir->path : L"", dir_len);
    wmemcpy(path + dir_len, wide, name_len + 1);
    free(wide);
    // A path from the root of the current drive (/nivrel.N, the temporary file's name
    // without TMP) starts with a backslash, which Windows reads as it reads "/" there:
    // wine would take "/..." for a path of its Linux host, whatever the current drive.
    if (path[0] == L'/' && path[1] != L'/' && path[1] != L'\\')
        path[0] = L'\\';
    return dir_len + name_len < short_name_limit ? path : long_form(path);
}

HANDLE handle_of(int fd) {
    const intptr_t h = _get_osfhandle(fd);
    if (h == -1 || h == -2) {
        errno = EBADF;
        return INVALID_HANDLE_VALUE;
    }
    return reinterpret_cast<HANDLE>(h);
}

int descriptor_of(HANDLE h, int flags) {
    const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(h), flags);
    if (fd < 0) {
        CloseHandle(h);
        errno = EMFILE;
        return -1;
    }
    _setmode(fd, _O_BINARY);
    return fd;
}
