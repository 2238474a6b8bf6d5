#include "core/keywordfile.h"

#include <cctype>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>

namespace vrel {

std::string upperCase(std::string text) {
    for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

std::vector<std::string> splitWords(const std::string& line) {
    std::vector<std::string> words;
    std::istringstream in(line);
    for (std::string word; in >> word;) words.push_back(word);
    return words;
}

void readKeywordLines(std::istream& in, const std::function<void(const KeywordLine&)>& onLine) {
    KeywordLine line;
    while (std::getline(in, line.text)) {
        ++line.number;
        if (line.text.empty() || line.text[0] == '#') continue;
        line.words = splitWords(line.text);
        if (line.words.empty()) continue;
        line.key = upperCase(line.words[0]);
        onLine(line);
    }
}

bool openTextFile(std::ifstream& in, const std::string& path) {
    // Only a regular file (or a link to one): a folder reads as nothing and a
    // device such as /dev/zero would never end.
    std::error_code ec;
    if (std::filesystem::exists(path, ec) && !std::filesystem::is_regular_file(path, ec)) return false;
    in.open(path);
    return static_cast<bool>(in);
}

bool readKeywordFile(const std::string& path, const std::function<void(const KeywordLine&)>& onLine) {
    std::ifstream in;
    if (!openTextFile(in, path)) return false;
    readKeywordLines(in, onLine);
    return true;
}

void refuseLine(const std::string& path, const KeywordLine& line, const std::string& why) {
    // A line of a damaged file may be very long: the start names it well enough.
    constexpr std::size_t kShown = 80;
    std::string text = line.text;
    while (!text.empty() && text.back() == '\r') text.pop_back();  // a CR LF line end
    if (text.size() > kShown) text = text.substr(0, kShown) + "...";
    std::cerr << path << " line " << line.number << " \"" << text << "\" refused: " << why << "." << std::endl;
}

}  // namespace vrel
