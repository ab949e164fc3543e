// Listing a directory's entries, through FindFirstFileExW.
#include "native.h"
#include "platform/directory.h"

#include <cerrno>
#include <cstdlib>
#include <cwchar>

// Made by list_directory, advanced by next_entry and freed by close_listing; it owns both the
// search handle and name.
struct directory_listing {
    HANDLE find;
    WIN32_FIND_DATAW entry;
    bool first; // entry holds the first one, not yet given
    char *name; // the one given last, in UTF-8
};

directory_listing *list_directory(const directory &dir) {
    wchar_t *pattern = system_name(&dir, "*");
    if (!pattern)
        return nullptr;
    auto *listing = static_cast<directory_listing *>(malloc(sizeof(directory_listing)));
    if (!listing) {
        free(pattern);
        errno = ENOMEM;
        return nullptr;
    }
    // The search already fills entry with its first result, so next_entry must give that one
    // before it asks for another.
    listing->find = FindFirstFileExW(pattern, FindExInfoBasic, &listing->entry,
                                     FindExSearchNameMatch, nullptr, 0);
    const DWORD err = GetLastError();
    free(pattern);
    if (listing->find == INVALID_HANDLE_VALUE) {
        free(listing);
        fail_with(err);
        return nullptr;
    }
    listing->first = true;
    // malloc leaves the fields unset, and next_entry frees name before it stores the first one.
    listing->name = nullptr;
    return listing;
}

// The name returned belongs to the listing and lasts until the next call or close_listing. The
// directory's own "." and ".." are passed over, as is a name for which utf8_of gives null.
const char *next_entry(directory_listing *listing) {
    for (;;) {
        if (!listing->first && !FindNextFileW(listing->find, &listing->entry))
            return nullptr;
        listing->first = false;
        const wchar_t *name = listing->entry.cFileName;
        if (wcscmp(name, L".") == 0 || wcscmp(name, L"..") == 0)
            continue;
        free(listing->name);
        listing->name = utf8_of(name);
        if (listing->name)
            return listing->name;
    }
}

// Also frees the name given last; listing must not be null.
void close_listing(directory_listing *listing) {
    FindClose(listing->find);
    free(listing->name);
    free(listing);
}
