// Converting with two threads taking turns: while one writes what it converted, the other
// reads and converts what comes next.
#pragma once

#include "gather.h"
#include "kernels/modes.h"
#include "platform/status.h"

// True when converting from a source with status in is worth a second thread: a regular
// file large enough for the overlap to pay for the thread, on a machine that lets this
// process run two at once. For the tests, NIVREL_TEST_PIPELINE in the environment decides
// instead: 1 for any input, anything else for none.
bool pipeline_pays(const file_status &in);

// Converts everything from in to out under mode, its gatherings starting at progress,
// counting in's line ends into *ends unless null. Says how it ended, with the errno of a
// failure in *err. Interruptions are blocked in the second thread, so that only the
// calling thread takes them.
transfer_result convert_pipelined(int in, int out, convert_mode mode,
                                  const gather_progress &progress, int *err,
                                  line_ends *ends = nullptr);
