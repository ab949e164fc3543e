#include "platform/streams.h"

#include "native.h"
#include "platform/directory.h"
#include "platform/steps.h"

#include <cstring>
#include <fcntl.h>
#include <io.h>
#include <share.h>

bool descriptor_is_open(int fd) {
    return _get_osfhandle(fd) >= 0;
}

int open_null_device_as(int fd) {
    int nul = -1;
    if (_wsopen_s(&nul, L"NUL", _O_RDWR | _O_BINARY | _O_NOINHERIT, _SH_DENYNO, 0) != 0)
        return -1;
    if (nul != fd && (_dup2(nul, fd) != 0 || _close(nul) != 0))
        return -1;
    return 0;
}

// Windows has no /dev: the names the POSIX build gives its streams are taken as they are
// written, with either separator, so that the same command lines work. Nothing on disk is
// looked at (a file \dev\stdout on the current drive cannot be named so).
int standard_stream(const char *path) {
    const bool in_dev =
        is_separator(path[0]) && strncmp(path + 1, "dev", 3) == 0 && is_separator(path[4]);
    if (!in_dev)
        return -1;
    const char *name = path + 5;
    static const char *const names[] = {"stdin", "stdout", "stderr"};
    for (int fd = 0; fd <= 2; fd++)
        if (strcmp(name, names[fd]) == 0)
            return fd;
    if (strncmp(name, "fd", 2) == 0 && is_separator(name[2]))
        return descriptor_number(name + 3);
    return -1;
}

// The most bytes of a message turned into UTF-16 at once: each gives one unit at most,
// and an LF two (CR LF).
constexpr size_t console_piece = 512;

// How long the next piece of text, which is longer than console_piece, is: at most
// console_piece bytes, ending where a character of UTF-8 ends (its continuation bytes are
// never cut from its lead byte).
static size_t piece_end(const char *text) {
    size_t end = console_piece;
    for (int back = 0; back < 3 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80; back++)
        end--;
    return (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80 ? console_piece : end;
}

// Writes the n bytes of text, UTF-8, to the console h as the characters they spell, each
// LF as CR LF, as text mode ends a line; a byte that spells none shows as U+FFFD. The
// console takes UTF-16 whatever its code page, which would show each byte of a name's
// UTF-8 as a character of its own. Nothing is allocated: an interruption's thread
// writes here too.
static void write_console(HANDLE h, const char *text, size_t n) {
    wchar_t wide[console_piece], line[2 * console_piece];
    while (n > 0) {
        const size_t take = n > console_piece ? piece_end(text) : n;
        const int units = MultiByteToWideChar(CP_UTF8, 0, text, static_cast<int>(take), wide,
                                              static_cast<int>(console_piece));
        DWORD len = 0;
        for (int i = 0; i < units; i++) {
            if (wide[i] == L'\n')
                line[len++] = L'\r';
            line[len++] = wide[i];
        }
        for (DWORD done = 0, put; done < len; done += put)
            if (!WriteConsoleW(h, line + done, len - done, &put, nullptr) || put == 0)
                return;
        text += take;
        n -= take;
    }
}

// True when h is a console, which is written in characters rather than bytes.
static bool is_console(HANDLE h) {
    DWORD mode;
    return GetConsoleMode(h, &mode) != 0;
}

// To a file or a pipe: the UTF-8 bytes, through the runtime's text mode.
static void write_error_bytes(const char *text, size_t n) {
    for (size_t done = 0; done < n;) {
        const int put = _write(2, text + done, static_cast<unsigned>(n - done));
        if (put <= 0)
            return;
        done += static_cast<size_t>(put);
    }
}

void write_standard_error(const char *text, size_t n) {
    const HANDLE h = handle_of(2);
    if (h != INVALID_HANDLE_VALUE && is_console(h))
        write_console(h, text, n);
    else
        write_error_bytes(text, n);
}

// What NtQueryInformationFile tells of a pipe (FilePipeLocalInformation): how much a
// write may put in it now without waiting.
namespace {
struct pipe_information {
    ULONG type, configuration, most_instances, instances, inbound_quota, readable, outbound_quota,
        writable, state, end;
};
struct io_status {
    union {
        LONG status;
        void *pointer;
    };
    ULONG_PTR information;
};
} // namespace

extern "C" LONG NTAPI NtQueryInformationFile(HANDLE, io_status *, void *, ULONG, int);
constexpr int pipe_local_information = 24;

// A pipe takes what its free room holds; a console or file takes a line at once. Text
// mode turns each LF into CR LF, so a pipe is given no more than half its room.
void write_standard_error_without_waiting(const char *text, size_t n) {
    const HANDLE h = handle_of(2);
    if (h == INVALID_HANDLE_VALUE)
        return;
    size_t room = 4096;
    if (is_console(h)) {
        write_console(h, text, n < room ? n : room);
        return;
    }
    if (GetFileType(h) == FILE_TYPE_PIPE) {
        pipe_information pipe;
        io_status io;
        if (NtQueryInformationFile(h, &io, &pipe, sizeof pipe, pipe_local_information) != 0)
            return;
        room = pipe.writable / 2;
    }
    const int put = _write(2, text, static_cast<unsigned>(n < room ? n : room));
    (void)put;
}
