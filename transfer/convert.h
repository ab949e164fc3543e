// The conversion core: copying one file into another under one of nine line-end modes.
#pragma once

#include "classify.h"
#include "kernels/modes.h"
#include "platform/status.h"

#include <cstddef>

// 0 is silent; 1 names real conversions; 2 and above also name source and destination.
// Raised by the option loop, read by convert_file.
extern int verbosity;

// Prints what -v asks of a run: the mode's text, unless no conversion was asked for; with
// -vv, the source and destination before it, and the mode's text always.
void report_conversion(const char *source, const char *destination, convert_mode mode);

// Converts everything from the open descriptor in, whose status when opened was
// in_status, to out under mode, from where each stands, counting in's line ends into
// *ends unless it is null (the plain copy is then read and written as the other modes
// are). True at the end of in; false after a failure reported on source (reading) or
// destination (writing).
[[nodiscard]] bool convert_descriptors(int in, const file_status &in_status, const char *source,
                                       int out, const char *destination, convert_mode mode,
                                       line_ends *ends = nullptr);

// Copies the file at source into destination under mode, after the verbose report.
// True when the source was read to its end and the destination closed without error;
// false after any failure, which has then been reported with the path concerned. The names
// of the standard streams (/dev/stdin, /dev/stdout, /dev/stderr, /dev/fd/N) stand for the
// descriptors the program was given, used as they are.
[[nodiscard]] bool convert_file(const char *source, const char *destination, convert_mode mode);
