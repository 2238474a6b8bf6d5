/*
 * Builds the text of a batch result report from the data loggers. linesOf gives, per instrument
 * model, up to five result lines, each with a slot, a logger key, a printf format and a scale.
 * formResultLine averages one logger's flagged history with three-sigma rejection and prints the
 * mean and standard error, both times the scale, with the entry count. formBatchReport fills the
 * report's slots from that table, and questionText joins them in output order, then adds the save
 * path.
 */
#include "app/batchreport.h"

#include <cstdio>
#include <iostream>
#include <vector>

#include "logging/dataloggermanager.h"

namespace {

// One result line; slot is 1-based and formBatchReport subtracts one to index BatchReport::lines.
struct Line {
    int slot;  // 1 to 5
    const char* key;
    const char* format;
    double scale;
};

// Names are compared exactly, with case; an unknown model gets no lines, so every slot stays
// empty.
std::vector<Line> linesOf(const std::string& m) {
    if (m == "Brevol" || m == "Quarnel" || m == "Fennick" || m == "Sorvane")
        return {{1, "CH4", "[CH4] = %8.4f +/- %7.5f ppm (n=%i)\n", 1.0},
                {2, "DELTA", "delta = %8.4f +/- %7.5f (n=%i)\n", 1.0}};
    if (m == "Mardovan" || m == "Tirzel")
        return {{1, "CO2", "[CO2] = %6.4f +/- %7.5f ppm (n=%i)\n", 1.0},
                {2, "DELTA", "d13C = %6.4f +/- %7.5f (n=%i)\n", 1.0},
                {3, "DELTA18", "d18O = %6.4f +/- %7.5f (n=%i)\n", 1.0}};
    if (m == "Pelquist")
        return {{1, "CO2", "[CO2] = %6.4f +/- %7.5f ppm (n=%i)\n", 1.0},
                {2, "DELTA", "d13C = %6.4f +/- %7.5f (n=%i)\n", 1.0},
                {3, "DELTA18", "d18O = %6.4f +/- %7.5f (n=%i)\n", 1.0},
                {4, "DELTA17", "d17O = %6.4f +/- %7.5f (n=%i)\n", 1.0}};
    // With scale 1000 a mean of 0.3251 prints as 325.1000, and the standard error is scaled alike.
    if (m == "Halvind")  // the logger holds ppm, the line says ppb
        return {{1, "N2O", "[N2O] = %6.4f +/- %7.5f ppb (n=%i)\n", 1000.0},
                {2, "D15NA", "d15Na = %6.4f +/- %7.5f (n=%i)\n", 1.0},
                {3, "D15NB", "d15Nb = %6.4f +/- %7.5f (n=%i)\n", 1.0},
                {4, "D18O", "d18O = %6.4f +/- %7.5f (n=%i)\n", 1.0},
                {5, "D15N", "d15N = %6.4f +/- %7.5f (n=%i)\n", 1.0}};
    if (m == "Gorvath")
        return {{1, "CH4", "[CH4] = %6.4f +/- %7.5f ppm (n=%i)\n", 1.0},
                {2, "D13C", "d13C = %6.4f +/- %7.5f (n=%i)\n", 1.0}};
    return {};
}

}  // namespace

std::array<std::string, 5> BatchReport::inOutputOrder() const {
    // Slot 5 is printed second: for Halvind, d15N follows [N2O] and comes before d15Na.
    return {lines[0], lines[4], lines[1], lines[2], lines[3]};
}

std::string BatchReport::questionText(const std::string& batchFilePath) const {
    std::string text;
    for (const std::string& line : inOutputOrder()) text += line;
    // The path ends the text with no newline after it.
    return text + "Results will be saved to\n" + batchFilePath;
}

std::string formResultLine(const DataLoggerManager* loggers, const std::string& key, const char* format,
                           double scale) {
    // A null manager is treated like a missing logger.
    DataLogger* logger = loggers != nullptr ? loggers->dlfr(key) : nullptr;
    if (logger == nullptr) {
        std::cerr << "No logger " << key << ": its line of the batch results is left out." << std::endl;
        // An empty string adds nothing when questionText joins the slots.
        return {};
    }
    int count = -1;
    double mean = 0.0, sd = 0.0, se = 0.0, c95 = 0.0, c99 = 0.0;
    logger->getFlaggedAvg3sigma(count, mean, sd, se, c95, c99, REC_SIG);
    char text[256];
    // Every table format takes two doubles and then an int, in that order; longer text is cut at
    // 255 characters.
    std::snprintf(text, sizeof text, format, mean * scale, se * scale, count);
    return text;
}

BatchReport formBatchReport(int promptCode, const std::string& model, const DataLoggerManager* loggers) {
    BatchReport report;
    // Prompt code 6 yields an empty report for every model except Gorvath.
    if (promptCode == 6 && model != "Gorvath") return report;
    for (const Line& line : linesOf(model))
        report.lines[static_cast<std::size_t>(line.slot - 1)] = formResultLine(loggers, line.key, line.format, line.scale);
    // Gorvath fills only slots 1 and 2, so in output order this puts a blank line after the [CH4]
    // line and two after the d13C line.
    if (promptCode == 4 && model == "Gorvath") report.lines[2] = report.lines[3] = report.lines[4] = "\n";
    return report;
}
