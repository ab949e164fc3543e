#include "native.h"

#include <cerrno>
#include <cstring>

// 100-nanosecond steps from 1601 to 1970.
constexpr int64_t steps_before_1970 = 116444736000000000;

// A time of the system's, in 100-nanosecond steps since 1601, as nanoseconds since 1970.
static int64_t nanoseconds(int64_t steps_since_1601) {
    return (steps_since_1601 - steps_before_1970) * 100;
}

// The same, from the two halves of a FILETIME.
static int64_t nanoseconds(const FILETIME &t) {
    return nanoseconds(static_cast<int64_t>(t.dwHighDateTime) << 32 | t.dwLowDateTime);
}

// The kind bits of a file on disk. Windows keeps who may do what in access lists, not in
// permission bits: there are none.
static uint32_t mode_of(DWORD attributes) {
    return attributes & FILE_ATTRIBUTE_DIRECTORY ? directory_kind : regular_kind;
}

// The status of a file on disk from the queries of its parts, where the one query of all
// fails (wine, on a handle the process inherited): the volume is 0 where the system
// cannot say which it is, and no other file is then taken for this one.
static int status_by_parts(HANDLE h, file_status *st) {
    FILE_BASIC_INFO basic;
    FILE_STANDARD_INFO standard;
    FILE_ID_INFO id;
    if (!GetFileInformationByHandleEx(h, FileBasicInfo, &basic, sizeof basic) ||
        !GetFileInformationByHandleEx(h, FileStandardInfo, &standard, sizeof standard))
        return fail_with_last_error();
    if (GetFileInformationByHandleEx(h, FileIdInfo, &id, sizeof id)) {
        st->volume = id.VolumeSerialNumber;
        memcpy(&st->index, id.FileId.Identifier, sizeof st->index);
    }
    st->size = standard.EndOfFile.QuadPart;
    st->links = standard.NumberOfLinks;
    st->modified = nanoseconds(basic.LastWriteTime.QuadPart);
    st->changed = nanoseconds(basic.ChangeTime.QuadPart);
    st->mode = mode_of(basic.FileAttributes);
    return 0;
}

// The status of a file on disk: its volume's serial number and its index there (what
// the runtime's stat leaves 0), its size, the time its data was last written, and the
// time anything of it changed where the file system keeps one (else the write time).
static int status_of_disk_file(HANDLE h, file_status *st) {
    BY_HANDLE_FILE_INFORMATION info;
    if (!GetFileInformationByHandle(h, &info))
        return status_by_parts(h, st);
    st->volume = info.dwVolumeSerialNumber;
    st->index = static_cast<uint64_t>(info.nFileIndexHigh) << 32 | info.nFileIndexLow;
    st->size =
        static_cast<int64_t>(static_cast<uint64_t>(info.nFileSizeHigh) << 32 | info.nFileSizeLow);
    st->links = info.nNumberOfLinks;
    st->modified = nanoseconds(info.ftLastWriteTime);
    FILE_BASIC_INFO basic;
    st->changed = GetFileInformationByHandleEx(h, FileBasicInfo, &basic, sizeof basic)
                      ? nanoseconds(basic.ChangeTime.QuadPart)
                      : st->modified;
    st->mode = mode_of(info.dwFileAttributes);
    return 0;
}

int status_of_handle(HANDLE h, file_status *st) {
    *st = file_status{};
    switch (GetFileType(h)) {
    case FILE_TYPE_DISK:
        return status_of_disk_file(h, st);
    case FILE_TYPE_CHAR: // the console, NUL, a serial port
        st->mode = 0020000;
        return 0;
    case FILE_TYPE_PIPE:
        st->mode = 0010000;
        return 0;
    default:
        return GetLastError() == NO_ERROR ? 0 : fail_with_last_error();
    }
}

int status_of(int fd, file_status *st) {
    const HANDLE h = handle_of(fd);
    return h == INVALID_HANDLE_VALUE ? -1 : status_of_handle(h, st);
}

// The index and the time the file was made: a volume keeps its serial number across a
// remount, and the index with its birth time tells this file from one of another volume.
// Windows keeps no generation number. Fills *id for the file open as h, whose status is st.
static int identity_from(HANDLE h, const file_status &st, lasting_identity *id) {
    FILE_BASIC_INFO basic;
    if (!GetFileInformationByHandleEx(h, FileBasicInfo, &basic, sizeof basic))
        return fail_with_last_error();
    *id = lasting_identity();
    id->index = st.index;
    id->born = nanoseconds(basic.CreationTime.QuadPart);
    return 0;
}

int status_and_identity_of(int fd, file_status *st, lasting_identity *id) {
    const HANDLE h = handle_of(fd);
    if (h == INVALID_HANDLE_VALUE || status_of_handle(h, st) != 0)
        return -1;
    return identity_from(h, *st, id);
}
