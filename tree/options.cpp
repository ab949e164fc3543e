/*
 * Turns the command words into a tree_options and prints the usage screen. read_options takes the
 * words from argv[1] on and hands each to read_option, which moves the shared index past any value
 * it uses; the words left over become the paths, and the combination is checked last. Fields are
 * set only for words that are met, so the caller must pass *options with its defaults in place.
 * The paths and option values point into argv, which must outlive them.
 */
#include "options.h"

#include "cli/usage.h"
#include "platform/report.h"

#include <cstdlib>
#include <cstring>

// The mode a conversion letter chooses, or MODE_COPY for none.
static convert_mode mode_of_letter(char letter) {
    // Starts past MODE_COPY, which stands for "no such letter" in the result.
    for (int mode = MODE_COPY + 1; mode < MODE_COUNT; mode++)
        if (mode_descriptions[mode].letter == letter)
            return static_cast<convert_mode>(mode);
    return MODE_COPY;
}

// Reads a group of letters (-k, -v, -kv): modes and v. False for any other letter, or a
// second mode.
static bool read_letters(const char *group, tree_options *options) {
    for (const char *p = group + 1; *p; p++) {
        if (*p == 'v') {
            options->verbose = true;
            continue;
        }
        const convert_mode mode = mode_of_letter(*p);
        // mode_given stays set across words, so "-k -v -k" fails as well, even though the letter
        // is the same.
        if (mode == MODE_COPY || options->mode_given)
            return false;
        options->mode = mode;
        options->mode_given = true;
    }
    return true;
}

// Reads the number of -j: from 1 to 1024.
static bool read_jobs(const char *word, tree_options *options) {
    char *end;
    const long n = strtol(word, &end, 10);
    // strtol would take leading blanks, a sign or an empty word, so the first character must be 1
    // to 9; this also turns down "08". "16x" fails at *end, and a number too large for a long
    // comes back as LONG_MAX, above 1024.
    if (*word < '1' || *word > '9' || *end != '\0' || n > 1024)
        return false;
    options->jobs = static_cast<int>(n);
    return true;
}

// The value of an option that takes one: the rest of "--name=VALUE", or the next word.
static const char *value_of(int argc, char *argv[], int *i, const char *word, const char *name) {
    const size_t len = strlen(name);
    // is_option has matched already, so word[len] is '=' or the end. "--undo=" gives an empty
    // string, which read_option refuses.
    if (word[len] == '=')
        return word + len + 1;
    // Moves the caller's index onto the value, so that the loop in read_options does not read it
    // as an option. The next word is taken even if it begins with a dash.
    return *i + 1 < argc ? argv[++*i] : nullptr;
}

// Whether word is the option name, alone or as "name=VALUE".
static bool is_option(const char *word, const char *name) {
    const size_t len = strlen(name);
    // The character after the name is checked so that "--undone" does not pass for "--undo".
    return strncmp(word, name, len) == 0 && (word[len] == '\0' || word[len] == '=');
}

// Reads one option word (and its value); false when it is none of them.
static bool read_option(int argc, char *argv[], int *i, tree_options *options) {
    const char *word = argv[*i];
    // Both forms of -j come before the letter groups, which would otherwise take the j for a mode
    // letter.
    if (strcmp(word, "-j") == 0)
        return *i + 1 < argc && read_jobs(argv[++*i], options);
    if (strncmp(word, "-j", 2) == 0)
        return read_jobs(word + 2, options);
    if (word[1] != '-')
        return read_letters(word, options);
    // The assignment is also the result: true, the word was read.
    if (strcmp(word, "--follow-links") == 0)
        return options->follow_links = true;
    if (strcmp(word, "--cross-devices") == 0)
        return options->cross_devices = true;
    if (strcmp(word, "--check") == 0)
        return options->check = true;
    // A missing value (null) and an empty one both fail; when the option is repeated, the last
    // value stands.
    if (is_option(word, "--backups"))
        return (options->backups = value_of(argc, argv, i, word, "--backups")) && *options->backups;
    if (is_option(word, "--undo"))
        return (options->undo = value_of(argc, argv, i, word, "--undo")) && *options->undo;
    return false;
}

bool read_options(int argc, char *argv[], tree_options *options) {
    int i = 1;
    // A lone "-" ends the options and counts as a path, so read_option can rely on a character
    // after the dash.
    for (; i < argc && argv[i][0] == '-' && argv[i][1] != '\0'; i++) {
        // After "--", a path may begin with a dash.
        if (strcmp(argv[i], "--") == 0) {
            i++;
            break;
        }
        if (!read_option(argc, argv, &i, options))
            return false;
    }
    options->paths = argv + i;
    options->path_count = argc - i;
    // --undo stands without paths or the options tested here; -v and -j are let through.
    if (options->undo)
        return !options->check && !options->mode_given && !options->backups &&
               !options->follow_links && !options->cross_devices && options->path_count == 0;
    if (options->path_count == 0)
        return false;
    // A mode is optional with --check, but --backups is refused.
    if (options->check)
        return !options->backups;
    return options->mode_given;
}

void print_tree_usage() {
    report_text("Nivrel-tree Version %s\n", nivrel_version);
    report_text("  Usage: nivrel-tree [-v] [-j N] [--backups DIR] [--follow-links] "
                "[--cross-devices] MODE PATH...\n");
    report_text("         nivrel-tree --check [-j N] [--follow-links] [--cross-devices] [MODE] "
                "PATH...\n");
    report_text("         nivrel-tree --undo RUN\n");
    report_text("  Converts every file of each tree in place, its old text kept in the run's "
                "store.\n");
    report_text("  MODE:\n");
    // Reads the same table as mode_of_letter, so the screen lists the letters the parser accepts.
    for (int mode = MODE_COPY + 1; mode < MODE_COUNT; mode++) {
        const mode_description &m = mode_descriptions[mode];
        report_text("    -%c %s%s\n", m.letter, m.text, m.usage_note);
    }
    report_text("  Options:\n");
    report_text("    -v               Name each file converted\n");
    report_text("    -j N             Convert N files at a time (default: one per CPU)\n");
    report_text("    --backups DIR    Keep the old text in DIR, on the files' file system "
                "(default: .nivrel-tree at the top of each tree)\n");
    report_text("    --follow-links   Follow symbolic links to files (never another user's)\n");
    report_text("    --cross-devices  Enter other file systems\n");
    report_text("    --check          Change nothing: tell each file's line ends, and what MODE "
                "would change\n");
    report_text("    --undo RUN       Put back every file the run converted, as the summary "
                "names it\n");
}
