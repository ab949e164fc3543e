// The text of a rewrite mark, the same on every platform: which file the backup holds
// the old text of.
#pragma once

#include "status.h"

#include <cstddef>

// The text a mark holds for the file with status of and lasting identity lasting: its
// volume and index, then what identifies it across a remount (lasting_identity_of): its
// birth time and generation.
void mark_text(const file_status &of, const lasting_identity &lasting, char *text, size_t room);

// Whether the mark text found names the file with status of and lasting identity
// lasting: by its volume and index, or, after a remount gave the volume another number,
// by what identifies it across one. A mark of two fields (volume and index) is one an
// earlier version set.
bool names_the_file(const char *found, const file_status &of, const lasting_identity &lasting);
