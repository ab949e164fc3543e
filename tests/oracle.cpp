/*
 * Judges whether a sequence of conversion runs lost a file's text, by comparing what was found on
 * disk with the text being followed and with that text converted by the model. The check functions
 * only append problems, while run_begins and run_finished move old_text forward. The order
 * matters: check_kept has to see the old text before run_finished replaces it, or a loss during
 * that run would go unnoticed.
 */
#include "oracle.h"

#include "kernels/modes.h"
#include "model.h"

#include <cstring>

std::string converted(const std::string &text, convert_mode mode) {
    return model_convert(text, mode);
}

convert_mode mode_of_option(const std::string &option) {
    // The search starts past MODE_COPY, so no option yields a plain copy.
    if (option.size() == 2 && option[0] == '-')
        for (int mode = MODE_COPY + 1; mode < MODE_COUNT; mode++)
            if (mode_descriptions[mode].letter == option[1])
                return static_cast<convert_mode>(mode);
    return MODE_COUNT;
}

bool is_whole(const followed_file &f, const std::optional<std::string> &text) {
    return f.old_text && text && (*text == *f.old_text || *text == converted(*f.old_text, f.mode));
}

std::vector<std::string> paths_in_message(const std::string &message) {
    std::vector<std::string> paths;
    std::string word;
    for (size_t i = 0; i <= message.size(); i++) {
        // One step past the end counts as a space, which closes the last word.
        const char c = i < message.size() ? message[i] : ' ';
        if (c != ' ' && c != '\n') {
            word += c;
            continue;
        }
        // Only trailing punctuation goes: "out.txt:" gives "out.txt", its inner dot kept, and a
        // word of nothing else is dropped.
        while (!word.empty() && strchr(";:,.", word.back()))
            word.pop_back();
        if (!word.empty())
            paths.push_back(word);
        word.clear();
    }
    return paths;
}

std::string described(const followed_file &f, const std::optional<std::string> &text) {
    if (!text)
        return "nothing";
    // Tested first, so a text that conversion leaves unchanged is called old, not new.
    if (f.old_text && *text == *f.old_text)
        return "the old text";
    if (f.old_text && *text == converted(*f.old_text, f.mode))
        return "the new text";
    return std::to_string(text->size()) + " other bytes";
}

void check_kept(const followed_file &f, const file_now &now, std::vector<std::string> *problems) {
    if (!f.old_text)
        return;
    // Only the exact old text counts; the converted text alone does not. An absent file never
    // matches, since old_text is known to be set here.
    bool kept = now.text == f.old_text;
    for (const auto &b : now.backups)
        kept = kept || b == f.old_text;
    for (const auto &n : now.named)
        kept = kept || n == f.old_text;
    if (kept)
        return;
    std::string line = f.name + ": its old text is lost: the file holds " + described(f, now.text);
    for (const auto &b : now.backups)
        line += ", a backup name " + described(f, b);
    problems->push_back(line);
}

void check_finished_in_place(const followed_file &f, const std::string &began, const file_now &now,
                             const std::optional<std::string> &backup,
                             std::vector<std::string> *problems) {
    // An absent file compares unequal to any string, so it is reported too.
    if (now.text != converted(began, f.mode))
        problems->push_back(f.name + ": a run said 0, and the file holds " +
                            described(f, now.text) + ", not what it held then converted");
    // Compared with began, not f.old_text: a run may have begun on a cut file, and that loss is
    // for check_kept to find.
    if (backup != began)
        problems->push_back(f.name + ": a run said 0, and its backup holds " +
                            described(f, backup) + ", not what the file held then");
}

void check_finished_copy(const followed_file &f, const std::string &source, const file_now &now,
                         std::vector<std::string> *problems) {
    if (now.text != converted(source, f.mode))
        problems->push_back(f.name + ": a copy into it said 0, and it holds " +
                            described(f, now.text) + ", not its source converted");
}

void run_begins(followed_file *f, const std::optional<std::string> &text) {
    // A partial or foreign text leaves old_text as it was, so the earlier text must still be found
    // somewhere.
    if (f->old_text && text && *text == converted(*f->old_text, f->mode))
        f->old_text = text;
}

void run_finished(followed_file *f, const std::optional<std::string> &text) {
    // With no text, old_text becomes none and check_kept then asks nothing of this file.
    f->old_text = text;
}
