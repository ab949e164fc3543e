/*
 * Turns a copy's outcome into at most one report, on the file at fault; reading and writing take
 * their reason from errno, so nothing may change it first.
 */
#include "copy_report.h"

#include "platform/report.h"

void report_copy_failure(copy_failure failed, const char *in_path, const char *out_path) {
    switch (failed) {
    case copy_failure::reading:
        report_errno(in_path);
        break;
    case copy_failure::writing:
        report_errno(out_path);
        break;
    case copy_failure::ended_early:
        report(in_path, "Ended before its size when read; cut by another program, or its file "
                        "system gives less than it says");
        break;
    case copy_failure::none:
        break;
    }
}
