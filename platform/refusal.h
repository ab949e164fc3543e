// The program's own reasons for refusing a file, which no error number names: each call
// that can refuse for one says which in a refusal of its own (never in errno), and
// report_failure gives it its text.
#pragma once

#include <cstring>

enum class refusal {
    none,                 // not refused: a failure is the system's, and errno says why
    locked_elsewhere,     // "Locked by another process; try again later"
    link_of_another_user, // "A link owned by another user; not followed"
};

// The text of why a call failed: its refusal's, or, with none, the system's for err.
inline const char *reason_for(refusal why, int err) {
    switch (why) {
    case refusal::locked_elsewhere:
        return "Locked by another process; try again later";
    case refusal::link_of_another_user:
        return "A link owned by another user; not followed";
    case refusal::none:
        break;
    }
    return strerror(err);
}
