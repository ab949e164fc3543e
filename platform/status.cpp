#include "status.h"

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
    return then.volume != now.volume || then.index != now.index || then.size != now.size ||
           then.modified != now.modified || then.changed != now.changed;
}

bool same_lasting_file(const lasting_identity &a, const lasting_identity &b) {
    return a.index == b.index && a.born == b.born && a.generation == b.generation &&
           (a.born != 0 || a.generation != 0);
}
