#include "scan_option.h"

#include "platform/report.h"

#include <cstring>

int next_arg = 1;
int char_pos = 1;

// How many bytes the letter at text takes: a character of UTF-8 (a lead byte followed by
// all the continuation bytes it announces) is one letter, so that a diagnostic shows it
// whole, as it was typed; any other byte is a letter of its own.
static int letter_length(const char *text) {
    const unsigned char lead = static_cast<unsigned char>(text[0]);
    const int length = lead >= 0xC2 && lead <= 0xDF   ? 2
                       : lead >= 0xE0 && lead <= 0xEF ? 3
                       : lead >= 0xF0 && lead <= 0xF4 ? 4
                                                      : 1;
    // The terminating NUL is no continuation byte: nothing past the word is read.
    for (int i = 1; i < length; i++)
        if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80)
            return 1;
    return length;
}

int scan_option(int argc, char *const argv[], const char *letters) {
    if (char_pos == 1) {
        if (next_arg >= argc)
            return -1;
        const char *word = argv[next_arg];
        if (word[0] != '-' || word[1] == '\0')
            return -1;
        if (strcmp(word, "--") == 0) {
            next_arg++;
            return -1;
        }
    }
    const char *word = argv[next_arg];
    const int letter = static_cast<unsigned char>(word[char_pos]);
    const bool known = letter != ':' && strchr(letters, letter) != nullptr;
    const int length = known ? 1 : letter_length(word + char_pos);
    if (!known)
        report_text("%s%.*s\n", "Illegal option -", length, word + char_pos);
    char_pos += length;
    if (word[char_pos] == '\0') {
        char_pos = 1;
        next_arg++;
    }
    return known ? letter : '?';
}
