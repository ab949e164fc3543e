// The test helpers of files.h on Windows: names in UTF-8, turned into UTF-16 at each call.
#include "../files.h"

#include <cstdio>
#include <random>
#include <stdexcept>
#include <windows.h>

// UTF-16 never needs more units than UTF-8 has bytes, so the size plus a terminator is room
// enough. The length of -1 makes n count the terminator, which the resize drops: a two-byte letter
// gives n = 2 and one unit. A failed conversion gives an empty string.
static std::wstring wide(const std::string &s) {
    std::wstring w(s.size() + 1, L'\0');
    const int n = MultiByteToWideChar(CP_UTF8, 0, s.c_str(), -1, w.data(), int(w.size()));
    w.resize(n > 0 ? n - 1 : 0);
    return w;
}

static std::string utf8(const std::wstring &w) {
    // One UTF-16 unit takes at most three bytes; a surrogate pair takes four for its two units.
    std::string s(w.size() * 3 + 1, '\0');
    const int n =
        WideCharToMultiByte(CP_UTF8, 0, w.c_str(), -1, s.data(), int(s.size()), nullptr, nullptr);
    s.resize(n > 0 ? n - 1 : 0);
    return s;
}

// Under TMP (else the system's temporary directory), as the tests' scratch space.
scratch_dir::scratch_dir() {
    wchar_t base[MAX_PATH + 1];
    const DWORD n = GetTempPathW(MAX_PATH + 1, base);
    if (n == 0)
        throw std::runtime_error("no temporary directory");
    std::random_device random;
    for (int tries = 0; tries < 100; tries++) {
        // GetTempPathW ends its result with a backslash, so none is added here.
        const std::string name = utf8(base) + "nivrel-test." + std::to_string(random());
        // Fails when the name already exists, so the directory is always a new one; another random
        // number is then tried.
        if (CreateDirectoryW(wide(name).c_str(), nullptr)) {
            path_ = name;
            return;
        }
    }
    throw std::runtime_error("cannot make a scratch directory");
}

// Works depth first, because RemoveDirectoryW removes only an empty directory.
static void remove_tree(const std::wstring &dir) {
    WIN32_FIND_DATAW entry;
    const HANDLE find = FindFirstFileW((dir + L"\\*").c_str(), &entry);
    if (find != INVALID_HANDLE_VALUE) {
        do {
            const std::wstring name = entry.cFileName;
            // Following these would recurse into the same directory again, or climb out of the
            // tree.
            if (name == L"." || name == L"..")
                continue;
            const std::wstring path = dir + L"\\" + name;
            // DeleteFileW refuses a read-only file. The directory test below uses the attributes
            // found by the search, which this does not change.
            SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL);
            if (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
                remove_tree(path);
            else
                DeleteFileW(path.c_str());
        } while (FindNextFileW(find, &entry));
        // An open search handle would keep the directory from going away.
        FindClose(find);
    }
    RemoveDirectoryW(dir.c_str());
}

scratch_dir::~scratch_dir() {
    remove_tree(wide(path_));
}

// The mode says only whether the file is read-only (no owner write bit).
void write_file(const std::string &path, const std::string &content, mode_t mode) {
    const std::wstring name = wide(path);
    // CREATE_ALWAYS is denied on an existing read-only file, so a file written earlier with mode
    // 0444 could not be rewritten otherwise.
    SetFileAttributesW(name.c_str(), FILE_ATTRIBUTE_NORMAL);
    const HANDLE h =
        CreateFileW(name.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    DWORD put = 0;
    if (h == INVALID_HANDLE_VALUE ||
        !WriteFile(h, content.data(), DWORD(content.size()), &put, nullptr) ||
        put != content.size())
        throw std::runtime_error("cannot write " + path);
    CloseHandle(h);
    if (!(mode & 0200))
        SetFileAttributesW(name.c_str(), FILE_ATTRIBUTE_READONLY);
}

std::string read_file(const std::string &path) {
    // Shares everything, so that a file another handle has open for writing can still be read.
    const HANDLE h = CreateFileW(wide(path).c_str(), GENERIC_READ,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                 OPEN_EXISTING, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        throw std::runtime_error("cannot read " + path);
    std::string content;
    char buf[65536];
    DWORD got;
    while (ReadFile(h, buf, sizeof buf, &got, nullptr) && got > 0)
        content.append(buf, got);
    CloseHandle(h);
    return content;
}

bool file_exists(const std::string &path) {
    return GetFileAttributesW(wide(path).c_str()) != INVALID_FILE_ATTRIBUTES;
}

// Gives full paths, in the order the file system lists them, and an empty list when nothing
// matches.
std::vector<std::string> entries_with_prefix(const std::string &dir, const std::string &prefix) {
    std::vector<std::string> paths;
    WIN32_FIND_DATAW entry;
    const HANDLE find = FindFirstFileW(wide(dir + "\\" + prefix + "*").c_str(), &entry);
    if (find == INVALID_HANDLE_VALUE)
        return paths;
    do
        paths.push_back(dir + "\\" + utf8(entry.cFileName));
    while (FindNextFileW(find, &entry));
    FindClose(find);
    return paths;
}
