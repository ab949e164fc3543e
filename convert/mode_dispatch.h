// Choosing, at run time, the chunk loop written for each mode at compile time.
#pragma once

#include "kernels.h"
#include "modes.h"

#include <cstddef>

// Runs Loop<mode>::run(state, in, n, out, written) for mode, one of the six modes that
// move bytes; for the others takes nothing and writes nothing.
template <template <int> class Loop>
size_t run_for_mode(int mode, convert_state *state, const byte *in, size_t n, byte *out,
                    size_t *written) {
    switch (mode) {
    case MODE_CR_ADD_LF:
        return Loop<MODE_CR_ADD_LF>::run(state, in, n, out, written);
    case MODE_LF_ADD_CR:
        return Loop<MODE_LF_ADD_CR>::run(state, in, n, out, written);
    case MODE_KILL_CR:
        return Loop<MODE_KILL_CR>::run(state, in, n, out, written);
    case MODE_KILL_LF:
        return Loop<MODE_KILL_LF>::run(state, in, n, out, written);
    case MODE_UNDOUBLE_CR:
        return Loop<MODE_UNDOUBLE_CR>::run(state, in, n, out, written);
    case MODE_UNDOUBLE_LF:
        return Loop<MODE_UNDOUBLE_LF>::run(state, in, n, out, written);
    default:
        *written = 0;
        return 0;
    }
}
