// What the Windows implementations of the platform share: the directory handle's inside,
// names in UTF-16, the C runtime's descriptors as system handles, and errno from the
// system's error codes.
#pragma once

#include "platform/status.h"

#include <cstdint>
#include <windows.h>

#ifndef ERROR_DISK_QUOTA_EXCEEDED
#define ERROR_DISK_QUOTA_EXCEEDED 1295L // winerror.h's, which MinGW's lacks
#endif

// The program's names are UTF-8 (wmain converts the command line): each is turned into
// UTF-16 at the system call. A directory is its path with the separator to put a name
// after it ("" for the current directory, "Z:" for the current one of drive Z), and a
// handle on it opened without delete sharing, which keeps it (and, on NTFS, every
// directory above it) from being renamed or removed while the run has it open.
struct directory {
    wchar_t *path;
    HANDLE handle;
};

// name in UTF-16, in new storage (free it), or null with errno set (EILSEQ for a name
// that is not UTF-8, ENOMEM).
wchar_t *wide_of(const char *name);

// s in UTF-8, in new storage (free it), or null with errno set.
char *utf8_of(const wchar_t *s);

// The name the system is given for name in dir (name itself with dir null): a path that
// would pass the system's 260-character limit is made absolute under the \\?\ prefix,
// which lifts it, and one from the current drive's root given as "/..." starts with "\"
// instead. In new storage, or null with errno set.
wchar_t *system_name(const directory *dir, const char *name);

// The system handle behind descriptor fd; INVALID_HANDLE_VALUE (errno EBADF) when fd is
// not open.
HANDLE handle_of(int fd);

// Sets errno to the C runtime's value for the system error code err, as the runtime's own
// calls do, so that the runtime's texts ("Permission denied", ...) describe it. Returns -1.
int fail_with(DWORD err);

// fail_with(GetLastError()).
int fail_with_last_error();

// Fills *st from the open handle h. Returns 0, or -1 with errno set.
int status_of_handle(HANDLE h, file_status *st);

// Opens the directory name in dir (the full path, with dir null) for listing where the
// user may, else only to hold it, never shared for deleting (see struct directory); with
// flags FILE_FLAG_OPEN_REPARSE_POINT, never through a link at name (a link there is
// ENOTDIR). Returns the handle, or INVALID_HANDLE_VALUE with errno set (ENOTDIR for
// what is no directory).
HANDLE open_directory_handle(const directory *dir, const char *name, DWORD flags);

// The directory open as h, named path ("dir\\", as struct directory keeps it): a handle of
// the program's that takes over both. Null with errno set (h closed and path freed)
// where h is INVALID_HANDLE_VALUE, path is null (errno as they left it) or memory is short.
directory *directory_of_handle(HANDLE h, wchar_t *path);

// A security descriptor whose access list lets only the user running the program in
// (none inherited from the directory). Null with errno set when it cannot be made.
SECURITY_DESCRIPTOR *owner_only();

// Creates the file name in dir (the full path, with dir null) as create_exclusive does,
// with flags (FILE_ATTRIBUTE_NORMAL, or others of CreateFileW's attributes and flags).
int create_exclusive_with(const directory *dir, const char *name, DWORD flags);

// A descriptor of the C runtime on h, which it then owns (closed with the descriptor);
// binary, not inherited. -1 with errno set, h closed, when none can be had.
int descriptor_of(HANDLE h, int flags);
