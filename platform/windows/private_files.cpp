// The Windows side of private files (platform/steps.h): created with an access
// list of the user alone.
#include "platform/steps.h"

#include "native.h"

#include <bcrypt.h>
#include <cerrno>
#include <cstdlib>

// From the system's preferred random source where it answers.
uint64_t unguessable_number() {
    uint64_t n;
    if (BCryptGenRandom(nullptr, reinterpret_cast<UCHAR *>(&n), sizeof n,
                        BCRYPT_USE_SYSTEM_PREFERRED_RNG) == 0)
        return n;
    LARGE_INTEGER now;
    QueryPerformanceCounter(&now);
    return static_cast<uint64_t>(now.QuadPart) ^
           (static_cast<uint64_t>(GetCurrentProcessId()) << 32);
}

bool name_taken(const directory *dir, const char *name) {
    wchar_t *wide = system_name(dir, name);
    if (!wide)
        return true;
    const bool nothing_there =
        GetFileAttributesW(wide) == INVALID_FILE_ATTRIBUTES &&
        (GetLastError() == ERROR_FILE_NOT_FOUND || GetLastError() == ERROR_PATH_NOT_FOUND);
    free(wide);
    return !nothing_there;
}

// A security descriptor whose access list lets only the user running the program in
// (none inherited from the directory). Null with errno set when it cannot be made.
static SECURITY_DESCRIPTOR *owner_only() {
    static SECURITY_DESCRIPTOR sd;
    static union {
        ACL acl;
        char room[512];
    } list;
    static bool made;
    if (made)
        return &sd;
    HANDLE token;
    union {
        TOKEN_USER user;
        char room[256];
    } who;
    DWORD len;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) {
        fail_with_last_error();
        return nullptr;
    }
    const bool ok =
        GetTokenInformation(token, TokenUser, &who, sizeof who, &len) &&
        InitializeAcl(&list.acl, sizeof list, ACL_REVISION) &&
        AddAccessAllowedAce(&list.acl, ACL_REVISION, FILE_ALL_ACCESS, who.user.User.Sid) &&
        InitializeSecurityDescriptor(&sd, SECURITY_DESCRIPTOR_REVISION) &&
        SetSecurityDescriptorDacl(&sd, TRUE, &list.acl, FALSE) &&
        SetSecurityDescriptorControl(&sd, SE_DACL_PROTECTED, SE_DACL_PROTECTED);
    const DWORD err = GetLastError();
    CloseHandle(token);
    if (!ok) {
        fail_with(err);
        return nullptr;
    }
    made = true;
    return &sd;
}

// For the user alone (owner_only's access list).
int create_exclusive(const directory *dir, const char *name) {
    SECURITY_ATTRIBUTES sa = {sizeof sa, owner_only(), FALSE};
    wchar_t *wide = sa.lpSecurityDescriptor ? system_name(dir, name) : nullptr;
    if (!wide)
        return -1;
    // Shared for deleting: the run renames and removes these files while it has them open.
    const HANDLE h = CreateFileW(wide, GENERIC_READ | GENERIC_WRITE | READ_CONTROL | WRITE_DAC,
                                 FILE_SHARE_READ | FILE_SHARE_DELETE, &sa, CREATE_NEW,
                                 FILE_ATTRIBUTE_NORMAL, nullptr);
    const DWORD err = GetLastError();
    free(wide);
    if (h == INVALID_HANDLE_VALUE)
        return fail_with(err);
    return descriptor_of(h, 0);
}
