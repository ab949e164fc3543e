// Writing the converted text over the file, and putting the old text back from the
// backup when that fails. Each does its one job: the in-place run marks, flushes and
// clears around them, in its order.
#pragma once

#include "steps.h"

// The file open for writing, taken over from target: the descriptor opened before
// anything was made, else, for a file that could not be opened for writing then, one
// opened now. Returns it with its status in *now, or -1 reported.
int take_writer(target_file *target, file_status *now);

// True when now shows the file as the run read it, not written since; else reported.
[[nodiscard]] bool unchanged_since_read(const target_file &target, const file_status &now);

// Reserves room for the longer of the file's text and temp's (its size as its status
// says, taken once it was converted) on the disk. True when
// done, false reported (the file untouched).
[[nodiscard]] bool reserve_room(int out, const target_file &target, const open_file &temp);

// True when now, the status of the file open as out taken after the run marked it, shows
// its data as before (before, taken just before): no other program wrote it meanwhile;
// else reported.
[[nodiscard]] bool unwritten_since(const target_file &target, const file_status &before,
                                   const file_status &now);

// How an overwrite ended.
enum class overwrite_end {
    overwritten,
    not_started,      // nothing of the file was written
    failed_halfway,   // the file holds part of each text
    written_meanwhile // another program wrote to it too: not cut, so as to keep its bytes
};

// Says the file is left as its rewrite left it, for the reason given, and where its old
// text is.
void report_left(const target_file &target, const backup_file &backup, const char *why);

// Writes temp over the file, open as out, from its start, and cuts it to temp's length
// (as its status says),
// unless its length then shows that another program wrote to it meanwhile (it is not the
// longer text's length): then none of that program's bytes is cut away. Its writes within
// the new text cannot be told from the run's own, nor those that come between the look
// at its length and the cut. Says how it ended, failures reported.
overwrite_end overwrite(int out, const target_file &target, const open_file &temp);

// Puts the old text back over the file from the backup: through out where the failed
// rewrite left it open (touched: it wrote to the file), else by opening it again, as
// long as no other program changed it; flushes it, and closes out. True when the file
// holds its old text again; false reported (then, where touched, that it is left
// damaged and where its old text is).
[[nodiscard]] bool put_back(const target_file &target, int out, bool touched,
                            const backup_file &backup);

// Gives the file, open as out, back what the writes took from it (its file
// capabilities), to the converted text alone: once given, the file is compared with
// temp, and where another program wrote it since the run's own writes, they are taken
// away again and that is reported. True when done or there were none, false reported.
[[nodiscard]] bool give_back_privileges(int out, const target_file &target, const open_file &temp);
