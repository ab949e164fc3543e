// What the user does on the simulated disk between runs, as a shell would: read a file,
// and the README's recovery after a run that refused.
#pragma once

#include "disk.h"

#include <optional>
#include <string>
#include <vector>

namespace sim {

// What path (relative to dir, or absolute) holds: a regular file's bytes, none where no
// regular file is there (a link is not followed).
std::optional<std::string> read_path(const disk &d, int dir, const std::string &path);

// The file at path, not following a link at its end; 0 where there is none.
int file_at(const disk &d, int dir, const std::string &path);

// What the user knows of the file a run refused: its name as given, its other names
// (hard links), and its two whole texts (none: any text will do).
struct refused_file {
    std::string name;
    std::vector<std::string> other_names;
    std::optional<std::string> old_text, new_text;
};

// The README's steps after a kill or a power loss ("After a kill or a power loss"), as
// written, for a run that refused with message: look at the file; if it is damaged, put
// the old text back from the place the message names; clear the mark of that place (or,
// where the file system keeps none, remove the record beside it); for a file run through
// a name in another directory, clear the file's own mark too. Done as uid, from dir.
// Returns false, doing nothing, when the message names no place of the old text.
bool follow_readme_recovery(disk &d, int dir, uint32_t uid, const refused_file &f,
                            const std::string &message);

} // namespace sim
