// The byte rules one byte at a time, as plainly as they can be written: the reference
// the block-wise conversion is compared with.
#pragma once

#include <string>

inline std::string model_convert(const std::string &source, int mode) {
    const unsigned char CR = 0x0D, LF = 0x0A;
    std::string out;
    unsigned char pending = 0, previous = 0;
    size_t next = 0;
    for (;;) {
        if (pending) {
            out += static_cast<char>(pending);
            pending = 0;
            continue;
        }
        if (next == source.size())
            return out;
        unsigned char c = source[next++];
        switch (mode) {
        case 1:
            if (c == CR)
                pending = LF;
            break;
        case 2:
            if (c == LF) {
                pending = LF;
                c = CR;
            }
            break;
        case 3:
            if (c == CR)
                continue;
            break;
        case 4:
            if (c == LF)
                continue;
            break;
        case 5:
            if (c == CR)
                c = LF;
            break;
        case 6:
            if (c == LF)
                c = CR;
            break;
        case 7:
        case 8:
            if (c == (mode == 7 ? CR : LF) && previous == c) {
                previous = 0;
                continue;
            }
            break;
        }
        previous = c;
        out += static_cast<char>(c);
    }
}
