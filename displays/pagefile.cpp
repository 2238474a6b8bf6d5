/*
 * Implements the shared page-file reader, the message rule, the valve-state framing and the
 * data-row builder. readPageFile hands each line to the first key whose name matches, and
 * readValues parses that line's words by the key's value kinds. A refused line never reaches apply
 * and does not count as given. RowBuilder::build clears the outputs, adds the run-mode row, then
 * asks statistics for each row line and formats it by mode. In batch mode it closes with an "N ="
 * row.
 */
#include "displays/pagefile.h"

#include <cmath>
#include <iostream>
#include <set>

#include "core/keywordfile.h"
#include "core/numparse.h"
#include "core/vreltypes.h"
#include "core/vrelutils.h"
#include "gas/textrule.h"
#include "logging/datalogger.h"
#include "logging/dataloggermanager.h"

namespace vrel::pages {

// ---- page-file grammar -------------------------------------------------------

namespace {

// Fills the values of one line; the reason when the line cannot be taken.
std::optional<std::string> readValues(const KeywordLine& line, const PageKey& key, PageValues& values) {
    // values is reused across lines, so each slot is reset first; an earlier line's word, integer
    // or flag cannot leak into this one.
    values.assign(key.kinds.size(), PageValue{});
    std::size_t next = 1;  // words[0] is the keyword
    for (std::size_t i = 0; i < key.kinds.size(); ++i) {
        const ValueKind kind = key.kinds[i];
        if (kind == ValueKind::Text) {
            values[i].word = getMsg(line.words, next);
            // Text takes every remaining word, so any non-Text kind after it finds no words and
            // the line is refused for lacking values.
            next = line.words.size();
            continue;
        }
        // Example: kinds {Word, Int} and the line "ROW A" has two words, so the second kind finds
        // next == 2 and the line is refused as "ROW needs 2 values".
        if (next >= line.words.size()) return key.name + " needs " + std::to_string(key.kinds.size()) + " values";
        const std::string& word = line.words[next++];
        switch (kind) {
            case ValueKind::Word:
                values[i].word = word;
                break;
            case ValueKind::Int:
                // A bad integer refuses the whole line even if earlier values parsed, because
                // apply is never reached.
                if (!parseInt(word, values[i].integer)) return "\"" + word + "\" is not an integer";
                break;
            case ValueKind::Flag:
                // Any other word, "yes" included, gives false and is not refused.
                values[i].flag = (word == "Y" || word == "y");
                break;
            case ValueKind::Text:
                break;
        }
    }
    return std::nullopt;
}

}  // namespace

bool readPageFile(const std::string& path, const std::vector<PageKey>& keys) {
    std::set<std::string> given;
    PageValues values;
    const bool read = readKeywordFile(path, [&](const KeywordLine& line) {
        for (const PageKey& key : keys) {
            if (key.name != line.key) continue;
            if (const auto why = readValues(line, key, values)) {
                refuseLine(path, line, *why);
                return;
            }
            // Only accepted lines mark the key as given, so a key whose every line was refused
            // still gets its default message.
            given.insert(key.name);
            if (key.apply) key.apply(values);
            return;
        }
        refuseLine(path, line, "unknown keyword " + line.key);
    });
    // An unreadable file prints no default messages, since none of its keys could be checked.
    if (!read) return false;
    for (const PageKey& key : keys) {
        if (key.defaultText.empty() || given.count(key.name) != 0) continue;
        std::cerr << path << ": " << key.name << " not given; " << key.defaultText << " used." << std::endl;
    }
    return true;
}

std::string getMsg(const std::vector<std::string>& words, std::size_t first) {
    return gas::joinText(words, first);
}

std::string getMsg(std::istream& words) {
    std::vector<std::string> rest;
    // Reads every remaining whitespace-separated word of the stream, so the stream is left
    // exhausted.
    for (std::string word; words >> word;) rest.push_back(word);
    return getMsg(rest, 0);
}

// ---- the valve-state message --------------------------------------------------

std::string valveStateMessage(const std::string& description, bool showSymbol, RunningSymbol& symbol) {
    if (!showSymbol) return description;
    // Uses the whole part of VRELclock(), so the dots stay the same for a whole second.
    const std::string s = symbol.at(static_cast<int>(std::trunc(VRELclock())));
    return s + description + s;
}

// ---- data rows --------------------------------------------------------------------

RowBuilder::RowBuilder(std::string controllerName, BatchSource batchSource)
    : controllerName_(std::move(controllerName)), batchSource_(batchSource) {}

void RowBuilder::addRunModeRow(int acquisitionMode, std::vector<std::string>& labels,
                               std::vector<std::string>& values) {
    if (acquisitionMode == 1) {
        labels.emplace_back(" ");
        values.emplace_back("SIMULATION");
    } else if (acquisitionMode == 2) {
        labels.emplace_back(" ");
        values.emplace_back("  ");
    }
}

void RowBuilder::addMeanRow(const PageRow& row, const RowStatistics& stats, std::vector<std::string>& labels,
                            std::vector<std::string>& values) {
    labels.push_back(row.label + " =");
    // A row that is not measured shows only its text, with no units.
    values.push_back(stats.measured ? stats.meanText + " " + row.units : stats.meanText);
}

void RowBuilder::addMeanStdErrRow(const PageRow& row, const RowStatistics& stats,
                                  std::vector<std::string>& labels, std::vector<std::string>& values) {
    labels.push_back(row.label + " =");
    values.push_back(stats.measured ? stats.meanText + " +/- " + stats.stdErrText + " " + row.units : stats.meanText);
}

std::optional<RowStatistics> RowBuilder::statistics(const DataLoggerManager* manager, const PageRow& row,
                                                    bool batch, int nFits) const {
    // A null manager is reported like a missing key.
    DataLogger* logger = manager != nullptr ? manager->dlfr(row.key) : nullptr;
    if (logger == nullptr) {
        std::cerr << "Map key " << row.key << " in " << controllerName_ << " doesn't exist." << std::endl;
        return std::nullopt;
    }
    // The variable-rate logger replaces the fixed-rate one only in batch mode and only for a
    // VariableRate builder.
    if (batch && batchSource_ == BatchSource::VariableRate) {
        // A key defined without a variable-rate logger keeps its fixed-rate one.
        if (DataLogger* variable = manager->dlvr(row.key)) logger = variable;
    }
    RowStatistics stats;
    // Outside batch mode, n asks for the nFits newest entries. In batch mode, -1 asks for the
    // newest run, and stats.n records n as it stands after the call for the "N =" row.
    int n = batch ? -1 : nFits;
    double stdev = 0.0, ci95 = 0.0, ci99 = 0.0;
    logger->getFlaggedAvg(n, stats.mean, stdev, stats.stdErr, ci95, ci99, REC_SIG);
    stats.n = n;
    stats.mean = unitsConv(row.units, stats.mean);
    // A standard error is a spread, not a reading: the kelvin scale's offset
    // does not apply to it (0.02 degrees of spread are 0.02 K, not 273.17 K).
    if (upperCase(row.units) != "KELVIN") stats.stdErr = unitsConv(row.units, stats.stdErr);
    stats.meanText = DataLogger::toString(stats.mean, row.scientific, row.precision, 0);
    stats.stdErrText = DataLogger::toString(stats.stdErr, row.scientific, row.precision, 0);
    // A value that is not a number is no reading (a model that cannot
    // measure, a failed fit): the page says so in words.
    if (!std::isfinite(stats.mean)) {
        // mean keeps its non-finite value; only the texts change.
        stats.measured = false;
        stats.meanText = kNotMeasured;
        stats.stdErrText = "";
    }
    return stats;
}

void RowBuilder::build(const VRELDAQType& daq, const std::vector<PageRow>& rows, bool batch, int nFits,
                       std::vector<std::string>& labels, std::vector<std::string>& values,
                       const Formatter& notBatch) const {
    // Both outputs are rebuilt from empty on each call, so rows dropped from the file or keys that
    // vanish leave nothing behind.
    labels.clear();
    values.clear();
    addRunModeRow(daq.acquisitionMode, labels, values);
    // last holds the result of the final row line only. If the first row built but the last key is
    // missing, last is empty and no "N =" row is added.
    std::optional<RowStatistics> last;
    for (const PageRow& row : rows) {
        last = statistics(daq.dataLoggerManager, row, batch, nFits);
        if (!last) continue;
        if (batch) {
            addMeanStdErrRow(row, *last, labels, values);
        } else if (notBatch) {
            notBatch(row, *last, labels, values);
        } else {
            addMeanRow(row, *last, labels, values);
        }
    }
    if (batch && last) {
        labels.emplace_back("N =");
        values.push_back(std::to_string(last->n));
    }
}

}  // namespace vrel::pages
