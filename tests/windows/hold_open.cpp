// Test helper: holds a file open with a share mode of its choice until its standard input
// ends, so that another process meets that share mode.
//     hold_open read|write|read-deny-write PATH
// "read": open for reading, sharing reading only; "write": open for writing, sharing
// reading; Prints "held" once the file is open.
#include <cstdio>
#include <cstring>
#include <windows.h>

extern "C" int wmain(int argc, wchar_t *argv[]) {
    if (argc != 3)
        return 2;
    const bool write = wcscmp(argv[1], L"write") == 0;
    const HANDLE h = CreateFileW(argv[2], write ? GENERIC_WRITE : GENERIC_READ, FILE_SHARE_READ,
                                 nullptr, write ? OPEN_ALWAYS : OPEN_EXISTING, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        printf("cannot open: %lu\n", GetLastError());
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
