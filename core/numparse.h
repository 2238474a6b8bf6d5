// Locale-independent number scanning for configuration files: numbers in
// files are always read in the C locale, whatever the user's locale is.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace vrel {

// Scans the number at the start of `text` after leading white space, like
// the "%d" and "%lf" scan formats: the longest number is taken and the rest
// ignored. False (and `out` untouched) when no number stands there or an
// integer does not fit.
bool scanInt(std::string_view text, int& out);
bool scanDouble(std::string_view text, double& out);

// The same scans, giving how many characters of `text` the number took
// (leading white space included), 0 when no number stands there. An integer
// whose digits no int holds gives 0 and sets *outOfRange.
std::size_t scanIntLength(std::string_view text, int& out, bool* outOfRange = nullptr);
std::size_t scanDoubleLength(std::string_view text, double& out);

// Whole-word conversions: the word must be a number and nothing else.
bool parseInt(std::string_view word, int& out);
bool parseDouble(std::string_view word, double& out);

// The text a rewritten file holds for a number: the general ("%g") form with
// six significant digits where that reads back as the same double, otherwise
// with just as many more digits as it takes (at most 17). C locale.
std::string formatDouble(double value);

// A number for a message: the general ("%g") form with `digits` significant
// digits, with a decimal point whatever the locale; "?" where it cannot be
// written.
std::string formatSignificant(double value, int digits);

}  // namespace vrel
