// Reading of keyword files: one entry per line, words separated by white
// space, the first word (upper-cased) the key. Empty lines, lines whose first
// character is '#' and lines of white space only are skipped.
#pragma once

#include <fstream>
#include <functional>
#include <istream>
#include <string>
#include <vector>

namespace vrel {

struct KeywordLine {
    int number = 0;                  // 1-based, counting every line of the file
    std::string text;                // the line as read (a CR before the line end is kept)
    std::vector<std::string> words;  // never empty
    std::string key;                 // words[0] upper-cased
};

std::string upperCase(std::string text);
std::vector<std::string> splitWords(const std::string& line);

// Opens a configuration file for reading. False when it cannot be opened or
// is a folder (a file-name key without its value leaves only the folder).
bool openTextFile(std::ifstream& in, const std::string& path);

// Calls onLine for every line that is not skipped.
void readKeywordLines(std::istream& in, const std::function<void(const KeywordLine&)>& onLine);
// False, with no message, when the file cannot be opened.
bool readKeywordFile(const std::string& path, const std::function<void(const KeywordLine&)>& onLine);

// On standard error: <path> line <n> "<text>" refused: <why>. (The text of
// a line longer than 80 characters is cut short; a CR before the line end is
// not shown.)
void refuseLine(const std::string& path, const KeywordLine& line, const std::string& why);

}  // namespace vrel
