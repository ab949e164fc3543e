// Signals: what ends the run cleans up first, and what the run holds while a file is in
// danger.
#pragma once

// Runs action when any signal arrives whose default is to end the process (but KILL and
// STOP, which cannot be caught, and the processor's own faults), then ends the process by
// that signal. A signal the caller chose to ignore (nohup, a background job) stays
// ignored. action must be async-signal-safe.
void on_terminating_signal(void (*action)());

// Holds every signal that can be held until release_signals, which restores the mask the
// process had; a held signal then takes effect, as on_terminating_signal set it up. Not
// nested.
void hold_signals();
void release_signals();

// Makes a write past the file size limit (ulimit -f) fail with EFBIG, which is reported
// as any other failed write, instead of ending the process with nothing said.
void ignore_file_size_signal();
