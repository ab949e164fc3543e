#include "kernels.h"

#include "convert.h"

#include <cstring>

static const unsigned char CR = 0x0D;
static const unsigned char LF = 0x0A;

typedef unsigned char byte;

// Moves len bytes to out + at; in place, a run that has not moved stays where it is.
static void put(byte *out, size_t at, const byte *from, size_t len) {
    if (out + at != from)
        memmove(out + at, from, len);
}

static size_t drop_all(byte target, const byte *in, size_t n, byte *out) {
    size_t kept = 0;
    const byte *p = in, *end = in + n;
    while (p < end) {
        const byte *hit = static_cast<const byte *>(memchr(p, target, end - p));
        const byte *stop = hit ? hit : end;
        put(out, kept, p, stop - p);
        kept += stop - p;
        if (!hit)
            break;
        p = hit + 1;
    }
    return kept;
}

static size_t replace_all(byte from, byte to, const byte *in, size_t n, byte *out) {
    for (size_t i = 0; i < n; i++)
        out[i] = in[i] == from ? to : in[i];
    return n;
}

// Writes pair in place of each target byte (CR LF for a CR, or for an LF).
static size_t widen_all(byte target, const byte pair[2], const byte *in, size_t n, byte *out) {
    size_t len = 0;
    const byte *p = in, *end = in + n;
    while (p < end) {
        const byte *hit = static_cast<const byte *>(memchr(p, target, end - p));
        const byte *stop = hit ? hit : end;
        memcpy(out + len, p, stop - p);
        len += stop - p;
        if (!hit)
            break;
        out[len++] = pair[0];
        out[len++] = pair[1];
        p = hit + 1;
    }
    return len;
}

// Drops every target byte that follows a kept target byte, so a run of n becomes
// ceil(n/2); any other byte in between breaks the pairing.
static size_t undouble(byte target, bool *unpaired, const byte *in, size_t n, byte *out) {
    size_t kept = 0;
    const byte *p = in, *end = in + n;
    while (p < end) {
        const byte *hit = static_cast<const byte *>(memchr(p, target, end - p));
        const byte *stop = hit ? hit : end;
        if (stop > p) {
            put(out, kept, p, stop - p);
            kept += stop - p;
            *unpaired = false;
        }
        if (!hit)
            break;
        if (*unpaired) {
            *unpaired = false;
        } else {
            out[kept++] = target;
            *unpaired = true;
        }
        p = hit + 1;
    }
    return kept;
}

bool mode_grows(int mode) {
    return mode == MODE_CR_ADD_LF || mode == MODE_LF_ADD_CR;
}

size_t convert_block(int mode, convert_state *state, const byte *in, size_t n, byte *out) {
    static const byte cr_lf[2] = {CR, LF};
    switch (mode) {
    case MODE_CR_ADD_LF:
        return widen_all(CR, cr_lf, in, n, out);
    case MODE_LF_ADD_CR:
        return widen_all(LF, cr_lf, in, n, out);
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
        put(out, 0, in, n);
        return n;
    }
}
