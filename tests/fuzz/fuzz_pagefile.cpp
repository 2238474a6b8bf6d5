// Page files by the grammar the four display pages share, with the numeric
// page's keys: a line is taken whole or refused, never half; texts follow the
// message rule; integers are what the line wrote.
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <fstream>
#include <iostream>
#include <sstream>

#include "displays/pagefile.h"
#include "support.h"

using vrel::pages::PageKey;
using vrel::pages::PageRow;
using vrel::pages::PageValues;
using vrel::pages::ValueKind;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace vrel::fuzz;
    clearFolder();
    const std::string path = writeInput("page.ini", data, size);

    std::vector<PageRow> rows;
    // applied counts every handler call, across all four keywords.
    int panelConfig = 1, format = 0, applied = 0;
    // Each key gives its keyword, the kinds of its values in order, the handler called with the
    // parsed values, and a text ("", "1", "0", "empty").
    const std::vector<PageKey> keys = {
        {"DISPLAY",
         {ValueKind::Word, ValueKind::Word, ValueKind::Flag, ValueKind::Int, ValueKind::Flag, ValueKind::Text},
         [&](const PageValues& v) {
             // DISPLAY declares six value kinds, so any other count means the reader handed over a
             // partial line.
             if (v.size() != 6) fail("DISPLAY with " + std::to_string(v.size()) + " values");
             // The values map in declared order: two words, flag, integer, flag, then the text
             // read as a word.
             rows.push_back({v[0].word, v[1].word, v[2].flag, v[3].integer, v[4].flag, v[5].word});
             ++applied;
         },
         ""},
        {"PANEL_CONFIG", {ValueKind::Int}, [&](const PageValues& v) { panelConfig = v[0].integer, ++applied; }, "1"},
        {"FORMAT", {ValueKind::Int}, [&](const PageValues& v) { format = v[0].integer, ++applied; }, "0"},
        {"TITLE", {ValueKind::Text}, [&](const PageValues&) { ++applied; }, "empty"},
    };
    // Refused lines write to cerr. failbit silences them until the reader returns.
    std::cerr.setstate(std::ios::failbit);
    const bool read = vrel::pages::readPageFile(path, keys);
    std::cerr.clear();
    // The file was just written, so the reader must report success whatever it holds.
    if (!read) fail("a written page file could not be read");

    // Every accepted line is a line of the file whose keyword matches.
    int candidates = 0;
    // Counts the lines whose first word, upper-cased, is one of the four keywords. Empty lines and
    // lines starting with '#' are skipped. For example, "display x" counts, but "  # DISPLAY" does
    // not, because its first word is "#".
    std::istringstream text(readText("page.ini"));
    for (std::string line; std::getline(text, line);) {
        if (line.empty() || line[0] == '#') continue;
        std::istringstream words(line);
        std::string key;
        if (!(words >> key)) continue;
        // The cast to unsigned char keeps toupper defined for bytes above 127.
        for (char& c : key) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        if (key == "DISPLAY" || key == "PANEL_CONFIG" || key == "FORMAT" || key == "TITLE") ++candidates;
    }
    // Each handler call should come from its own matching line, so more calls than candidate lines
    // means a line was applied twice or invented.
    if (applied > candidates) fail("more lines applied than the file has");
    for (const PageRow& row : rows) {
        // Checks every accepted row is whole: a one-word key, nonempty units, and a label free of
        // tabs, CRs and doubled blanks.
        if (row.key.empty() || row.units.empty()) fail("a row without its key or units");
        if (row.key.find_first_of(" \t\n") != std::string::npos) fail("a key of more than one word");
        if (row.label.find_first_of("\t\r") != std::string::npos || row.label.find("  ") != std::string::npos)
            fail("a label not joined by single blanks: " + row.label);
    }
    (void)panelConfig;
    (void)format;
    // Reaching here means every check passed for this input.
    return 0;
}
