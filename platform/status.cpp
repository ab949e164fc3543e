#include "status.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>

bool is_regular(const file_status &st) {
    return (st.mode & kind_bits) == regular_kind;
}

bool is_directory(const file_status &st) {
    return (st.mode & kind_bits) == directory_kind;
}

bool same_regular_file(const file_status &a, const file_status &b) {
    return is_regular(a) && is_regular(b) && a.volume == b.volume && a.index == b.index;
}

bool file_changed(const file_status &then, const file_status &now) {
    return data_changed(then, now) || then.changed != now.changed;
}

bool data_changed(const file_status &then, const file_status &now) {
    return then.volume != now.volume || then.index != now.index || then.size != now.size ||
           then.modified != now.modified;
}

bool same_owner(const file_status &a, const file_status &b) {
    return a.owner == b.owner;
}

void write_identity(const file_status &st, char *text) {
    snprintf(text, identity_room, "%" PRIu64 ":%" PRIu64, st.volume, st.index);
}

bool names_file(const char *text, const file_status &st) {
    char identity[identity_room];
    write_identity(st, identity);
    return strcmp(text, identity) == 0;
}
