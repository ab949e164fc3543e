// A file's directory, opened once: every later look at a name in it, every new file and
// every rename there goes through the handle, so that a directory swapped meanwhile for
// a link is never followed.
#pragma once

#include "refusal.h"
#include "status.h"

#include <cstddef>

// An open directory; the platform's own.
struct directory;

// The separator put between a directory and a name: "/", or "\\" on Windows.
extern const char directory_separator[];

// True when c separates directories: "/", and on Windows "\\" as well.
bool is_separator(char c);

// Where path's last component starts: just after its last directory separator ("/"; on
// Windows also "\\", and the ":" of a drive), or path itself when it has none. A pointer
// into path.
const char *last_component(const char *path);

// The name of path's last component in its directory: last_component, or "." when path
// ends in a separator.
const char *base_name(const char *path);

// Opens the directory that holds path's last component ("." when there is none), to
// work relative to it: for reading, else, where the user may search it but not read it,
// as a path only. A symbolic link on the way is followed only when its owner is the
// runner, root, or the owner of the directory it leads to (else the walk is refused:
// refusal::link_of_another_user), and what was checked is what is opened. On Windows,
// where names are joined to the directory's path and links are followed as the system
// follows them (only administrators make them there), the handle (open without delete
// sharing) keeps the directory from being renamed or removed meanwhile; a drive-relative
// path (Z:notes.txt) keeps its drive. Returns the handle, or null with the refusal in
// *why, or, where *why is refusal::none, errno set.
[[nodiscard]] directory *open_directory_of(const char *path, refusal *why);

// Closes dir (nothing with dir null) and frees it.
void close_directory(directory *dir);

// The status of name in dir, of a link itself rather than what it leads to. Returns 0,
// or -1 with errno set.
[[nodiscard]] int status_at(const directory &dir, const char *name, file_status *st);

// The status of what name in dir leads to (following links). Returns 0, or -1 with
// errno set.
[[nodiscard]] int status_of_target(const directory &dir, const char *name, file_status *st);

// Whether flush_directory can be done here: not on Windows, which has no flush of a
// directory (rename_over writes its renames through; what else changes a name lasts as
// NTFS's log keeps it).
bool can_flush_directory();

// Flushes dir, so that names just given there survive a crash; where it was opened as a
// path only, flushes the whole file system it is on, through a file created in it (EBADF
// before there is one). Returns 0, or -1 with errno set (ENOTSUP where
// can_flush_directory says no).
[[nodiscard]] int flush_directory(const directory &dir);

// Whether dir's file system takes a name as long as name (which has no separator).
// Returns 0, or -1 with errno set (ENAMETOOLONG where it is too long). On Windows the
// limit is the volume's, in UTF-16 units.
[[nodiscard]] int check_name_length(const directory &dir, const char *name);

// Renames from over to, both in dir, replacing whatever to is but a directory (on
// Windows also but a read-only file or one open without delete sharing, EACCES; the
// rename is written through before it returns). Returns 0, or -1 with errno set.
[[nodiscard]] int rename_over(const directory &dir, const char *from, const char *to);

// Removes the file name from dir, or, with dir null, the file at the full path name.
// Async-signal-safe (on Windows called from the system's thread for interruptions).
// Returns 0, or -1 with errno set.
int remove_file(const directory *dir, const char *name);

// Room for a private file's name: the prefix and the number create_private_file adds.
constexpr size_t private_name_digits = 20;

// Writes into name, after its first prefix_len bytes, a random decimal number (no
// leading zero) that no entry of dir (the full path, with dir null) has. name has room
// for private_name_digits more.
void pick_private_name(const directory *dir, char *name, size_t prefix_len);

// Creates the file name in dir (the full path, with dir null), readable and writable by
// its owner only (mode 0600; on Windows an access list of the user alone), never opening
// anything that was there, and open so that it can be renamed and removed while open; while the
// name is taken, picks another (pick_private_name). Returns the descriptor, open for reading and
// writing, or -1 with errno set.
[[nodiscard]] int create_private_file(const directory *dir, char *name, size_t prefix_len);

// Creates the file name in dir, readable and writable by its owner only, when no entry
// has that name (never opening anything that was there). Returns the descriptor, open
// for reading and writing, or -1 with errno set (EEXIST when the name is taken).
[[nodiscard]] int create_new_file(const directory &dir, const char *name);

// How a file is opened: open_in, open_entry (appending: open_entry alone, every write at
// the file's end).
enum class open_for { reading, writing, appending };

// How open_entry ended.
enum class entry_open {
    opened,      // a regular file, now open
    absent,      // no entry has that name (or the name is too long to be one)
    not_regular, // a link, directory, FIFO, device or socket: never opened
    failed       // errno says why
};

// Opens name in dir for reading or writing as access says (writing neither empties nor
// changes it) when it is a regular file: never following a link at name, never waiting
// (on a FIFO, a device or a lease; a lease is EWOULDBLOCK). Sets *fd and *st when opened.
[[nodiscard]] entry_open open_entry(const directory &dir, const char *name, open_for access,
                                    int *fd, file_status *st);

// The directory for temporary files, in new storage: TMP when it names something that
// exists (its double quotes removed), else the platform's own place: on POSIX TMPDIR
// when it exists, else /tmp; on Windows "/", the root of the current drive.
char *temp_dir();
