/*
 * Turns marks into a line of key=value text and back. The readers go through the text once from
 * the left, each key starting where the last word ended, so keys must come in the written order
 * with a single space between them. A reader that returns false may already have filled part of
 * *m.
 */
#include "mark_text.h"

#include "kernels/modes.h"

#include <cstdio>
#include <cstring>

bool is_partial_name(const char *name) {
    const size_t prefix_len = strlen(partial_prefix);
    if (strncmp(name, partial_prefix, prefix_len) != 0 || name[prefix_len] == '\0')
        return false;
    // For ".nivrel.42" both counts are 2; for ".nivrel.4x" they are 1 and 2, so the name is
    // refused.
    return strspn(name + prefix_len, "0123456789") == strlen(name + prefix_len);
}

// Copies the word after key at text (key included) into word (room bytes). Returns what
// follows the word, or null when text does not begin with key and a word that fits.
static const char *read_word(const char *text, const char *key, char *word, size_t room) {
    const size_t key_len = strlen(key);
    if (strncmp(text, key, key_len) != 0)
        return nullptr;
    text += key_len;
    const size_t len = strcspn(text, " ");
    if (len == 0 || len >= room)
        return nullptr;
    memcpy(word, text, len);
    word[len] = '\0';
    return text + len;
}

void write_backup_mark(const backup_mark &m, bool record, char *text) {
    const int len = snprintf(text, mark_room, "file=%s mode=%d", m.file, m.mode);
    // len is the length already written, so this starts on the terminator and continues the same
    // line.
    if (record)
        snprintf(text + len, mark_room - static_cast<size_t>(len), " partial=%s", m.partial);
}

bool read_backup_mark(const char *text, bool record, backup_mark *m) {
    if (!record && !strchr(text, '=')) {
        m->mode = -1;
        return read_word(text, "", m->file, sizeof m->file) && !strchr(text, ' ');
    }
    char mode[4];
    const char *rest = read_word(text, "file=", m->file, sizeof m->file);
    rest = rest ? read_word(rest, " mode=", mode, sizeof mode) : nullptr;
    // A mode is one digit below MODE_COUNT: "12" fits the buffer but is refused on mode[1].
    if (!rest || mode[1] != '\0' || mode[0] < '0' || mode[0] >= '0' + MODE_COUNT)
        return false;
    m->mode = mode[0] - '0';
    if (!record)
        return *rest == '\0';
    rest = read_word(rest, " partial=", m->partial, sizeof m->partial);
    return rest && *rest == '\0' && is_partial_name(m->partial);
}

void write_file_mark(const file_mark &m, char *text) {
    snprintf(text, mark_room, "backup=%s name=%s", m.backup, m.name);
}

bool read_file_mark(const char *text, file_mark *m) {
    const char *rest = read_word(text, "backup=", m->backup, sizeof m->backup);
    static const char name_key[] = " name=";
    if (!rest || strncmp(rest, name_key, strlen(name_key)) != 0)
        return false;
    // The name is all the rest of the text, so it may hold spaces: " name=my notes.bak" gives "my
    // notes.bak".
    const char *name = rest + strlen(name_key);
    // A name in one directory: never a path, nor this directory or its parent.
    if (*name == '\0' || strlen(name) >= sizeof m->name || strchr(name, '/') ||
        strcmp(name, ".") == 0 || strcmp(name, "..") == 0)
        return false;
    memcpy(m->name, name, strlen(name) + 1);
    return true;
}
