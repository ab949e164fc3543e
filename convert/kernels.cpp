#include "kernels.h"

#include "chunks_ssse3.h"
#include "convert.h"

#include <cstring>

// Copies in[0..n) to out up to the first target byte and returns how many bytes come
// before it (n when there is none).
static inline size_t copy_until(byte target, const byte *in, size_t n, byte *out) {
    size_t k = 0;
    while (k < n && in[k] != target) {
        out[k] = in[k];
        k++;
    }
    return k;
}

static size_t drop_all(byte target, const byte *in, size_t n, byte *out) {
    size_t i = 0, kept = 0;
    while (i < n) {
        const size_t run = copy_until(target, in + i, n - i, out + kept);
        kept += run;
        i += run + 1;
    }
    return kept;
}

// Writes CR LF in place of each target byte.
static size_t widen_all(byte target, const byte *in, size_t n, byte *out) {
    size_t i = 0, len = 0;
    while (i < n) {
        const size_t run = copy_until(target, in + i, n - i, out + len);
        len += run;
        i += run;
        if (i == n)
            break;
        out[len++] = CR;
        out[len++] = LF;
        i++;
    }
    return len;
}

// Drops each target byte that follows a kept target byte, so a run of n becomes
// ceil(n/2); any other byte in between breaks the pairing.
static size_t undouble(byte target, bool *unpaired, const byte *in, size_t n, byte *out) {
    size_t i = 0, kept = 0;
    while (i < n) {
        const size_t run = copy_until(target, in + i, n - i, out + kept);
        if (run > 0)
            *unpaired = false;
        kept += run;
        i += run;
        if (i == n)
            break;
        if (!*unpaired)
            out[kept++] = target;
        *unpaired = !*unpaired;
        i++;
    }
    return kept;
}

// Plain enough for the compiler to do many bytes at a time.
static size_t replace_all(byte from, byte to, const byte *in, size_t n, byte *out) {
    for (size_t i = 0; i < n; i++)
        out[i] = in[i] == from ? to : in[i];
    return n;
}

// The byte rules one run at a time, with no processor-specific code.
size_t convert_block_portable(int mode, convert_state *state, const byte *in, size_t n, byte *out) {
    switch (mode) {
    case MODE_CR_ADD_LF:
        return widen_all(CR, in, n, out);
    case MODE_LF_ADD_CR:
        return widen_all(LF, in, n, out);
    case MODE_KILL_CR:
        return drop_all(CR, in, n, out);
    case MODE_KILL_LF:
        return drop_all(LF, in, n, out);
    case MODE_CR_TO_LF:
        return replace_all(CR, LF, in, n, out);
    case MODE_LF_TO_CR:
        return replace_all(LF, CR, in, n, out);
    case MODE_UNDOUBLE_CR:
        return undouble(CR, &state->unpaired, in, n, out);
    case MODE_UNDOUBLE_LF:
        return undouble(LF, &state->unpaired, in, n, out);
    default:
        if (n > 0 && out != in)
            memcpy(out, in, n);
        return n;
    }
}

bool mode_grows(int mode) {
    return mode == MODE_CR_ADD_LF || mode == MODE_LF_ADD_CR;
}

bool mode_keeps_positions(int mode) {
    return mode == MODE_COPY || mode == MODE_CR_TO_LF || mode == MODE_LF_TO_CR;
}

size_t convert_block(int mode, convert_state *state, const byte *in, size_t n, byte *out) {
    // A look at the processor's feature bits, read once at start-up by the runtime.
    if (!have_ssse3() || mode_keeps_positions(mode))
        return convert_block_portable(mode, state, in, n, out);
    size_t i = 0, len = 0;
    for (;;) {
        size_t written;
        i += convert_chunks_ssse3(mode, state, in + i, n - i, out + len, &written);
        len += written;
        if (n - i < 16)
            break;
        // A chunk the fast path leaves to the byte rules.
        len += convert_block_portable(mode, state, in + i, 16, out + len);
        i += 16;
    }
    return len + convert_block_portable(mode, state, in + i, n - i, out + len);
}
