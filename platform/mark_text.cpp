/*
 * Writes a file's identity as four numbers joined by colons, and parses such a text back to decide
 * whether it means a given file.
 */
#include "mark_text.h"

#include <cinttypes>
#include <cstdio>

void mark_text(const file_status &of, const lasting_identity &lasting, char *text, size_t room) {
    snprintf(text, room, "%" PRIuMAX ":%" PRIuMAX ":%" PRIdMAX ":%" PRIuMAX,
             static_cast<uintmax_t>(of.volume), static_cast<uintmax_t>(of.index),
             static_cast<intmax_t>(lasting.born), static_cast<uintmax_t>(lasting.generation));
}

bool names_the_file(const char *found, const file_status &of, const lasting_identity &lasting) {
    uintmax_t volume, index, generation;
    intmax_t born;
    const int fields = sscanf(found, "%" SCNuMAX ":%" SCNuMAX ":%" SCNdMAX ":%" SCNuMAX, &volume,
                              &index, &born, &generation);
    if (fields < 2)
        return false;
    if (volume == of.volume && index == of.index)
        return true;
    lasting_identity marked;
    marked.index = index;
    // A text of three fields is treated like one of two: both values become 0, so a generation
    // that sscanf never filled in is not used.
    marked.born = fields == 4 ? born : 0;
    marked.generation = fields == 4 ? generation : 0;
    return same_lasting_file(marked, lasting);
}
