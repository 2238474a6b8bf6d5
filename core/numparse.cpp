/*
 * Converts between text and numbers with std::from_chars and std::to_chars, so the results do not
 * depend on the locale. The scanners skip leading white space and one '+'. The scan functions
 * accept a number at the start of the text and report how many characters it took, while the parse
 * functions also require that only white space follows it. formatDouble writes the shortest
 * general form, from six significant digits up, that reads back to the same double.
 */
#include "core/numparse.h"

#include <cctype>
#include <charconv>
#include <climits>

namespace vrel {
namespace {

std::string_view skipSpace(std::string_view s) {
    std::size_t i = 0;
    while (i < s.size() && std::isspace(static_cast<unsigned char>(s[i]))) ++i;
    return s.substr(i);
}

// from_chars takes no leading '+': drop one that stands before a number.
std::string_view dropPlus(std::string_view s) {
    // "+5" becomes "5"; "+-5", "++5" and a lone "+" are left as they are, so from_chars refuses
    // them.
    if (s.size() >= 2 && s[0] == '+' && s[1] != '-' && s[1] != '+') return s.substr(1);
    return s;
}

const char* scanIntPrefix(std::string_view s, int& out, bool* outOfRange = nullptr) {
    s = dropPlus(skipSpace(s));
    // Read as long long, so 3000000000 parses, is then refused as outside int and sets outOfRange,
    // rather than counting as a non-number.
    long long value = 0;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
    if (outOfRange != nullptr) {
        *outOfRange = ec == std::errc::result_out_of_range || (ec == std::errc() && (value < INT_MIN || value > INT_MAX));
    }
    if (ec != std::errc() || value < INT_MIN || value > INT_MAX) return nullptr;
    out = static_cast<int>(value);
    return end;
}

const char* scanDoublePrefix(std::string_view s, double& out) {
    s = dropPlus(skipSpace(s));
    double value = 0.0;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
    if (ec != std::errc()) return nullptr;
    out = value;
    return end;
}

}  // namespace

bool scanInt(std::string_view text, int& out) { return scanIntPrefix(text, out) != nullptr; }

bool scanDouble(std::string_view text, double& out) { return scanDoublePrefix(text, out) != nullptr; }

std::size_t scanIntLength(std::string_view text, int& out, bool* outOfRange) {
    const char* end = scanIntPrefix(text, out, outOfRange);
    // The length counts from the start of text, skipped white space and '+' included: "  +12x"
    // gives 5.
    return end == nullptr ? 0 : static_cast<std::size_t>(end - text.data());
}

std::size_t scanDoubleLength(std::string_view text, double& out) {
    const char* end = scanDoublePrefix(text, out);
    return end == nullptr ? 0 : static_cast<std::size_t>(end - text.data());
}

bool parseInt(std::string_view word, int& out) {
    int value = 0;
    const char* end = scanIntPrefix(word, value);
    // Trailing white space is accepted, but any other trailing text refuses the word; out is
    // written only on success.
    if (end == nullptr || !skipSpace(std::string_view(end, word.data() + word.size() - end)).empty()) return false;
    out = value;
    return true;
}

bool parseDouble(std::string_view word, double& out) {
    double value = 0.0;
    const char* end = scanDoublePrefix(word, value);
    if (end == nullptr || !skipSpace(std::string_view(end, word.data() + word.size() - end)).empty()) return false;
    out = value;
    return true;
}

std::string formatSignificant(double value, int digits) {
    char buf[64];
    const auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::general, digits);
    return ec == std::errc() ? std::string(buf, end) : std::string("?");
}

std::string formatDouble(double value) {
    char buf[64];
    // Raises the precision until the text reads back exactly. 0.1 stops at 6 as "0.1", while 0.1 +
    // 0.2 prints "0.3" at 6, which reads back differently, and needs 17 digits to give
    // "0.30000000000000004".
    for (int precision = 6; precision <= 17; ++precision) {
        auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::general, precision);
        if (ec != std::errc()) break;
        // NaN never equals itself, so the read-back test below would never pass.
        if (value != value) return std::string(buf, end);  // not a number: no digits to add
        double back = 0.0;
        auto [stop, parsed] = std::from_chars(buf, end, back);
        if (parsed == std::errc() && stop == end && back == value) return std::string(buf, end);
    }
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value);
    return ec == std::errc() ? std::string(buf, end) : std::string("nan");
}

}  // namespace vrel
