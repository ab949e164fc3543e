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

static SECURITY_DESCRIPTOR owner_only_sd;
static union {
    ACL acl;
    char room[512];
} owner_only_list;

// Makes owner_only_sd, once for all threads (a whole tree's run creates files in several
// at once). TRUE when made; else FALSE, the system's error in *error, and the next call
// tries again.
static BOOL CALLBACK make_owner_only(PINIT_ONCE, PVOID error, PVOID *) {
    HANDLE token;
    union {
        TOKEN_USER user;
        char room[256];
    } who;
    DWORD len;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) {
        *static_cast<DWORD *>(error) = GetLastError();
        return FALSE;
    }
    const bool ok =
        GetTokenInformation(token, TokenUser, &who, sizeof who, &len) &&
        InitializeAcl(&owner_only_list.acl, sizeof owner_only_list, ACL_REVISION) &&
        AddAccessAllowedAce(&owner_only_list.acl, ACL_REVISION, FILE_ALL_ACCESS,
                            who.user.User.Sid) &&
        InitializeSecurityDescriptor(&owner_only_sd, SECURITY_DESCRIPTOR_REVISION) &&
        SetSecurityDescriptorDacl(&owner_only_sd, TRUE, &owner_only_list.acl, FALSE) &&
        SetSecurityDescriptorControl(&owner_only_sd, SE_DACL_PROTECTED, SE_DACL_PROTECTED);
    *static_cast<DWORD *>(error) = GetLastError();
    CloseHandle(token);
    return ok;
}

SECURITY_DESCRIPTOR *owner_only() {
    static INIT_ONCE once = INIT_ONCE_STATIC_INIT;
    DWORD error = ERROR_SUCCESS;
    if (InitOnceExecuteOnce(&once, make_owner_only, &error, nullptr))
        return &owner_only_sd;
    fail_with(error);
    return nullptr;
}

// For the user alone (owner_only's access list).
int create_exclusive_with(const directory *dir, const char *name, DWORD flags) {
    SECURITY_ATTRIBUTES sa = {sizeof sa, owner_only(), FALSE};
    wchar_t *wide = sa.lpSecurityDescriptor ? system_name(dir, name) : nullptr;
    if (!wide)
        return -1;
    // Shared for deleting: the run renames and removes these files while it has them open.
    const HANDLE h =
        CreateFileW(wide, GENERIC_READ | GENERIC_WRITE | READ_CONTROL | WRITE_DAC,
                    FILE_SHARE_READ | FILE_SHARE_DELETE, &sa, CREATE_NEW, flags, nullptr);
    const DWORD err = GetLastError();
    free(wide);
    if (h == INVALID_HANDLE_VALUE)
        return fail_with(err);
    return descriptor_of(h, 0);
}

int create_exclusive(const directory *dir, const char *name) {
    return create_exclusive_with(dir, name, FILE_ATTRIBUTE_NORMAL);
}
