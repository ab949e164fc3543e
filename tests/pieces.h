// Feeding a source to a converter in pieces, the way the kernel tests and the
// fuzzer both do.
#pragma once

#include "kernels/kernels.h"

#include <algorithm>
#include <string>
#include <vector>

// Every mode, in order.
inline constexpr convert_mode all_modes[] = {
    MODE_COPY,     MODE_CR_ADD_LF, MODE_LF_ADD_CR,   MODE_KILL_CR,     MODE_KILL_LF,
    MODE_CR_TO_LF, MODE_LF_TO_CR,  MODE_UNDOUBLE_CR, MODE_UNDOUBLE_LF,
};

// Converts source under mode through convert (called as convert_bytes is), in pieces of
// the sizes next_size() gives in turn (each at least 1, cut to what is left; one empty
// piece for an empty source), carrying the state from one to the next. Each piece is in a buffer of
// its own exact size, so that reading or writing past it shows. With in_place, a mode that keeps
// every byte where it is converts each piece over itself, and one that drops bytes converts it
// into the same buffer, its output starting 0, 1, 64 or 4416 bytes before it (piece by piece in
// turn), as the program does.
template <class Convert, class NextSize>
std::string convert_in_pieces(const std::string &source, convert_mode mode, Convert convert,
                              NextSize next_size, bool in_place) {
    static constexpr size_t gaps[] = {0, 1, 64, 4416};
    convert_state state;
    std::string out;
    for (size_t at = 0, pieces = 0; at < source.size() || pieces == 0; pieces++) {
        const size_t n = std::min<size_t>(next_size(), source.size() - at);
        const size_t gap = gaps[pieces % 4];
        const bool shared = in_place && mode_drops(mode);
        std::vector<unsigned char> in(shared ? std::max(converted_room(n), gap + n) : n);
        unsigned char *const from = in.data() + (shared ? gap : 0);
        std::copy(source.begin() + at, source.begin() + at + n, from);
        std::vector<unsigned char> converted(converted_room(n));
        unsigned char *to = !in_place                    ? converted.data()
                            : mode_keeps_positions(mode) ? from
                            : shared                     ? in.data()
                                                         : converted.data();
        const size_t len = convert(mode, &state, from, n, to);
        out.append(reinterpret_cast<char *>(to), len);
        at += n;
    }
    return out;
}
