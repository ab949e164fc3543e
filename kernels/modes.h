// The nine conversion modes: their numbers, the option letters that choose them and the
// texts that name them, in one table.
#pragma once

enum convert_mode {
    MODE_COPY = 0,        // every byte unchanged
    MODE_CR_ADD_LF = 1,   // CR becomes CR LF
    MODE_LF_ADD_CR = 2,   // LF becomes CR LF
    MODE_KILL_CR = 3,     // CR dropped
    MODE_KILL_LF = 4,     // LF dropped
    MODE_CR_TO_LF = 5,    // CR becomes LF
    MODE_LF_TO_CR = 6,    // LF becomes CR
    MODE_UNDOUBLE_CR = 7, // second CR of each pair dropped
    MODE_UNDOUBLE_LF = 8, // second LF of each pair dropped
    MODE_COUNT = 9
};

// One mode: the option letter that chooses it ('\0' for the plain copy, which none does),
// what the verbose report and the usage screen call it, and what the usage screen adds
// after that ("" or, say, " (dos2unix)").
struct mode_description {
    char letter;
    const char *text;
    const char *usage_note;
};

// Indexed by mode.
extern const mode_description mode_descriptions[MODE_COUNT];
