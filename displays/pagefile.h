// What the four display pages share: the grammar of their page files, the
// rule that turns the rest of a line into a text, the valve-state message
// shown while the signal is not recorded, and the data rows built from the
// loggers' statistics of the recorded-signal state.
//
// Nothing here uses Qt: the readers and the row builder run (and are fuzzed)
// without a display.
#pragma once

#include <cstddef>
#include <functional>
#include <istream>
#include <optional>
#include <string>
#include <vector>

#include "core/vrelutils.h"

struct VRELDAQType;
class DataLogger;
class DataLoggerManager;

namespace vrel::pages {

// ---- page-file grammar -------------------------------------------------------

// The kinds of value a keyword takes, in the order they follow it.
enum class ValueKind {
    Word,  // one word, as written
    Int,   // a decimal integer with optional sign
    Flag,  // one word: true for exactly "Y" or "y"
    Text   // the rest of the line by the message rule (getMsg); only last
};

struct PageValue {
    std::string word;    // Word and Text values
    int integer = 0;     // Int values
    bool flag = false;   // Flag values
};
using PageValues = std::vector<PageValue>;

// One keyword of a page file.
struct PageKey {
    std::string name;              // upper case
    std::vector<ValueKind> kinds;  // the values after the keyword
    std::function<void(const PageValues&)> apply;
    // For a key that sets one setting: the setting's default as the page
    // shows it. When a readable file does not give the key, one line on
    // standard error says that this default is used. Empty for keys that add
    // entries (rows, plots), which may be absent without a word.
    std::string defaultText;
};

// Reads a page file line by line: empty lines and lines whose first
// character is '#' are skipped, as are lines of blanks only; the first word,
// upper-cased, selects the key. A line whose key is unknown, that lacks a
// value, or whose integer is not a number is refused with path and line on
// standard error and changes nothing. False, with no message, when the file
// cannot be opened; the caller's defaults then stay.
bool readPageFile(const std::string& path, const std::vector<PageKey>& keys);

// The message rule: the remaining words joined by single blanks, a word
// that is exactly backslash-n giving a line break instead; the last
// character dropped; then one double quote at the end and one at the start.
// No words left: the empty text.
std::string getMsg(std::istream& words);
std::string getMsg(const std::vector<std::string>& words, std::size_t first);

// ---- the valve-state message --------------------------------------------------

// The description, framed on both sides by the running dots of the current
// whole second when showSymbol is set (each page keeps its own dots).
std::string valveStateMessage(const std::string& description, bool showSymbol, RunningSymbol& symbol);

// ---- data rows --------------------------------------------------------------------

// One row line of a page file.
struct PageRow {
    std::string key;    // logger KEY
    std::string units;  // units keyword: the unitsConv argument and the unit text
    bool scientific = false;
    int precision = 0;
    bool stdErr = false;  // numeric page: show the standard error outside batch mode
    std::string label;
};

// The statistics of one row: flag-3 mean and standard error converted to the
// row's units, their texts, and the length n of the run they cover.
struct RowStatistics {
    double mean = 0.0;
    double stdErr = 0.0;
    int n = 0;
    bool measured = true;  // false: the mean is not a number, meanText says so
    std::string meanText;
    std::string stdErrText;
};

// What a page row shows in place of a value that is not a number.
inline constexpr const char* kNotMeasured = "not measured";

// Which logger of a key gives the batch statistics.
enum class BatchSource { FixedRate, VariableRate };

class RowBuilder {
public:
    // controllerName names the page in the missing-key message
    // ("Map key <KEY> in <controllerName> doesn't exist.").
    RowBuilder(std::string controllerName, BatchSource batchSource);

    // Writes the texts of one row outside batch mode (labels and values
    // grow pairwise; adding nothing is allowed).
    using Formatter = std::function<void(const PageRow& row, const RowStatistics& stats,
                                         std::vector<std::string>& labels, std::vector<std::string>& values)>;

    // The data rows: labels and values emptied; the run-mode row; per row
    // line the statistics of flag 3 (nFits newest entries, or the whole
    // newest run in batch mode) and its texts; in batch mode the "N =" row
    // after the last row line when that row was built. Outside batch mode
    // `notBatch` writes each row; without it the row is label " =" and the
    // mean with its units.
    void build(const VRELDAQType& daq, const std::vector<PageRow>& rows, bool batch, int nFits,
               std::vector<std::string>& labels, std::vector<std::string>& values,
               const Formatter& notBatch = {}) const;

    // The statistics of one row; nothing (and the missing-key message) when
    // the key has no fixed-rate logger.
    std::optional<RowStatistics> statistics(const DataLoggerManager* manager, const PageRow& row, bool batch,
                                            int nFits) const;

    // Run mode 1 (simulation): " " and "SIMULATION"; 2 (play-back): " " and
    // "  "; other modes add nothing.
    static void addRunModeRow(int acquisitionMode, std::vector<std::string>& labels,
                              std::vector<std::string>& values);
    // label " =" and mean, units: the row outside batch mode.
    static void addMeanRow(const PageRow& row, const RowStatistics& stats, std::vector<std::string>& labels,
                           std::vector<std::string>& values);
    // label " =" and mean " +/- " standard error, units.
    static void addMeanStdErrRow(const PageRow& row, const RowStatistics& stats,
                                 std::vector<std::string>& labels, std::vector<std::string>& values);

private:
    std::string controllerName_;
    BatchSource batchSource_;
};

}  // namespace vrel::pages
