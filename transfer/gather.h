// Gathering converted pieces into a buffer for writing, the same for one thread and two.
#pragma once

#include "kernels/kernels.h"

// How many source bytes are read and converted at a time: a piece that fits the
// processor's cache beside its converted bytes.
constexpr size_t read_size = 128 * 1024;

// Converted text is written out a megabyte at a time: on a disk file system (ext4) each
// write costs far more than on tmpfs, and larger ones cost less per byte.
constexpr size_t gather_size = 1024 * 1024;

// Room a gathering buffer needs: gather_size and one more converted piece.
constexpr size_t gather_room = gather_size + converted_room(read_size);

// A buffer of n bytes for reading into or writing from, starting on a page
// (new_page_buffer), or null when memory is short.
byte *new_transfer_buffer(size_t n);

// The piece of source that the one-thread conversion reads the modes that move bytes into
// (the two threads have one each): allocated at the first call, and kept. Null when memory
// is short.
byte *source_scratch();

// How one gathering ended: with more to come, at the end of the source, or at a read error.
enum class gather_end { more, end, read_error };

// Reads pieces from in and converts them under mode, carrying *state, into buf (gather_room
// bytes) until it holds gather_size bytes, the source ends, a read fails (its errno in
// *err), or the source had less to give than a piece (a pipe or terminal that is waiting:
// what came goes on at once). scratch holds one piece of source for the modes that move
// bytes. Sets *len to the bytes gathered and says how the gathering ended.
gather_end gather_converted(int in, convert_mode mode, convert_state *state, byte *scratch,
                            byte *buf, size_t *len, int *err);

// How a transfer from one descriptor to another ended.
enum class transfer_result {
    done,         // the end of the source was reached and all of it written
    read_failed,  // a read failed, after all that came before it was written
    write_failed, // a write failed; nothing was written after it
    not_started,  // no second thread could be had; nothing was read or written
    no_memory     // no buffer could be had; nothing was read or written
};

// Writes a gathering of len bytes from data to out, which ended as end (read_err being the
// errno of a read error that ended it). True when the transfer is over, with how it ended in
// *result and the errno of a failure in *err: a write that failed, then the read error, then
// the end of the source. What came before a read error is written first, as it is with
// one thread or two.
bool write_gathering(int out, const byte *data, size_t len, gather_end end, int read_err,
                     transfer_result *result, int *err);
