// Free texts of the gas-handling files (state descriptions, prompt texts,
// manifold port names): the words left on a line after its fixed fields.
#pragma once

#include <string>
#include <vector>

namespace vrel::gas {

// Joins words[first..] into one text: each word followed by one blank, a word
// that is exactly backslash-n giving a line break instead; then the last
// character is dropped, then one double quote at the end and one at the start.
// No words give the empty text.
std::string joinText(const std::vector<std::string>& words, std::size_t first);

// The words to write for a text so that joinText gives the same text back,
// enclosed in double quotes where that is needed to keep its edges.
std::string quoteText(const std::string& text);

}  // namespace vrel::gas
