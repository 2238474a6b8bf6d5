#include "gas/textrule.h"

#include <cctype>

namespace vrel::gas {

std::string joinText(const std::vector<std::string>& words, std::size_t first) {
    std::string text;
    for (std::size_t i = first; i < words.size(); ++i) {
        if (words[i] == "\\n") {
            text += '\n';
        } else {
            text += words[i];
            text += ' ';
        }
    }
    if (text.empty()) return text;
    text.pop_back();
    if (!text.empty() && text.back() == '"') text.pop_back();
    if (!text.empty() && text.front() == '"') text.erase(0, 1);
    return text;
}

// A text that joinText made is a run of words, each followed by one blank,
// and bare line breaks, with one character dropped at the end and possibly a
// quote at either edge. Written between quotes (the opening one left out
// before a leading line break, where it would glue onto the break) and with
// a blank as the dropped character, it splits back into the same words.
std::string quoteText(const std::string& text) {
    const bool open = text.empty() || text.front() != '\n';
    const std::string framed = (open ? "\"" : "") + text + "\" ";
    std::string out;
    std::string word;
    auto emit = [&](const std::string& w) {
        if (!out.empty()) out += ' ';
        out += w;
    };
    for (char c : framed) {
        if (c == '\n') {
            if (!word.empty()) emit(word), word.clear();
            emit("\\n");
        } else if (std::isspace(static_cast<unsigned char>(c))) {
            if (!word.empty()) emit(word), word.clear();
        } else {
            word += c;
        }
    }
    if (!word.empty()) emit(word);
    return out;
}

}  // namespace vrel::gas
