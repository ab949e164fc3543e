#include "mark_text.h"

#include "kernels/modes.h"

#include <cstdio>
#include <cstring>

bool is_entry_name(const char *name) {
    return *name != '\0' && !strchr(name, '/') && strcmp(name, ".") != 0 && strcmp(name, "..") != 0;
}

// True when c is written as "%" and two hex digits in a mark: it would end the field, or
// be hard to read back.
static bool needs_escape(unsigned char c) {
    return c <= ' ' || c == '%' || c == 0x7f;
}

size_t append_escaped(char *text, size_t room, size_t len, const char *key, const char *name) {
    len += snprintf(text + len, room - len, " %s=", key);
    for (const unsigned char *p = reinterpret_cast<const unsigned char *>(name); *p && len < room;
         p++)
        len += needs_escape(*p) ? snprintf(text + len, room - len, "%%%02X", *p)
                                : snprintf(text + len, room - len, "%c", *p);
    return len < room ? len : room - 1;
}

// Appends " key=" and name, escaped, to text (mark_room bytes, len used).
static size_t append_name(char *text, size_t len, const char *key, const char *name) {
    return append_escaped(text, mark_room, len, key, name);
}

void write_backup_mark(const backup_mark &m, char *text) {
    size_t len = snprintf(text, mark_room, "file=%s mode=%d", m.file, m.mode);
    len = append_name(text, len, "name", m.name);
    append_name(text, len, "backup", m.backup);
}

// The value of one hex digit, or -1.
static int hex_value(char c) {
    return c >= '0' && c <= '9'   ? c - '0'
           : c >= 'A' && c <= 'F' ? c - 'A' + 10
           : c >= 'a' && c <= 'f' ? c - 'a' + 10
                                  : -1;
}

const char *read_field(const char *text, const char *key, bool escaped, char *word, size_t room) {
    const size_t key_len = strlen(key);
    if (strncmp(text, key, key_len) != 0 || text[key_len] != '=')
        return nullptr;
    text += key_len + 1;
    size_t len = 0;
    for (; *text && *text != ' '; text++) {
        char c = *text;
        if (escaped && c == '%') {
            const int high = hex_value(text[1]), low = high < 0 ? -1 : hex_value(text[2]);
            if (low < 0)
                return nullptr;
            c = static_cast<char>(high * 16 + low);
            text += 2;
        }
        if (len + 1 >= room || c == '\0')
            return nullptr;
        word[len++] = c;
    }
    word[len] = '\0';
    return len > 0 ? text : nullptr;
}

// Reads " key=VALUE" at text into word, as read_field does; null when it is not there.
static const char *read_next_field(const char *text, const char *key, bool escaped, char *word,
                                   size_t room) {
    return text && *text == ' ' ? read_field(text + 1, key, escaped, word, room) : nullptr;
}

// Reads " mode=M" at text into *mode, a mode's digit. Returns what follows, or null.
static const char *read_mode(const char *text, int *mode) {
    char digits[4];
    const char *rest = read_next_field(text, "mode", false, digits, sizeof digits);
    if (!rest || digits[1] != '\0' || digits[0] < '0' || digits[0] >= '0' + MODE_COUNT)
        return nullptr;
    *mode = digits[0] - '0';
    return rest;
}

bool read_backup_mark(const char *text, backup_mark *m) {
    *m = backup_mark{};
    // The earliest version's: the identity alone.
    if (!strchr(text, '=')) {
        if (*text == '\0' || strchr(text, ' ') || strlen(text) >= sizeof m->file)
            return false;
        memcpy(m->file, text, strlen(text) + 1);
        return true;
    }
    char partial[entry_room];
    const char *rest = read_field(text, "file", false, m->file, sizeof m->file);
    rest = rest ? read_mode(rest, &m->mode) : nullptr;
    if (!rest)
        return false;
    if (*rest == '\0')
        return true;
    // 1.0's record named the new backup's private name, which nothing looks for now.
    if (const char *end = read_next_field(rest, "partial", false, partial, sizeof partial))
        return *end == '\0';
    rest = read_next_field(rest, "name", true, m->name, sizeof m->name);
    rest = read_next_field(rest, "backup", true, m->backup, sizeof m->backup);
    return rest && *rest == '\0' && is_entry_name(m->name) && is_entry_name(m->backup);
}

bool write_file_mark(const file_mark &m, char *text) {
    size_t len = snprintf(text, mark_room, "backup=%s mode=%d", m.backup, m.mode);
    if (m.kept[0] != '\0')
        len = append_name(text, len, "kept", m.kept);
    const size_t rest = snprintf(text + len, mark_room - len, " name=%s", m.name);
    return len + rest < mark_room - 1;
}

bool read_file_mark(const char *text, file_mark *m) {
    *m = file_mark{};
    const char *rest = read_field(text, "backup", false, m->backup, sizeof m->backup);
    if (const char *after_mode = rest ? read_mode(rest, &m->mode) : nullptr)
        rest = after_mode;
    if (const char *after_kept = read_next_field(rest, "kept", true, m->kept, sizeof m->kept))
        rest = after_kept;
    static const char name_key[] = " name=";
    if (!rest || strncmp(rest, name_key, strlen(name_key)) != 0)
        return false;
    // The name is the rest of the text, spaces and all.
    const char *name = rest + strlen(name_key);
    if (strlen(name) >= sizeof m->name || !is_entry_name(name))
        return false;
    memcpy(m->name, name, strlen(name) + 1);
    return true;
}
