// Gathering converted pieces into a buffer for writing, the same for one thread and two.
#pragma once

#include "classify.h"
#include "kernels/kernels.h"
#include "platform/status.h"

#include <cstdint>

// How many source bytes are read and converted at a time, at most: a piece that fits the
// processor's cache beside its converted bytes.
constexpr size_t read_size = 256 * 1024;

// Converted text is written out up to a megabyte at a time: on a disk file system (ext4)
// each write costs far more than on tmpfs, and larger ones cost less per byte.
constexpr size_t gather_size = 1024 * 1024;

// A transfer's gatherings start at first_gather_size and double each time the bytes
// written reach growth_ratio times the size, up to gather_size; pieces are read no larger
// than the gathering. A file of a megabyte or so then touches only a part of the buffers,
// whose first touch of each page (a fault, and the kernel zeroing the page) costs more
// than the smaller writes (doc/performance.md gives what each way of growing measured).
constexpr size_t first_gather_size = 128 * 1024;
constexpr uint64_t growth_ratio = 8;

// While a regular file is read, writes cover whole chunks of the destination, at offsets
// that are multiples of a chunk: what the modes that shrink or widen gather past the last
// whole chunk waits for the next gathering. A write that starts or ends inside a page
// costs more (on ext4). What a pipe or terminal gives is written whole, at once.
constexpr size_t write_chunk = 4096;

// Room a gathering buffer needs: what a gathering left over (less than a chunk),
// gather_size and one more converted piece.
constexpr size_t gather_room = write_chunk + gather_size + converted_room(read_size);

// A buffer of n bytes for reading into or writing from, starting on a page
// (new_page_buffer), or null when memory is short.
byte *new_transfer_buffer(size_t n);

// The piece of source that the one-thread conversion reads the modes that widen into (the
// two threads have one each): allocated at the first call, and kept. Null when memory
// is short.
byte *source_scratch();

// How one gathering ended: full with more to come, short with more to come (the source had
// less to give than a piece: a pipe or terminal that is waiting, whose text goes on at
// once), at the end of the source, or at a read error.
enum class gather_end { full, waiting, end, read_error };

// Reads pieces from in and converts them under mode, carrying *state, into buf (gather_room
// bytes), after the *len bytes already there, until it holds limit bytes (at most
// gather_size), the source ends, a read fails (its errno in *err), or the source had less to
// give than a piece. scratch holds one piece of source for the modes that widen. Counts the
// source's line ends into *ends, unless null. Sets *len to the bytes in buf and says how
// the gathering ended.
gather_end gather_converted(int in, convert_mode mode, convert_state *state, byte *scratch,
                            byte *buf, size_t limit, size_t *len, int *err,
                            line_ends *ends = nullptr);

// Where the gatherings of one transfer stand: the bytes handed to writing so far (the
// destination's offset, as it is written from its start), the size of the next gathering,
// and the chunk writes end on (1 for none).
struct gather_progress {
    uint64_t written = 0;
    size_t limit = first_gather_size;
    size_t chunk = write_chunk;
};

// The first gathering of a transfer from a source with status source: one that is no
// regular file (a pipe, a terminal) has its writes end on no chunk, each gathering
// written as it comes.
gather_progress new_progress(const file_status &source);

// Of a gathering of len bytes that ended as end, how many to write now: all of it, unless
// it is full, when it ends on a chunk of the destination and the rest waits for the next
// gathering. Moves *progress on past them, to the next gathering.
size_t writable_part(gather_progress *progress, size_t len, gather_end end);

// How a transfer from one descriptor to another ended.
enum class transfer_result {
    done,         // the end of the source was reached and all of it written
    read_failed,  // a read failed, after all that came before it was written
    write_failed, // a write failed; nothing was written after it
    not_started,  // no second thread could be had; nothing was read or written
    no_memory     // no buffer could be had; nothing was read or written
};

// Converts everything left of in to out with one thread, each gathering written before the
// next is gathered, what it left past its last whole chunk moved to the front for the
// next: from where *state and *progress stand, with the len bytes at the front of buf
// (gather_room bytes) that the gathering before left. scratch holds one piece of source for
// the modes that widen. After a read error, what came before it is written first. Counts
// the source's line ends into *ends, unless null. Returns how it ended, with the errno of
// a failure in *err.
transfer_result convert_alone(int in, int out, convert_mode mode, convert_state *state,
                              gather_progress *progress, byte *buf, size_t len, byte *scratch,
                              int *err, line_ends *ends);

// Writes a gathering of len bytes from data to out, which ended as end (read_err being the
// errno of a read error that ended it). True when the transfer is over, with how it ended in
// *result and the errno of a failure in *err: a write that failed, then the read error, then
// the end of the source. What came before a read error is written first, as it is with
// one thread or two.
bool write_gathering(int out, const byte *data, size_t len, gather_end end, int read_err,
                     transfer_result *result, int *err);
