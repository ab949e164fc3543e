// The standard streams: kept from being taken by files, and found under any of their names.
#pragma once

#include <cstddef>

// Opens /dev/null on each of the descriptors 0, 1 and 2 that is closed, so that no file
// opened later can take their place and receive what is meant for them, and remembers
// which were closed (on Windows NUL, binary: the program's start makes standard input
// and output binary, so that bytes pass as they are, while standard error stays text for
// the messages, each "\n" of a message becoming CR LF; named as a destination, it still
// takes the converted bytes as they are, through a descriptor of its own).
void open_standard_descriptors();

// True when descriptor fd (0, 1 or 2) was closed when the program started.
bool closed_at_start(int fd);

// The descriptor a name of one of this process's descriptors stands for, however it is
// spelled: stdin, stdout or stderr in the directory /dev (0, 1, 2), or N in this
// process's descriptor directory (/dev/fd, /proc/self/fd, /proc/thread-self/fd,
// /proc/PID/fd). Symbolic links on the way and at the end are followed as open_in follows
// them, as long as they are the runner's or root's, so /dev//stdout, /dev/../dev/stdout
// and a link to /dev/stdout count; a link of another user is not followed (the opens of
// files.h refuse it where it leads to one of these names: refusal::link_of_another_user).
// -1 for every other path. Windows has no /dev: there /dev/stdin, /dev/stdout,
// /dev/stderr and /dev/fd/N count only as written (either separator).
int standard_stream(const char *path);

// Writes the n bytes of text to standard error, unbuffered, continuing short writes and
// giving up on a failed one. Async-signal-safe. On Windows text is UTF-8 and each "\n"
// becomes CR LF: a console is given the characters (WriteConsoleW), a file or a pipe the
// bytes.
void write_standard_error(const char *text, size_t n);

// Writes as much of text as standard error takes at once without waiting (a full pipe
// takes nothing), in one write. Async-signal-safe.
void write_standard_error_without_waiting(const char *text, size_t n);
