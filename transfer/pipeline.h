// Converting with two threads: one reads and converts pieces into a ring of buffers while
// the calling thread writes them out in order.
#pragma once

#include "kernels/modes.h"

// How a transfer from one descriptor to another ended.
enum transfer_result {
    TRANSFER_DONE = 0,     // the end of the source was reached and all of it written
    TRANSFER_READ_FAILED,  // a read failed, after all that came before it was written
    TRANSFER_WRITE_FAILED, // a write failed; nothing was written after it
    TRANSFER_NOT_STARTED,  // no second thread could be had; nothing was read or written
    TRANSFER_NO_MEMORY     // no buffer could be had; nothing was read or written
};

// True when converting from in is worth a second thread: a regular file large enough for
// the overlap to pay for the thread, on a machine that lets this process run two at once.
// For the tests, NIVREL_TEST_PIPELINE in the environment decides instead: 1 for any input,
// anything else for none.
bool pipeline_pays(int in);

// Converts everything from in to out under mode. Returns a transfer_result, with the
// errno of a failure in *err. The interrupting signals are blocked in the second thread,
// so that only the calling thread takes them.
int convert_pipelined(int in, int out, convert_mode mode, int *err);
