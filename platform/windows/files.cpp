#include "platform/files.h"

#include "native.h"
#include "platform/steps.h"

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <fcntl.h>
#include <io.h>
#include <share.h>
#include <sys/stat.h>

// Binary, whatever the stream's own mode: standard error stays text for the program's
// messages, while the bytes of a conversion written to it pass as they are.
int duplicate_stream(int stream) {
    const int fd = _dup(stream);
    if (fd >= 0)
        _setmode(fd, _O_BINARY);
    return fd;
}

// Opens path through the C runtime, binary, not inherited, letting others read the file
// but not write it while it is open: a second open of the same file for writing (under
// any name) fails with EACCES, and so does this one while another program writes it.
static int open_sharing_reads(const char *path, int flags) {
    wchar_t *wide = system_name(nullptr, path);
    if (!wide)
        return -1;
    int fd = -1;
    const errno_t err =
        _wsopen_s(&fd, wide, flags | _O_BINARY | _O_NOINHERIT, _SH_DENYWR, _S_IREAD | _S_IWRITE);
    free(wide);
    if (err != 0) {
        errno = err;
        return -1;
    }
    return fd;
}

// Links are followed as the system follows them: nothing is refused.
int open_named_source(const char *path, refusal *why) {
    *why = refusal::none;
    return open_sharing_reads(path, _O_RDONLY);
}

// The runtime refuses a directory itself; one reached otherwise the same way.
const int directory_source_error = EACCES;

// Windows takes the hint only as a file is opened (FILE_FLAG_SEQUENTIAL_SCAN), and the
// runtime's open gives no way to pass it.
void expect_sequential_reads(int) {}

// Created as a file anyone may read and write, not read-only, whatever the source is.
int open_named_destination(const char *path, const file_status &, refusal *why) {
    *why = refusal::none;
    return open_sharing_reads(path, _O_WRONLY | _O_CREAT);
}

