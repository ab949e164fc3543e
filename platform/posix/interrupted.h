// Calls that a signal interrupted (EINTR), made again; but not without end while the run
// holds its interruptions, when no signal can have interrupted them.
#pragma once

// Whether a call that has just failed, with errno set, is to be made again: when it was
// interrupted (EINTR). While interruptions are held (hold_interruptions) no signal can
// interrupt a call, and a file system that answers every call so would keep the run busy
// for ever, every held signal (SIGTERM too) waiting: there the call is given up, failing
// with EINTR, once *interrupted has counted a hundred interruptions in a row. The caller
// starts *interrupted at 0, and sets it back to 0 when a call gets somewhere.
bool call_again(int *interrupted);
