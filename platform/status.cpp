#include "status.h"

#include <cinttypes>
#include <cstdio>

bool is_regular(const file_status &st) {
    return (st.mode & kind_bits) == regular_kind;
}

bool is_directory(const file_status &st) {
    return (st.mode & kind_bits) == directory_kind;
}

bool is_link(const file_status &st) {
    return (st.mode & kind_bits) == link_kind;
}

bool same_regular_file_on_volume(const file_status &a, const file_status &b) {
    return is_regular(a) && is_regular(b) && a.volume == b.volume && a.index == b.index;
}

bool same_regular_file(const file_status &a, const file_status &b) {
    if (same_regular_file_on_volume(a, b))
        return true;
    // An overlay shows a file of its layer under its own volume number, with the layer's
    // index, size and times. Two files of two volumes may share an index, but not also
    // their size and both times to the nanosecond.
    return is_regular(a) && is_regular(b) && a.index == b.index && a.size == b.size &&
           a.modified == b.modified && a.changed == b.changed;
}

bool file_changed(const file_status &then, const file_status &now) {
    return data_changed(then, now) || then.changed != now.changed;
}

bool data_changed(const file_status &then, const file_status &now) {
    return then.volume != now.volume || then.index != now.index || then.size != now.size ||
           then.modified != now.modified;
}

// Its status is read too: both come from one call of the system's.
int lasting_identity_of(int fd, lasting_identity *id) {
    file_status st;
    return status_and_identity_of(fd, &st, id);
}

void write_identity(const file_status &st, const lasting_identity &lasting, char *text) {
    snprintf(text, identity_room, "%" PRIu64 ":%" PRIu64 ":%" PRId64 ":%" PRIu64, st.volume,
             st.index, lasting.born, lasting.generation);
}

// The fields of an identity text; false when text is not one.
static bool read_identity(const char *text, uint64_t *volume, lasting_identity *lasting) {
    int end = -1;
    *lasting = lasting_identity{};
    const int fields = sscanf(text, "%" SCNu64 ":%" SCNu64 "%n:%" SCNd64 ":%" SCNu64 "%n", volume,
                              &lasting->index, &end, &lasting->born, &lasting->generation, &end);
    if (fields < 2 || end < 0 || text[end] != '\0')
        return false;
    if (fields != 4) {
        lasting->born = 0;
        lasting->generation = 0;
    }
    return true;
}

bool identity_names(const char *text, const file_status &st, const lasting_identity &lasting) {
    uint64_t volume;
    lasting_identity marked;
    if (!read_identity(text, &volume, &marked))
        return false;
    if (marked.born != 0 || marked.generation != 0)
        return same_lasting_file(marked, lasting);
    return volume == st.volume && marked.index == st.index;
}

bool identity_is_lasting(const char *text) {
    uint64_t volume;
    lasting_identity marked;
    return read_identity(text, &volume, &marked) && (marked.born != 0 || marked.generation != 0);
}

bool same_lasting_file(const lasting_identity &a, const lasting_identity &b) {
    return a.index == b.index && a.born == b.born && a.generation == b.generation &&
           (a.born != 0 || a.generation != 0);
}
