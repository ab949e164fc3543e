#include "classify.h"

#include <cstring>

// 16 bytes the compiler handles at once, as kernels.cpp has them.
typedef byte bytes16 __attribute__((vector_size(16)));

// How many 16-byte steps each lane of a count can take before it would wrap.
constexpr size_t steps_per_sum = 255;

// The sum of the lanes of v.
static uint64_t lanes_sum(bytes16 v) {
    uint64_t sum = 0;
    for (size_t i = 0; i < sizeof v; i++)
        sum += v[i];
    return sum;
}

// Counts CRs, LFs and CRs followed by an LF in the n bytes at p whose whole 16-byte steps,
// with the byte after each, lie before end; NULs are ORed into *nul. Returns the bytes
// taken. Counted in byte lanes, each mask subtracting 1 where it holds (a true lane is
// all ones), summed before a lane can wrap.
static size_t count_steps(const byte *p, size_t n, uint64_t counts[3], bytes16 *nul) {
    size_t i = 0;
    while (n - i > sizeof(bytes16)) {
        bytes16 cr = {}, lf = {}, pairs = {};
        for (size_t step = 0; step < steps_per_sum && n - i > sizeof(bytes16); step++) {
            bytes16 v, next;
            memcpy(&v, p + i, sizeof v);
            memcpy(&next, p + i + 1, sizeof next);
            const bytes16 is_cr = reinterpret_cast<bytes16>(v == CR);
            cr -= is_cr;
            lf -= reinterpret_cast<bytes16>(v == LF);
            pairs -= is_cr & reinterpret_cast<bytes16>(next == LF);
            *nul |= reinterpret_cast<bytes16>(v == 0);
            i += sizeof v;
        }
        counts[0] += lanes_sum(cr);
        counts[1] += lanes_sum(lf);
        counts[2] += lanes_sum(pairs);
    }
    return i;
}

void count_line_ends(line_ends *ends, const byte *piece, size_t n) {
    if (n == 0)
        return;
    for (size_t i = 0; ends->bytes + i < sizeof ends->head && i < n; i++)
        ends->head[ends->bytes + i] = piece[i];
    uint64_t counts[3] = {}; // CR, LF, CR LF within the piece
    bytes16 nul = {};
    size_t i = count_steps(piece, n, counts, &nul);
    bool any_nul = lanes_sum(nul) != 0;
    for (; i < n; i++) {
        counts[0] += piece[i] == CR;
        counts[1] += piece[i] == LF;
        counts[2] += piece[i] == CR && i + 1 < n && piece[i + 1] == LF;
        any_nul = any_nul || piece[i] == 0;
    }
    // A CR LF across the edge of two pieces: the CR that ended the last one was counted
    // lone until now.
    const uint64_t across = ends->after_cr && piece[0] == LF;
    ends->crlf += counts[2] + across;
    ends->lone_cr += counts[0] - counts[2] - across;
    ends->lone_lf += counts[1] - counts[2] - across;
    ends->nul = ends->nul || any_nul;
    ends->after_cr = piece[n - 1] == CR;
    ends->bytes += n;
}

text_kind kind_of(const line_ends &ends) {
    const byte *h = ends.head;
    const uint64_t n = ends.bytes;
    if (n >= 4 && ((h[0] == 0xFF && h[1] == 0xFE && h[2] == 0 && h[3] == 0) ||
                   (h[0] == 0 && h[1] == 0 && h[2] == 0xFE && h[3] == 0xFF)))
        return text_kind::utf32;
    if (n >= 2 && ((h[0] == 0xFF && h[1] == 0xFE) || (h[0] == 0xFE && h[1] == 0xFF)))
        return text_kind::utf16;
    if (ends.nul)
        return text_kind::binary;
    const int kinds = (ends.crlf > 0) + (ends.lone_cr > 0) + (ends.lone_lf > 0);
    if (kinds > 1)
        return text_kind::mixed;
    return ends.crlf      ? text_kind::crlf
           : ends.lone_lf ? text_kind::lf
           : ends.lone_cr ? text_kind::cr
                          : text_kind::none;
}

const char *kind_text(text_kind kind) {
    switch (kind) {
    case text_kind::none:
        return "none";
    case text_kind::crlf:
        return "CR LF";
    case text_kind::lf:
        return "LF";
    case text_kind::cr:
        return "lone CR";
    case text_kind::mixed:
        return "mixed";
    case text_kind::binary:
        return "binary";
    case text_kind::utf16:
        return "UTF-16";
    case text_kind::utf32:
        return "UTF-32";
    }
    return "";
}

bool conversion_changes(const line_ends &ends, convert_mode mode, uint64_t converted_bytes) {
    const uint64_t crs = ends.crlf + ends.lone_cr, lfs = ends.crlf + ends.lone_lf;
    switch (mode) {
    case MODE_COPY:
        return false;
    case MODE_CR_TO_LF:
        return crs > 0;
    case MODE_LF_TO_CR:
        return lfs > 0;
    default:
        return converted_bytes != ends.bytes;
    }
}
