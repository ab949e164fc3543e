// The byte rules one byte at a time, as plainly as they can be written: the reference
// the block-wise conversion is compared with.
#pragma once

#include "kernels/modes.h"

#include <string>

// Each pass emits an owed byte, returns, or takes one input byte and emits at most one.
inline std::string model_convert(const std::string &source, convert_mode mode) {
    const unsigned char CR = 0x0D, LF = 0x0A;
    std::string out;
    unsigned char pending = 0, previous = 0;
    size_t next = 0;
    for (;;) {
        // Comes before the end test, so a byte owed after the last input still goes out: "a\r"
        // under MODE_CR_ADD_LF gives "a\r\n".
        if (pending) {
            out += static_cast<char>(pending);
            pending = 0;
            continue;
        }
        if (next == source.size())
            return out;
        unsigned char c = source[next++];
        switch (mode) {
        case MODE_CR_ADD_LF:
            if (c == CR)
                pending = LF;
            break;
        case MODE_LF_ADD_CR:
            if (c == LF) {
                // The CR goes out in this byte's place and the LF on the next pass, without
                // meeting the switch again.
                pending = LF;
                c = CR;
            }
            break;
        case MODE_KILL_CR:
            if (c == CR)
                continue;
            break;
        case MODE_KILL_LF:
            if (c == LF)
                continue;
            break;
        case MODE_CR_TO_LF:
            if (c == CR)
                c = LF;
            break;
        case MODE_LF_TO_CR:
            if (c == LF)
                c = CR;
            break;
        case MODE_UNDOUBLE_CR:
        case MODE_UNDOUBLE_LF:
            if (c == (mode == MODE_UNDOUBLE_CR ? CR : LF) && previous == c) {
                // Forgetting the dropped byte lets the next one start a new pair: four CRs leave
                // two, where remembering it would leave one.
                previous = 0;
                continue;
            }
            break;
        case MODE_COPY:
        case MODE_COUNT:
            break;
        }
        previous = c;
        out += static_cast<char>(c);
    }
}
