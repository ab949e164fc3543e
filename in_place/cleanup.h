// The files an interruption removes before it ends the run: those this run created and
// has not yet put to use.
#pragma once

#include "platform/directory.h"

#include <cstddef>

// Removed in this order: a new backup goes before the record under its private name,
// which is the run's claim on the backup name where marks are kept in records, so that a
// claim is never left without saying what the new backup beside it is.
enum class removal_slot { temp, fresh, record_new };

// How many slots removal_slot has.
constexpr int removal_slots = 3;

// Registers name (in dir, or a full path with dir null) for removal, or with nullptr
// forgets what slot held. Called with interruptions held, so that a file is never
// created unregistered nor removed after it was put to use.
void remove_on_interruption(removal_slot slot, const directory *dir, const char *name);

// Creates the private file name in dir (create_private_file) and registers it in slot,
// with interruptions held between the two. Returns the descriptor, or -1 reported on
// shown_as, the name the user knows the file by.
int create_removable_file(removal_slot slot, const directory *dir, char *name, size_t prefix_len,
                          const char *shown_as);

// Creates name in dir when no entry has that name (create_new_file) and registers it in
// slot, with interruptions held between the two. Returns the descriptor, or -1 with errno
// set (EEXIST when the name is taken).
int create_registered_file(removal_slot slot, const directory &dir, const char *name);

// Removes every file registered by the first thread that registered one (the run's, in
// nivrel); async-signal-safe, for clean_up_on_interruption, from any thread.
void remove_registered_files();
