// The rewrite mark on Windows: an alternate data stream of the backup, which moves with
// it when it is renamed, on volumes that have streams (NTFS, ReFS). Elsewhere (FAT,
// exFAT, and the volumes wine shows) no mark is set and none is found.
#include "platform/mark.h"

#include "native.h"
#include "platform/mark_text.h"

#include <cstdio>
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

int set_rewrite_mark(int fd, const file_status &of, const lasting_identity &lasting) {
    const HANDLE h = handle_of(fd);
    if (h == INVALID_HANDLE_VALUE)
        return -1;
    if (!has_streams(h))
        return 0;
    wchar_t *name = stream_of(h);
    if (!name)
        return fail_with_last_error();
    const HANDLE mark =
        CreateFileW(name, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    const DWORD err = GetLastError();
    free(name);
    if (mark == INVALID_HANDLE_VALUE)
        return fail_with(err);
    char text[128];
    mark_text(of, lasting, text, sizeof text);
    DWORD put = 0;
    const bool done = WriteFile(mark, text, static_cast<DWORD>(strlen(text)), &put, nullptr) &&
                      put == strlen(text) && FlushFileBuffers(mark);
    const DWORD write_err = GetLastError();
    CloseHandle(mark);
    return done ? 0 : fail_with(write_err);
}

void clear_rewrite_mark(int fd) {
    const HANDLE h = handle_of(fd);
    if (h == INVALID_HANDLE_VALUE || !has_streams(h))
        return;
    if (wchar_t *name = stream_of(h)) {
        DeleteFileW(name);
        free(name);
    }
}

rewrite_mark find_rewrite_mark(const directory &dir, const char *name, const file_status &of,
                               const lasting_identity &lasting) {
    file_status st;
    // Only a regular file can be a backup: a link is not followed.
    if (!has_streams(dir.handle) || status_at(dir, name, &st) != 0 || !is_regular(st))
        return rewrite_mark::none;
    wchar_t *file = system_name(&dir, name);
    const size_t len = file ? wcslen(file) : 0;
    wchar_t *stream =
        file ? static_cast<wchar_t *>(malloc(sizeof(wchar_t) * (len + wcslen(stream_suffix) + 1)))
             : nullptr;
    if (!stream) {
        free(file);
        return rewrite_mark::none;
    }
    wcscpy(stream, file);
    wcscpy(stream + len, stream_suffix);
    free(file);
    const HANDLE mark = CreateFileW(stream, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE,
                                    nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    free(stream);
    if (mark == INVALID_HANDLE_VALUE)
        return rewrite_mark::none;
    char found[128] = {};
    DWORD got = 0;
    const bool read = ReadFile(mark, found, sizeof found - 1, &got, nullptr);
    CloseHandle(mark);
    if (!read)
        return rewrite_mark::none;
    found[got] = '\0';
    return names_the_file(found, of, lasting) ? rewrite_mark::this_file : rewrite_mark::other_file;
}
