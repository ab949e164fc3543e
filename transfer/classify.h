// What a text's line ends are, and whether it is text of one byte per character at all:
// counted piece by piece as the bytes are converted, so that no file is read twice.
#pragma once

#include "kernels/kernels.h"

#include <cstddef>
#include <cstdint>

// The counts over the pieces seen so far, from the start of a text.
struct line_ends {
    uint64_t crlf = 0, lone_cr = 0, lone_lf = 0; // line ends of each kind
    uint64_t bytes = 0;
    bool nul = false;      // a NUL byte: not text
    bool after_cr = false; // the last byte seen is a CR, which an LF may follow in the next piece
    byte head[4] = {};     // the first bytes, for a byte-order mark
};

// Counts the n bytes at piece, which follow those counted into *ends. A CR at the end of
// what is counted so far counts as a lone one until the next piece starts with an LF.
void count_line_ends(line_ends *ends, const byte *piece, size_t n);

// What a text is, as its counts show.
enum class text_kind {
    none,   // text without a line end (or empty)
    crlf,   // every line end a CR LF
    lf,     // every line end a lone LF
    cr,     // every line end a lone CR
    mixed,  // line ends of more than one of those kinds
    binary, // a NUL byte
    utf16,  // text that starts with a UTF-16 byte-order mark
    utf32   // text that starts with a UTF-32 byte-order mark
};

// What the counts show. A byte-order mark goes before a NUL: UTF-16 and UTF-32 text
// has NULs of its own.
text_kind kind_of(const line_ends &ends);

// How kind_of's answer is shown: "CR LF", "LF", "lone CR", "mixed", "none", "binary",
// "UTF-16", "UTF-32".
const char *kind_text(text_kind kind);

// Whether converting the text counted under mode changes a byte of it, which the counts
// tell without the converted text: the modes that move bytes change exactly the texts
// that hold their target (the undoubling modes, those that hold two of it in a row, which
// their converted length shows); those that replace bytes, those that hold the byte they
// replace.
bool conversion_changes(const line_ends &ends, convert_mode mode, uint64_t converted_bytes);
