/*
 * Defines the table of mode letters and texts; the header's extern declaration gives this const
 * array external linkage.
 */
#include "modes.h"

// Rows follow convert_mode's values: 'k', at index 3, is MODE_KILL_CR. A row left out still
// compiles, shifting later ones and leaving null texts at the end.
const mode_description mode_descriptions[MODE_COUNT] = {
    {'\0', "No conversion", ""},
    {'a', "Append LF character after each CR character", " (mac2dos)"},
    {'A', "Prepend CR character before each LF character", " (unix2dos)"},
    {'k', "Kill all CR characters", " (dos2unix)"},
    {'K', "Kill all LF characters", " (dos2mac)"},
    {'r', "Replace each CR characters by LF character", " (mac2unix)"},
    {'R', "Replace each LF characters by CR character", " (unix2mac)"},
    {'u', "'Undouble' CR characters", ""},
    {'U', "'Undouble' LF characters", ""},
};
