#include "convert.h"

#include "gather.h"
#include "kernels/kernels.h"
#include "pipeline.h"
#include "platform/files.h"
#include "platform/report.h"

#include <cerrno>

int verbosity = 0;

// The output gathered for writing: allocated at the first conversion that needs it, so
// that a run that needs none (or a tight address-space limit) does not pay for it; one
// per thread, since threads of one process may convert files at once.
static thread_local byte *output;

void report_conversion(const char *source, const char *destination, convert_mode mode) {
    if (verbosity >= 2)
        report_text("\nSource     : %s\nDestination: %s\n", source, destination);
    if (verbosity >= 1 && (mode != MODE_COPY || verbosity >= 2))
        report_text("%s\n", mode_descriptions[mode].text);
}

// Opens the source for reading and fills *st. Returns the descriptor, or -1 reported.
static int open_source_reported(const char *source, file_status *st) {
    refusal why;
    const int fd = open_source(source, st, &why);
    if (fd < 0)
        report_failure(source, why);
    return fd;
}

// Opens the destination for writing and empties it, unless it is the source file itself,
// which is refused as "Permission denied" before anything is written. Returns the
// descriptor, or -1 reported.
static int open_destination_reported(const char *destination, const file_status &source) {
    refusal why;
    const int fd = open_destination(destination, source, &why);
    if (fd < 0)
        report_failure(destination, why);
    return fd;
}

// Converts from in to out with one thread, its gatherings starting at progress. Returns
// how it ended, with the errno of a failure in *err.
static transfer_result convert_one_thread(int in, int out, convert_mode mode,
                                          gather_progress progress, int *err, line_ends *ends) {
    byte *const source_piece = source_scratch();
    if (!output)
        output = new_transfer_buffer(gather_room);
    if (!source_piece || !output) {
        *err = ENOMEM;
        return transfer_result::no_memory;
    }
    convert_state state;
    return convert_alone(in, out, mode, &state, &progress, output, 0, source_piece, err, ends);
}

bool convert_descriptors(int in, const file_status &in_status, const char *source, int out,
                         const char *destination, convert_mode mode, line_ends *ends) {
    if (mode == MODE_COPY && !ends && kernel_copy(in, out))
        return true;
    int err = 0;
    const gather_progress progress = new_progress(in_status);
    transfer_result result = pipeline_pays(in_status)
                                 ? convert_pipelined(in, out, mode, progress, &err, ends)
                                 : transfer_result::not_started;
    if (result == transfer_result::not_started)
        result = convert_one_thread(in, out, mode, progress, &err, ends);
    if (result == transfer_result::done)
        return true;
    report_error(result == transfer_result::write_failed ? destination : source, err);
    return false;
}

bool convert_file(const char *source, const char *destination, convert_mode mode) {
    report_conversion(source, destination, mode);
    file_status source_status;
    const int in = open_source_reported(source, &source_status);
    if (in < 0)
        return false;
    const int out = open_destination_reported(destination, source_status);
    if (out < 0) {
        close_file(in);
        return false;
    }
    bool done = convert_descriptors(in, source_status, source, out, destination, mode);
    close_file(in);
    if (close_written(out) != 0) {
        report_errno(destination);
        done = false;
    }
    return done;
}
