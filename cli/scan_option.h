// The option scanner: option letters from groups such as -kv, one per call.
#pragma once

// Index of the argument word being scanned; once the scan has ended, the first file argument.
extern int next_arg;
// Position in that word of the next letter; 1 at the start of a word.
extern int char_pos;

// Returns the next option letter, '?' for a letter not in letters (after printing
// "Illegal option -" and the letter: a character of UTF-8 whole, such as é, which counts
// as one letter), or -1 at the first word that is not an option group; "--" ends the
// options and is passed over, a lone "-" is a file argument.
int scan_option(int argc, char *const argv[], const char *letters);
