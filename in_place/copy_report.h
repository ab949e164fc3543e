// The failure line of a copy between two of the run's files.
#pragma once

#include "platform/files.h"

// Reports how a copy from the file shown as in_path to the one shown as out_path failed:
// on in_path for a read or an early end, on out_path for a write.
void report_copy_failure(copy_failure failed, const char *in_path, const char *out_path);
