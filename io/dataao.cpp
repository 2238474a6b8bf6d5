/*
 * Loads the analog output table into seven maps keyed by gas name. It maps a concentration
 * linearly from each gas's ppm range onto its volt range, clamped to the volt range, and routes
 * the voltage by the row's hardware word to an RMM416 channel or to the DM7520 callback. Reading
 * refuses malformed rows and keeps the rest. setMaxPPM changes one entry and rewrites the whole
 * file from the maps.
 */
#include "io/dataao.h"

#include <cmath>
#include <iostream>
#include <locale>
#include <sstream>

#include "core/filewrite.h"
#include "core/keywordfile.h"
#include "core/numparse.h"
#include "io/multirmm416.h"

namespace {

// Returns fallback for a missing key and leaves the map unchanged, where operator[] would insert
// an entry.
template <typename T>
T valueOr(const std::map<std::string, T>& map, const std::string& key, T fallback) {
    auto it = map.find(key);
    return it == map.end() ? fallback : it->second;
}

}  // namespace

DataAO::DataAO(std::string dir, std::string file, VRELDAQType* daq, MultiRMM416* rmm)
    : multiRMM416(rmm), daqType(daq), directory(std::move(dir)), fileName(std::move(file)) {
    std::cout << "Initializing data A/O controller." << std::endl;
    minPPM.clear();
    maxPPM.clear();
    hardware.clear();
    hardwareIndex.clear();
    channel.clear();
    minVolts.clear();
    maxVolts.clear();
    readData_();
}

void DataAO::readData_() {
    const std::string path = directory + "/" + fileName;
    vrel::removeStaleTemporaries(path);
    const bool opened = vrel::readKeywordFile(path, [&](const vrel::KeywordLine& line) {
        auto refuse = [&](const std::string& why) { vrel::refuseLine(path, line, why); };
        const auto& words = line.words;  // words after the eighth are ignored
        if (words.size() < 8) {
            refuse("a row needs NAME HW HW_IDX CH MIN_V MAX_V MIN_PPM MAX_PPM");
            return;
        }
        const std::string& name = line.key;
        if (name[0] == '#') {
            // The rewrite puts the name in column 1, where the next read
            // would take the row for a comment and lose it.
            refuse("a gas name cannot begin with \"#\"");
            return;
        }
        const std::string hw = vrel::upperCase(words[1]);
        int index = 0, ch = 0;
        double number[4] = {};
        bool ok = vrel::parseInt(words[2], index) && vrel::parseInt(words[3], ch);
        for (int i = 0; i < 4 && ok; ++i) ok = vrel::parseDouble(words[4 + i], number[i]);
        if (!ok) {
            refuse("HW_IDX and CH must be integers, MIN_V MAX_V MIN_PPM MAX_PPM numbers");
            return;
        }
        // Only RMM416 rows are range-checked. Any other hardware word is stored as read, and
        // setConc drives a row only when its word is RMM416 or DM7520.
        if (hw == "RMM416") {
            if (!MultiRMM416::validBoard(index) || !MultiRMM416::validChannel(ch)) {
                refuse("an RMM416 row needs a board (HW_IDX) of 0 to 7 and a channel (CH) of 0 to 3");
                return;
            }
            // This is only a warning: the row is still stored, and setConc skips it while no
            // boards are present.
            if (multiRMM416 == nullptr)
                std::cerr << path << " line " << line.number << ": no RMM416 boards are installed; " << name
                          << " drives nothing." << std::endl;
        }
        // A later row for the same name replaces the earlier one in all seven maps.
        hardware[name] = hw;
        hardwareIndex[name] = index;
        channel[name] = ch;
        minVolts[name] = number[0];
        maxVolts[name] = number[1];
        minPPM[name] = number[2];
        maxPPM[name] = number[3];
    });
    if (!opened) {
        std::cerr << "Can't open " << path << "; no data output is driven." << std::endl;
    } else if (minPPM.empty()) {
        std::cerr << path << " holds no data output row; no data output is driven." << std::endl;
    }
}

void DataAO::writeData_() {
    std::ostringstream out;
    // The classic locale keeps locale digit grouping out of the integer columns.
    out.imbue(std::locale::classic());
    out << "# Analog data output settings\n"
        << "#\n"
        << "# NAME\tHW\tHW_IDX\tCH\tMIN_V\tMAX_V\tMIN_PPM\tMAX_PPM\n"
        << "# " << std::string(58, '-') << "\n";
    // Rows follow the keys of minPPM. readData_ fills all seven maps together, so at() finds each
    // name, but a name that setMaxPPM put into maxPPM alone is not written.
    for (const auto& [name, lowPPM] : minPPM) {
        out << name << "\t" << hardware.at(name) << "\t" << hardwareIndex.at(name) << "\t" << channel.at(name)
            << "\t" << vrel::formatDouble(minVolts.at(name)) << "\t" << vrel::formatDouble(maxVolts.at(name)) << "\t"
            << vrel::formatDouble(lowPPM) << "\t" << vrel::formatDouble(maxPPM.at(name)) << "\t\n";
    }
    vrel::writeFileIfChanged(directory + "/" + fileName, out.str());
}

double DataAO::voltsFor_(const std::string& gas, double ppm) const {
    const double lowPPM = valueOr(minPPM, gas, 0.0);
    const double highPPM = valueOr(maxPPM, gas, 0.0);
    const double lowV = valueOr(minVolts, gas, 0.0);
    const double highV = valueOr(maxVolts, gas, 0.0);
    // Example: mapping 0 to 1000 ppm onto 0 to 5 V puts 250 ppm at 1.25 V, while 1200 ppm gives
    // 6.25 V, clamped to 5 V. A span within 1e-10 of zero leaves volts at 0 before the clamps.
    const double span = highPPM - lowPPM;
    double volts = 0.0;
    if (std::fabs(span) > 1e-10) volts = lowV + (ppm - lowPPM) * (highV - lowV) / span;
    // A concentration that is not a number (a failed fit) puts out the
    // lowest voltage instead of a value the converters cannot take.
    if (std::isnan(volts)) volts = lowV;
    if (volts > highV) volts = highV;
    if (volts < lowV) volts = lowV;
    return volts;
}

void DataAO::setConc(std::string gas, double ppm) {
    auto hw = hardware.find(gas);
    // A gas without a row leaves every output as it was.
    if (hw == hardware.end()) return;
    const double volts = voltsFor_(gas, ppm);
    if (hw->second == "RMM416") {
        if (multiRMM416 != nullptr) multiRMM416->setVoltage(hardwareIndex.at(gas), channel.at(gas), volts);
    } else if (hw->second == "DM7520") {
        // DM7520 rows ignore HW_IDX and CH, and the one callback carries every such gas.
        if (dm7520Output_) dm7520Output_(volts);
    }
}

void DataAO::setMaxPPM(std::string gas, double ppm) {
    // The value is stored under the exact name given, and every call rewrites the file.
    maxPPM[gas] = ppm;
    writeData_();
}
