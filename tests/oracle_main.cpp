// The oracle as a command, for the scripts: see oracle.h for its arguments.
#include "oracle.h"

#include <cstdio>
#include <fstream>
#include <sstream>

// What path holds, or none where it cannot be read as a file.
static std::optional<std::string> read_file(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return std::nullopt;
    std::ostringstream s;
    s << in.rdbuf();
    if (in.bad())
        return std::nullopt;
    return s.str();
}

int main(int argc, char *argv[]) {
    if (argc != 5 && argc != 8) {
        fprintf(stderr, "usage: oracle OPTION OLD FILE BACKUP [STATUS MESSAGE BEGAN]\n");
        return 2;
    }
    followed_file f;
    f.name = argv[3];
    f.mode = mode_of_option(argv[1]);
    f.old_text = read_file(argv[2]);
    if (f.mode == MODE_COUNT || !f.old_text) {
        fprintf(stderr, "oracle: %s is no conversion option, or %s cannot be read\n", argv[1],
                argv[2]);
        return 2;
    }
    file_now now;
    now.text = read_file(argv[3]);
    const std::optional<std::string> backup = read_file(argv[4]);
    now.backups.push_back(backup);
    std::vector<std::string> problems;
    std::optional<std::string> began;
    if (argc == 8) {
        const std::optional<std::string> message = read_file(argv[6]);
        began = read_file(argv[7]);
        if (!message || !began) {
            fprintf(stderr, "oracle: %s or %s cannot be read\n", argv[6], argv[7]);
            return 2;
        }
        for (const std::string &path : paths_in_message(*message))
            now.named.push_back(read_file(path));
    }
    const bool said_0 = argc == 8 && std::string(argv[5]) == "0";
    if (said_0)
        check_finished_in_place(f, *began, now, backup, &problems);
    const bool finished = said_0 && problems.empty();
    // Before a finished run's text counts as the old one: a run that converted a cut file
    // said 0.
    check_kept(f, now, &problems);
    if (finished)
        run_finished(&f, now.text);
    run_begins(&f, now.text);
    for (const std::string &p : problems)
        printf("%s\n", p.c_str());
    std::ofstream(argv[2], std::ios::binary) << *f.old_text;
    return problems.empty() ? 0 : 1;
}
