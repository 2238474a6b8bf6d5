/*
 * Reads the model's keyword files line by line. forEachLine opens the file and skips empty lines,
 * lines starting with '#' and lines holding only blanks. It splits each remaining line at blanks,
 * upper-cases the first word as its key and passes the line to the callback. The field parsers
 * strip trailing carriage returns before accepting a whole word.
 */
#include "spectra/spectrafile.h"

#include <charconv>
#include <cmath>
#include <ctime>
#include <fstream>
#include <iomanip>
#include <locale>
#include <sstream>

#include "core/numparse.h"

namespace vrel::spectrafile {

namespace {

// '\r' is not a blank, so a carriage return stays at the end of the last word, and each field
// parser strips it.
bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\v' || c == '\f'; }

std::vector<std::string> splitBlanks(const std::string& text) {
    std::vector<std::string> words;
    std::size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() && isBlank(text[i])) ++i;
        const std::size_t start = i;
        while (i < text.size() && !isBlank(text[i])) ++i;
        if (i > start) words.push_back(text.substr(start, i - start));
    }
    return words;
}

std::string withoutCR(std::string word) {
    while (!word.empty() && word.back() == '\r') word.pop_back();
    return word;
}

}  // namespace

bool forEachLine(const std::string& path, const std::function<void(const KeywordLine&)>& onLine) {
    std::ifstream in;
    if (!openTextFile(in, path)) return false;
    KeywordLine line;
    while (std::getline(in, line.text)) {
        // Counts every line read, skipped ones included, so messages name the file's real line
        // number.
        ++line.number;
        if (line.text.empty() || line.text[0] == '#') continue;
        line.words = splitBlanks(line.text);
        if (line.words.empty()) continue;
        line.key = upperCase(line.words[0]);
        onLine(line);
    }
    return true;
}

void refuse(const std::string& path, const KeywordLine& line, const std::string& why) {
    KeywordLine shown = line;
    shown.text = withoutCR(shown.text);
    refuseLine(path, shown, why);
}

bool numberField(const std::string& word, double& out) {
    double value = 0.0;
    if (!parseDouble(withoutCR(word), value) || !std::isfinite(value)) return false;
    out = value;
    return true;
}

bool wholeField(const std::string& word, int& out) {
    return parseInt(withoutCR(word), out);
}

bool timeField(const std::string& word, std::int64_t& out) {
    const std::string w = withoutCR(word);
    std::int64_t value = 0;
    const char* first = w.data();
    const char* last = w.data() + w.size();
    // from_chars refuses a leading '+', so it is skipped here; "+7\r" gives 7, while "+" alone
    // leaves first == last and is refused.
    if (first != last && *first == '+') ++first;
    auto [end, ec] = std::from_chars(first, last, value);
    if (ec != std::errc() || end != last || first == last) return false;
    out = value;
    return true;
}

std::string localDateText(std::int64_t seconds) {
    if (seconds == 0) return std::string();
    const std::time_t t = static_cast<std::time_t>(seconds);
    std::tm local{};
    if (localtime_r(&t, &local) == nullptr) return std::string();
    std::ostringstream out;
    // The classic locale keeps the "%x" form independent of the global locale.
    out.imbue(std::locale::classic());
    out << std::put_time(&local, "%x");
    return out.str();
}

}  // namespace vrel::spectrafile
