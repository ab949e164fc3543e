#include "platform/streams.h"

#include "native.h"
#include "platform/directory.h"

#include <cstring>
#include <fcntl.h>
#include <io.h>
#include <share.h>

static bool closed[3];

// Also sets the modes of the streams: standard input and output binary, since every byte
// of a converted text must pass as it is (in text mode each LF written becomes CR LF);
// standard error stays text, so that each line of a message ends in CR LF.
void open_standard_descriptors() {
    for (int fd = 0; fd <= 2; fd++) {
        if (_get_osfhandle(fd) >= 0)
            continue;
        closed[fd] = true;
        int nul = -1;
        if (_wsopen_s(&nul, L"NUL", _O_RDWR | _O_BINARY | _O_NOINHERIT, _SH_DENYNO, 0) != 0 ||
            (nul != fd && (_dup2(nul, fd) != 0 || _close(nul) != 0)))
            _exit(1);
    }
    _setmode(0, _O_BINARY);
    _setmode(1, _O_BINARY);
}

bool closed_at_start(int fd) {
    return fd >= 0 && fd <= 2 && closed[fd];
}

// The number that digits spell, or -1 when they spell none below 1000.
static int descriptor_number(const char *digits) {
    int n = 0;
    for (const char *p = digits; *p; p++) {
        if (*p < '0' || *p > '9' || n >= 100)
            return -1;
        n = n * 10 + (*p - '0');
    }
    return *digits ? n : -1;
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

void write_standard_error(const char *text, size_t n) {
    for (size_t done = 0; done < n;) {
        const int put = _write(2, text + done, static_cast<unsigned>(n - done));
        if (put <= 0)
            return;
        done += static_cast<size_t>(put);
    }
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
