// Did the user lose anything? The one judgement of every crash test of the in-place run,
// over what is on the disk after each run of a sequence (a crashed run, the runs after it,
// the user's recovery between them). It knows texts, not disks: each test reads what its
// disk holds and asks here.
//
// The command-line wrapper, for the scripts (oracle_main.cpp):
//
//     oracle OPTION OLD FILE BACKUP [STATUS MESSAGE BEGAN]
//
// OPTION is the conversion option of the runs (-k, -a, ...); OLD a file holding FILE's
// old text (what it held, whole, when the sequence's first run on it began); FILE the
// file the runs convert in place and BACKUP its backup name, both read as they are now.
// With the last run's exit STATUS, a file MESSAGE holding all it printed and a file BEGAN
// holding what FILE held when that run began, the run is judged too (its status 0 must
// have left FILE converted from BEGAN and BACKUP holding BEGAN, and the old text must not
// have been lost on the way: a run that converted a cut file said 0 too); every path named
// in MESSAGE is read, relative to the current directory, as a place the old text may be.
// Prints each problem on a line of its own; exits 1 when there is one, 0 when there is
// none, 2 on a usage error. Where the old text has become another (a run said 0, or FILE
// holds OLD converted), OLD is rewritten with it, for the next call.
#pragma once

#include "kernels/modes.h"

#include <optional>
#include <string>
#include <vector>

// A file the runs rewrite, as the oracle follows it across a sequence.
struct followed_file {
    std::string name;
    convert_mode mode = MODE_COPY;
    // The whole text that must not be lost; none once a two-file run took the file over
    // (a copy into it may leave anything there, as the user asked).
    std::optional<std::string> old_text;
};

// What one followed file looks like after a run: its own text (none where no regular file
// is at its name), what each of its backup names holds, and each place the last run's
// message names.
struct file_now {
    std::optional<std::string> text;
    std::vector<std::optional<std::string>> backups;
    std::vector<std::optional<std::string>> named;
};

// text converted as mode converts it.
std::string converted(const std::string &text, convert_mode mode);

// The option letter's mode (-k: MODE_KILL_CR), or MODE_COUNT for none.
convert_mode mode_of_option(const std::string &option);

// Whether text is a whole text of f: its old one or that converted.
bool is_whole(const followed_file &f, const std::optional<std::string> &text);

// Every word of message that may be a path (the places it names), in the order they come.
std::vector<std::string> paths_in_message(const std::string &message);

// Adds to *problems (one line each) what is lost of f now: its old text in none of the
// file, its backup names and the places named.
void check_kept(const followed_file &f, const file_now &now, std::vector<std::string> *problems);

// For an in-place run on f that said 0, having begun on began: the file holds began
// converted, and backup (its backup name's text) exactly began.
void check_finished_in_place(const followed_file &f, const std::string &began, const file_now &now,
                             const std::optional<std::string> &backup,
                             std::vector<std::string> *problems);

// For a two-file run into f that said 0, from a source that held source: f holds it
// converted.
void check_finished_copy(const followed_file &f, const std::string &source, const file_now &now,
                         std::vector<std::string> *problems);

// As an in-place run on f begins, f holding text: a finished rewrite's text (the old
// text converted) is the old text from then on.
void run_begins(followed_file *f, const std::optional<std::string> &text);

// Once a run on f said 0, f holding text: that is the old text from then on.
void run_finished(followed_file *f, const std::optional<std::string> &text);

// What a text is, in words, for the problems' lines.
std::string described(const followed_file &f, const std::optional<std::string> &text);
