#include "platform/access.h"

#include "native.h"

#include <aclapi.h>
#include <cerrno>
#include <cstdio>

// The C runtime knows one permission, read-only, and a copy is never made read-only.
uint32_t copy_mode(const file_status &) {
    return 0666;
}

// Gives the copy the file's access list, protected from what its directory would pass
// on, so that exactly those who may read the file may read the copy. The owner is the
// user running the program: giving another needs a privilege the program does not ask
// for. Where the list cannot be read or given (FAT keeps none), the copy keeps the one
// it was created with, which lets in its owner alone; with owner_only, it keeps that one
// anyway. The read-only attribute and the file's alternate data streams are not copied.
int copy_access(int fd, int from, const file_status &, bool owner_only) {
    const HANDLE copy = handle_of(fd), file = handle_of(from);
    if (copy == INVALID_HANDLE_VALUE || file == INVALID_HANDLE_VALUE)
        return -1;
    if (owner_only)
        return 0;
    PACL list = nullptr;
    PSECURITY_DESCRIPTOR sd = nullptr;
    if (GetSecurityInfo(file, SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, &list,
                        nullptr, &sd) != ERROR_SUCCESS)
        return 0;
    if (list)
        SetSecurityInfo(copy, SE_FILE_OBJECT,
                        DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION, nullptr,
                        nullptr, list, nullptr);
    LocalFree(sd);
    return 0;
}

// Windows has no privileges that go with a file and that a write takes away: a file never
// has any to read, give or take.
int read_privileges(int, file_privileges *privileges) {
    *privileges = file_privileges();
    return 0;
}

int give_privileges(int, const file_privileges &privileges) {
    if (!has_privileges(privileges))
        return 0;
    errno = ENOTSUP;
    return -1;
}

int remove_privileges(int) {
    return 0;
}

bool owner_trusted(const file_status &, const file_status &) {
    return true;
}

void describe_owner(const file_status &st, char *text, size_t room) {
    snprintf(text, room, "user %u", static_cast<unsigned>(st.owner));
}
