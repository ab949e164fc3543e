// Converting with two threads taking turns: while one writes what it converted, the other
// reads and converts what comes next.
#pragma once

#include "gather.h"
#include "kernels/modes.h"
#include "platform/status.h"

#include <cstdint>

// True when converting from a source with status in is worth a second thread: a regular
// file large enough for the overlap to pay for the thread, on a machine that lets this
// process run two at once. For the tests, NIVREL_TEST_PIPELINE in the environment decides
// instead: 1 for any input, with two threads to its end; 2 likewise, but the calling
// thread going on alone after its second gathering; anything else for none.
bool pipeline_pays(const file_status &in);

// Converts everything from in to out under mode, its gatherings starting at progress,
// counting in's line ends into *ends unless null. Says how it ended, with the errno of a
// failure in *err. Interruptions are blocked in the second thread, so that only the
// calling thread takes them.
transfer_result convert_pipelined(int in, int out, convert_mode mode,
                                  const gather_progress &progress, int *err,
                                  line_ends *ends = nullptr);

// Two threads pay where they run side by side: on two free processors they use clearly
// more processor time than wall time once a few megabytes are written, where no second
// processor is free about as much or less (every processor busy with a run of its own),
// and where the second is busy part of the time, in between. Alone, the calling thread
// would take about the processor time of both, less what two threads cost more (their
// waking each other among it): below paying_cpu_percent the second thread gives back no
// more wall time than that (doc/performance.md, "Two threads", gives what was measured).
// So once judged_after bytes have been written, and the clock has run long enough for
// the grain of the processor times, the calling thread goes on alone where the two used
// less than paying_cpu_percent of the wall time.
enum class two_threads { too_soon, pay, do_not_pay };
constexpr uint64_t judged_after = 4 << 20;
constexpr int64_t grain_multiple = 16;
constexpr int64_t paying_cpu_percent = 110;

// What two threads say that have handed written bytes to writing, using cpu nanoseconds
// of processor time in wall nanoseconds of the clock, their processor times moving in
// steps of grain nanoseconds.
two_threads judge_two_threads(uint64_t written, int64_t cpu, int64_t wall, int64_t grain);
