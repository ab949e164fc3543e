// Interruptions: what ends the run cleans up first, and what the run holds while a file
// is in danger. On POSIX they are the signals whose default ends a process; on Windows,
// Ctrl-C, Ctrl-Break, the closing of the console and the end of the session, which the
// system reports on a thread of its own: holding them makes that thread wait.
#pragma once

// Runs action when an interruption arrives that would end the process (but SIGKILL and
// SIGSTOP, which cannot be caught), then ends the process by it. A signal the caller
// chose to ignore (nohup, a background job) stays ignored. action must be
// async-signal-safe. On Windows the process ends with the status of Ctrl-C
// (0xC000013A); the system ends it anyway 5 seconds after the console is closed.
void clean_up_on_interruption(void (*action)());

// Holds every interruption that can be held until release_interruptions, which lets the
// held ones take effect, as clean_up_on_interruption set them up; holds nest: they take
// effect once every hold is released. Each thread holds for itself (its own signal mask;
// on Windows the handler waits until no thread holds them). Meanwhile no signal can
// interrupt the thread's calls: one that its file system keeps answering "interrupted"
// (EINTR) is given up after a hundred tries in a row, failing with EINTR, where at other
// times it is made again as often as it is interrupted.
void hold_interruptions();
void release_interruptions();

// Makes a write past the file size limit (ulimit -f) fail with EFBIG, which is reported
// as any other failed write, instead of ending the process with nothing said. Windows
// has no such limit.
void ignore_file_size_limit();
