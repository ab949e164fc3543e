// The system's error codes as errno values: the mapping the C runtime applies in its own
// calls (open, read, write), so that a failure of a direct system call reads the same.
#include "native.h"

#include <cerrno>

namespace {
// A row pairing a system code with the errno value that fail_with gives for it.
struct error_pair {
    DWORD system;
    int value;
};
} // namespace

// No code appears twice, so the order of the rows carries no meaning. Several codes share a value,
// and callers branch on the result: open_entry reports ENOENT as an absent entry, so
// ERROR_PATH_NOT_FOUND counts there just as ERROR_FILE_NOT_FOUND does, and set_mark takes ENOTSUP
// to mean that marks are unsupported.
static const error_pair errors[] = {{ERROR_INVALID_FUNCTION, EINVAL},
                                    {ERROR_FILE_NOT_FOUND, ENOENT},
                                    {ERROR_PATH_NOT_FOUND, ENOENT},
                                    {ERROR_TOO_MANY_OPEN_FILES, EMFILE},
                                    {ERROR_ACCESS_DENIED, EACCES},
                                    {ERROR_INVALID_HANDLE, EBADF},
                                    {ERROR_ARENA_TRASHED, ENOMEM},
                                    {ERROR_NOT_ENOUGH_MEMORY, ENOMEM},
                                    {ERROR_INVALID_BLOCK, ENOMEM},
                                    {ERROR_OUTOFMEMORY, ENOMEM},
                                    {ERROR_INVALID_ACCESS, EINVAL},
                                    {ERROR_INVALID_DATA, EINVAL},
                                    {ERROR_INVALID_DRIVE, ENOENT},
                                    {ERROR_CURRENT_DIRECTORY, EACCES},
                                    {ERROR_NOT_SAME_DEVICE, EXDEV},
                                    {ERROR_NO_MORE_FILES, ENOENT},
                                    {ERROR_LOCK_VIOLATION, EACCES},
                                    {ERROR_SHARING_VIOLATION, EACCES},
                                    {ERROR_BAD_NETPATH, ENOENT},
                                    {ERROR_NETWORK_ACCESS_DENIED, EACCES},
                                    {ERROR_BAD_NET_NAME, ENOENT},
                                    {ERROR_FILE_EXISTS, EEXIST},
                                    {ERROR_CANNOT_MAKE, EACCES},
                                    {ERROR_FAIL_I24, EACCES},
                                    {ERROR_INVALID_PARAMETER, EINVAL},
                                    {ERROR_DRIVE_LOCKED, EACCES},
                                    {ERROR_BROKEN_PIPE, EPIPE},
                                    {ERROR_NO_DATA, EPIPE},
                                    {ERROR_DISK_FULL, ENOSPC},
                                    {ERROR_HANDLE_DISK_FULL, ENOSPC},
                                    {ERROR_DISK_QUOTA_EXCEEDED, ENOSPC},
                                    {ERROR_INVALID_TARGET_HANDLE, EBADF},
                                    {ERROR_NEGATIVE_SEEK, EINVAL},
                                    {ERROR_SEEK_ON_DEVICE, EACCES},
                                    {ERROR_DIR_NOT_EMPTY, ENOTEMPTY},
                                    {ERROR_NOT_LOCKED, EACCES},
                                    {ERROR_BAD_PATHNAME, ENOENT},
                                    {ERROR_LOCK_FAILED, EACCES},
                                    {ERROR_ALREADY_EXISTS, EEXIST},
                                    {ERROR_FILENAME_EXCED_RANGE, ENOENT},
                                    {ERROR_NOT_ENOUGH_QUOTA, ENOMEM},
                                    {ERROR_DIRECTORY, ENOTDIR},
                                    {ERROR_CALL_NOT_IMPLEMENTED, ENOSYS},
                                    {ERROR_NOT_SUPPORTED, ENOTSUP},

                                    {ERROR_WRITE_PROTECT, EACCES},
                                    {ERROR_NO_UNICODE_TRANSLATION, EILSEQ}};

// Sets errno from the table, or else from a range of codes, and returns -1 so that a caller can
// fail in one statement. The code is a parameter because callers often free memory or close a
// handle first, which may replace the thread's last error; they save it before that.
int fail_with(DWORD err) {
    // Stays for a code that neither the table nor the range covers, such as ERROR_FILE_TOO_LARGE
    // (223), which is why reserve_space sets EFBIG itself.
    int value = EINVAL;
    // ERROR_NOT_READY (21), for example, has no row and leaves the loop as EINVAL; lying between
    // 19 and 36, it then becomes EACCES.
    for (const error_pair &e : errors)
        if (e.system == err)
            value = e.value;
    // The runtime's range of write-protect and sharing errors.
    if (err >= ERROR_WRITE_PROTECT && err <= ERROR_SHARING_BUFFER_EXCEEDED && value == EINVAL)
        value = EACCES;
    errno = value;
    return -1;
}

// Fits only directly after the failed call, since whatever runs in between may change what
// GetLastError gives.
int fail_with_last_error() {
    return fail_with(GetLastError());
}
