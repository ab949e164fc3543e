// The rewrite mark on Windows: an alternate data stream of the file, which moves with it
// when it is renamed, on volumes that have streams (NTFS, ReFS). Elsewhere (FAT, exFAT,
// and the volumes wine shows) the file system keeps no marks.
#include "platform/mark.h"

#include "native.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <cwchar>

static const wchar_t stream_suffix[] = L":nivrel.rewriting";

// True when the volume that h is on keeps named streams.
static bool has_streams(HANDLE h) {
    DWORD flags = 0;
    return GetVolumeInformationByHandleW(h, nullptr, 0, nullptr, nullptr, &flags, nullptr, 0) &&
           (flags & FILE_NAMED_STREAMS);
}

// The name of the mark's stream on the file open as h, in new storage, or null.
static wchar_t *stream_of(HANDLE h) {
    const DWORD n = GetFinalPathNameByHandleW(h, nullptr, 0, VOLUME_NAME_DOS);
    const size_t room = n + wcslen(stream_suffix) + 1;
    wchar_t *name = n ? static_cast<wchar_t *>(malloc(sizeof(wchar_t) * room)) : nullptr;
    if (!name)
        return nullptr;
    const DWORD len = GetFinalPathNameByHandleW(h, name, n, VOLUME_NAME_DOS);
    if (len == 0 || len >= n) {
        free(name);
        return nullptr;
    }
    wcscpy(name + len, stream_suffix);
    return name;
}

// Opens the mark's stream of the file open as fd, as CreateFileW would with access and
// disposition. Returns its handle, or INVALID_HANDLE_VALUE with errno set (ENOTSUP where
// the volume keeps no streams; ENOENT where the file has no mark, when opening one).
static HANDLE open_stream(int fd, DWORD access, DWORD disposition) {
    const HANDLE h = handle_of(fd);
    if (h == INVALID_HANDLE_VALUE)
        return h;
    if (!has_streams(h)) {
        errno = ENOTSUP;
        return INVALID_HANDLE_VALUE;
    }
    wchar_t *name = stream_of(h);
    if (!name) {
        fail_with_last_error();
        return INVALID_HANDLE_VALUE;
    }
    const HANDLE mark = CreateFileW(name, access, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                                    disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
    const DWORD err = GetLastError();
    free(name);
    if (mark == INVALID_HANDLE_VALUE)
        fail_with(err);
    return mark;
}

int set_mark(int fd, const char *text) {
    const HANDLE mark = open_stream(fd, GENERIC_WRITE, CREATE_ALWAYS);
    if (mark == INVALID_HANDLE_VALUE)
        return -1;
    DWORD put = 0;
    const bool done = WriteFile(mark, text, static_cast<DWORD>(strlen(text)), &put, nullptr) &&
                      put == strlen(text) && FlushFileBuffers(mark);
    const DWORD err = GetLastError();
    CloseHandle(mark);
    return done ? 0 : fail_with(err);
}

mark_read read_mark(int fd, char *text) {
    const HANDLE mark = open_stream(fd, GENERIC_READ, OPEN_EXISTING);
    if (mark == INVALID_HANDLE_VALUE)
        return errno == ENOTSUP  ? mark_read::unsupported
               : errno == ENOENT ? mark_read::none
                                 : mark_read::failed;
    DWORD got = 0;
    const bool read = ReadFile(mark, text, mark_room - 1, &got, nullptr);
    const DWORD err = GetLastError();
    CloseHandle(mark);
    if (!read) {
        fail_with(err);
        return mark_read::failed;
    }
    text[got] = '\0';
    return mark_read::found;
}

void remove_mark(int fd) {
    const HANDLE h = handle_of(fd);
    if (h == INVALID_HANDLE_VALUE || !has_streams(h))
        return;
    if (wchar_t *name = stream_of(h)) {
        DeleteFileW(name);
        free(name);
    }
}
