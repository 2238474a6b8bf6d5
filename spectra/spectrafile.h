// Line reading shared by the spectrum model's definition and calibration
// files: keyword lines split at blanks and tabs (a carriage return before the
// line feed stays part of the last word), numbers in the C locale, and the
// refusal message for a line that cannot be used.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "core/keywordfile.h"

namespace vrel::spectrafile {

// Calls onLine for every line that is neither empty, nor starts with '#',
// nor holds only blanks and tabs. False when the file cannot be opened.
bool forEachLine(const std::string& path, const std::function<void(const KeywordLine&)>& onLine);

// On standard error: <path> line <n> "<text>" refused: <why>.
void refuse(const std::string& path, const KeywordLine& line, const std::string& why);

// Whole-word numbers; a carriage return ending the word is allowed. Numbers
// that are not finite are refused.
bool numberField(const std::string& word, double& out);
bool wholeField(const std::string& word, int& out);
bool timeField(const std::string& word, std::int64_t& out);

// A calibration date as local date text in the C locale's "%x" form; empty
// for a time of 0.
std::string localDateText(std::int64_t seconds);

}  // namespace vrel::spectrafile
