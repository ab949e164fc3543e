// The extended attribute that marks a backup while its file is rewritten; never copied
// from a file to its backup.
#pragma once

inline constexpr char mark_name[] = "user.nivrel.rewriting";
