// The files an interruption removes before it ends the run: those this run created and
// has not yet put to use.
#pragma once

#include "platform/directory.h"

#include <cstddef>

// Removed in this order: a record of a rewrite in progress goes before the new backup it
// names, since a record whose new backup is gone says that backup was put in place.
enum class removal_slot { temp, record, partial_backup };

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

// Removes every registered file; async-signal-safe, for clean_up_on_interruption.
void remove_registered_files();