int open_in(const directory &dir, const char *name, open_for access, file_status *st,
            refusal *why) {
    *why = refusal::none;
    wchar_t *wide = system_name(&dir, name);
    if (!wide)
        return -1;
    const bool reading = access == open_for::reading;
    // Read, the file may still be written by others (this run among them, to write it
    // back: the check that it did not change catches the others); written, it may only be
    // read. Never shared for deleting: the file keeps its name for the whole run.
    const DWORD share = reading ? FILE_SHARE_READ | FILE_SHARE_WRITE : FILE_SHARE_READ;
    const HANDLE h = CreateFileW(wide, reading ? GENERIC_READ : GENERIC_WRITE, share, nullptr,
                                 OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    const DWORD err = GetLastError();
    free(wide);
    if (h == INVALID_HANDLE_VALUE)
        return fail_with(err);
    const int fd = descriptor_of(h, reading ? _O_RDONLY : 0);
    if (fd < 0)
        return -1;
    if (status_of(fd, st) != 0)
        return fail_closing(fd, errno);
    return fd;
}

// Runs lock the one byte at the end of the largest file: the lock is the system's, held
// until the handle is closed, and no read or write of the file ever meets it.
constexpr uint64_t lock_offset = (uint64_t{1} << 63) - 2;

lock_result lock_exclusive(int fd) {
    const HANDLE h = handle_of(fd);
    if (h == INVALID_HANDLE_VALUE)
        return lock_result::failed;
    OVERLAPPED at = {};
    at.Offset = static_cast<DWORD>(lock_offset);
    at.OffsetHigh = static_cast<DWORD>(lock_offset >> 32);
    if (LockFileEx(h, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at))
        return lock_result::locked;
    const DWORD err = GetLastError();
    if (err == ERROR_LOCK_VIOLATION || err == ERROR_IO_PENDING)
        return lock_result::held_elsewhere;
    fail_with(err);
    return lock_result::failed;
}

void close_file(int fd) {
    _close(fd);
}

int close_written(int fd) {
    return _close(fd) == 0 ? 0 : -1;
}

// The most one call of the runtime moves: its counts are unsigned int.
constexpr size_t most_per_call = 1u << 30;

int rewind_file(int fd) {
    return _lseeki64(fd, 0, SEEK_SET) == 0 ? 0 : -1;
}

long read_some(int fd, void *buf, size_t n) {
    return _read(fd, buf, static_cast<unsigned>(n < most_per_call ? n : most_per_call));
}

long write_some(int fd, const void *buf, size_t n) {
    return _write(fd, buf, static_cast<unsigned>(n < most_per_call ? n : most_per_call));
}

// Windows copies between names only (CopyFile), never between open files.
bool kernel_copy(int, int) {
    return false;
}

int flush_data(int fd) {
    return flush_file(fd);
}

int flush_file(int fd) {
    const HANDLE h = handle_of(fd);
    if (h == INVALID_HANDLE_VALUE)
        return -1;
    return FlushFileBuffers(h) ? 0 : fail_with_last_error();
}

int set_length(int fd, int64_t length) {
    const HANDLE h = handle_of(fd);
    if (h == INVALID_HANDLE_VALUE)
        return -1;
    FILE_END_OF_FILE_INFO end;
    end.EndOfFile.QuadPart = length;
    return SetFileInformationByHandle(h, FileEndOfFileInfo, &end, sizeof end)
               ? 0
               : fail_with_last_error();
}

int reserve_space(int fd, int64_t length) {
    const HANDLE h = handle_of(fd);
    if (h == INVALID_HANDLE_VALUE)
        return -1;
    file_status st;
    // An allocation below the file's size would cut it.
    if (length == 0 || status_of_handle(h, &st) != 0 || length <= st.size)
        return 0;
    FILE_ALLOCATION_INFO room;
    room.AllocationSize.QuadPart = length;
    if (SetFileInformationByHandle(h, FileAllocationInfo, &room, sizeof room))
        return 0;
    const DWORD err = GetLastError();
    if (err == ERROR_DISK_FULL || err == ERROR_HANDLE_DISK_FULL || err == ERROR_DISK_QUOTA_EXCEEDED)
        return fail_with(err);
    if (err == ERROR_FILE_TOO_LARGE) {
        errno = EFBIG;
        return -1;
    }
    // A file system that cannot reserve space.
    return 0;
}

// Block cloning (ReFS) is left out: copying serves every file system.
int clone_file(int, int) {
    errno = ENOTSUP;
    return -1;
}

// The steps of the copy that keeps holes (platform/copy.cpp). Windows shows no holes
// through the runtime's descriptors: every byte is copied, through memory.

int64_t seek_data(int, int64_t from) {
    return from;
}

int64_t seek_hole(int, int64_t) {
    return INT64_MAX;
}

int punch_hole(int, int64_t, int64_t) {
    errno = ENOTSUP;
    return -1;
}

long copy_by_kernel(int, int64_t *, int, int64_t *, size_t) {
    errno = ENOTSUP;
    return -1;
}

// Moves up to n bytes between fd and buf at offset at: reading or writing, as much as
// one call does. Returns the count (0 at the end of a file read), or -1 with errno set.
static long transfer_at(int fd, bool writing, void *buf, size_t n, int64_t at) {
    const HANDLE h = handle_of(fd);
    if (h == INVALID_HANDLE_VALUE)
        return -1;
    OVERLAPPED where = {};
    where.Offset = static_cast<DWORD>(at);
    where.OffsetHigh = static_cast<DWORD>(static_cast<uint64_t>(at) >> 32);
    const DWORD want = static_cast<DWORD>(n < most_per_call ? n : most_per_call);
    DWORD done = 0;
    const BOOL ok =
        writing ? WriteFile(h, buf, want, &done, &where) : ReadFile(h, buf, want, &done, &where);
    if (!ok)
        return GetLastError() == ERROR_HANDLE_EOF ? 0 : fail_with_last_error();
    return static_cast<long>(done);
}

long read_at(int fd, void *buf, size_t n, int64_t at) {
    return transfer_at(fd, false, buf, n, at);
}

long write_at(int fd, const void *buf, size_t n, int64_t at) {
    return transfer_at(fd, true, const_cast<void *>(buf), n, at);
}

// WriteFile on a full disk may have written part of its bytes when it fails.
const bool failed_writes_may_write = true;

// Windows writes a file's data back as it sees fit until it is flushed.
void start_writeback(int, int64_t, int64_t) {}
