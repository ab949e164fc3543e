// Test helper: holds a file open until its standard input ends, so that another process
// meets its share mode or its lock.
//     hold_open read|write|lock PATH
// read: open for reading, sharing reading only; write: open for writing, sharing reading;
// lock: open for reading, sharing everything, and locked as a run of nivrel locks it.
// Prints "held" once the file is open (and locked).
#include <cstdio>
#include <cwchar>
#include <windows.h>

extern "C" int wmain(int argc, wchar_t *argv[]) {
    if (argc != 3)
        return 2;
    const bool write = wcscmp(argv[1], L"write") == 0, lock = wcscmp(argv[1], L"lock") == 0;
    const DWORD share =
        lock ? FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE : FILE_SHARE_READ;
    const HANDLE h = CreateFileW(argv[2], write ? GENERIC_WRITE : GENERIC_READ, share, nullptr,
                                 OPEN_EXISTING, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        printf("cannot open: %lu\n", GetLastError());
        return 1;
    }
    // The byte nivrel's runs lock: the last but one of the largest file.
    OVERLAPPED at = {};
    at.Offset = 0xFFFFFFFE;
    at.OffsetHigh = 0x7FFFFFFF;
    if (lock && !LockFileEx(h, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at)) {
        printf("cannot lock: %lu\n", GetLastError());
        return 1;
    }
    printf("held\n");
    fflush(stdout);
    char c;
    DWORD got;
    while (ReadFile(GetStdHandle(STD_INPUT_HANDLE), &c, 1, &got, nullptr) && got > 0) {
    }
    CloseHandle(h);
    return 0;
}
