#include "status.h"

bool is_regular(const file_status &st) {
    return (st.mode & kind_bits) == regular_kind;
}

bool is_directory(const file_status &st) {
    return (st.mode & kind_bits) == directory_kind;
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
    return then.volume != now.volume || then.index != now.index || then.size != now.size ||
           then.modified != now.modified || then.changed != now.changed;
}

bool same_lasting_file(const lasting_identity &a, const lasting_identity &b) {
    return a.index == b.index && a.born == b.born && a.generation == b.generation &&
           (a.born != 0 || a.generation != 0);
}
