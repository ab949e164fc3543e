/*
 * Takes argument words apart one letter per call, its place between calls held only in next_arg
 * and char_pos.
 */
#include "scan_option.h"

#include <cstdio>
#include <cstring>

int next_arg = 1;
int char_pos = 1;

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
    if (!known)
        fprintf(stderr, "%s%c\n", "Illegal option -", letter);
    // For -kv the first call leaves char_pos at 2; the second meets the end and moves on to the
    // next word.
    if (word[++char_pos] == '\0') {
        char_pos = 1;
        next_arg++;
    }
    return known ? letter : '?';
}
