// The directory for temporary files on Windows: TMP, or the root of the current drive.
#include "native.h"
#include "platform/directory.h"
#include "platform/text.h"

#include <cstdlib>
#include <cwchar>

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
    // "/": the root of the current drive (of the current network share when there is
    // none), named as the user reads it in messages: /nivrel.N.
    return copy_of("/");
}
