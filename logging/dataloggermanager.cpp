/*
 * Reads the logger definition file into dlsMap, one entry per KEY. Each entry has a fixed-rate
 * DataLogger, optionally a variable-rate one, and a category. For a formula number above 0 it also
 * holds the inputs, resolved to other KEYs' fixed-rate loggers or to constants. owned_ owns all
 * loggers; the program gets raw pointers through dlfr, dlvr, dlmfr and the category getters. Each
 * cycle, setPrimaryData stores the measured values and setDependentData then evaluates the
 * formulas from the newest values. A definition problem is reported once and marked in its entry,
 * whose values are then stored as not a number.
 */
#include "logging/dataloggermanager.h"

#include <algorithm>
#include <cmath>
#include <iostream>
#include <utility>

#include "core/keywordfile.h"
#include "core/numparse.h"
#include "logging/loggerformulas.h"

namespace {

// KEYs without an entry are skipped, so the result may be shorter than keys; the order is that of
// keys, the order the lines were read in.
std::vector<DataLogger*> fixedRateLoggers(const std::map<std::string, DataLoggerManager::dls>& map,
                                          const std::vector<std::string>& keys) {
    std::vector<DataLogger*> out;
    out.reserve(keys.size());
    for (const std::string& key : keys) {
        const auto it = map.find(key);
        if (it != map.end()) out.push_back(it->second.loggers[0]);
    }
    return out;
}

}  // namespace

// The definitions are read at construction; a failure sets unusable_ instead of throwing.
DataLoggerManager::DataLoggerManager(std::string dir_, std::string fileName_)
    : dir(std::move(dir_)), fileName(std::move(fileName_)), path_(dir + "/" + fileName) {
    readData_();
}

DataLoggerManager::~DataLoggerManager() = default;

// The returned pointer stays valid when owned_ grows, since only the unique_ptr moves, and lasts
// as long as the manager.
DataLogger* DataLoggerManager::newLogger_(int capacity) {
    owned_.push_back(std::make_unique<DataLogger>(capacity));
    return owned_.back().get();
}

void DataLoggerManager::readData_() {
    definitionStream = std::make_unique<std::ifstream>();
    if (!vrel::openTextFile(*definitionStream, path_)) {
        // Without its definitions the instrument would log nothing.
        unusable_ = path_ + ": the logger definition file cannot be opened (missing, unreadable or no file): no "
                            "logger is defined and no data row could be written.";
        definitionStream.reset();
        return;
    }
    // When the file cannot be opened, read_ stays false and dlsMap stays empty.
    read_ = true;
    bool fixedGiven = false;
    bool variableGiven = false;
    bool loggerSeen = false;

    // The last line is read like every other, with or without a line end
    // after it: many editors save a file without one.
    vrel::readKeywordLines(*definitionStream, [&](const vrel::KeywordLine& line) {
        const auto& w = line.words;
        // A size applies to the loggers made after its line; a refused size keeps the earlier
        // value.
        if (line.key == "FIXED_RATE_SIZE" || line.key == "VARIABLE_RATE_SIZE") {
            int size = 0;
            if (w.size() < 2 || !vrel::parseInt(w[1], size) || size < 1) {
                vrel::refuseLine(path_, line, "the size must be a whole number of at least 1");
                return;
            }
            (line.key == "FIXED_RATE_SIZE" ? fixedRateSize : variableRateSize) = size;
            (line.key == "FIXED_RATE_SIZE" ? fixedGiven : variableGiven) = true;
            return;
        }
        // Words: 0 KEY, 1 name, 2 category, 3 Y or y for a variable-rate logger, 4 units, 5
        // formula number, 6 onward formula inputs.
        if (w.size() < 6) {
            vrel::refuseLine(path_, line, "a logger line needs KEY, name, category, variable, units and formula number");
            return;
        }
        dls entry;
        if (!vrel::parseInt(w[5], entry.funcId)) {
            vrel::refuseLine(path_, line, "the formula number \"" + w[5] + "\" is not a whole number");
            return;
        }
        if (!loggerSeen) {
            // Each logger takes its capacity when it is made: sizes must come first.
            loggerSeen = true;
            if (!fixedGiven) {
                std::cerr << path_ << ": no FIXED_RATE_SIZE before the first logger line; fixed-rate loggers hold "
                          << fixedRateSize << " entries." << std::endl;
            }
            if (!variableGiven) {
                std::cerr << path_ << ": no VARIABLE_RATE_SIZE before the first logger line; variable-rate loggers hold "
                          << variableRateSize << " entries." << std::endl;
            }
        }
        entry.line = line.number;
        // A formula number no formula has would leave the column at a
        // plausible 0 in every row: named here, once, and its values are not
        // numbers. A number of 0 or below is a measured quantity, whatever
        // follows it on the line.
        if (entry.funcId > 0 && findLoggerFormula(entry.funcId) == nullptr) {
            std::cerr << path_ << " line " << line.number << ": " << line.key << ": DataLoggerManger() func "
                      << entry.funcId << " undefined. No formula of the program has this number; its values are not "
                      << "numbers." << std::endl;
            entry.noFormula = true;
            entry.reported = true;
        }
        DataLogger* fixed = newLogger_(fixedRateSize);
        fixed->setUnits(w[4]);
        fixed->setName(w[1]);
        entry.loggers.push_back(fixed);
        // Every entry has its fixed-rate logger at loggers[0], which the rest of this file relies
        // on; only Y or y adds loggers[1].
        if (w[3] == "Y" || w[3] == "y") {
            DataLogger* variable = newLogger_(variableRateSize);
            variable->setUnits(w[4]);
            variable->setName(w[1]);
            entry.loggers.push_back(variable);
        }
        // An unknown category gives -1 and puts the KEY in no list, so no category getter returns
        // it.
        if (w[2] == "C") {
            entry.category = 0;
            conditionsKeys.push_back(line.key);
        } else if (w[2] == "H") {
            entry.category = 1;
            hardwareKeys.push_back(line.key);
        } else if (w[2] == "R") {
            entry.category = 2;
            resultsKeys.push_back(line.key);
        } else {
            std::cerr << "DataLoggerManager type not defined." << std::endl;
            entry.category = -1;
        }
        // Inputs stay as text until the whole file is read, so a formula may name a KEY defined on
        // a later line.
        if (entry.funcId > 0) entry.inputs.assign(w.begin() + 6, w.end());
        // A repeated KEY replaces the earlier entry in dlsMap; the earlier loggers stay in owned_.
        dlsMap[line.key] = std::move(entry);
    });
    definitionStream.reset();
    // The data rows are keyed on the first results logger: a file without
    // one leaves the instrument measuring with nothing to write.
    if (dlsMap.empty()) {
        unusable_ = path_ + ": no logger is defined: no data row could be written.";
    } else if (resultsKeys.empty()) {
        unusable_ = path_ + ": no results logger (category R) is defined: no data row could be written.";
    }
    // This runs even when the file has been found unusable.
    resolveInputs_();
}

void DataLoggerManager::resolveInputs_() {
    std::size_t most = 0;
    for (auto& [key, entry] : dlsMap) {
        if (entry.funcId <= 0) continue;
        for (const std::string& token : entry.inputs) {
            // A token names a KEY as the KEYs are read (upper-cased), or is
            // a number as a whole. Anything else (a KEY misspelt or not
            // defined, such as "13CH4" without its logger, or a line cut in
            // its last input) has no value: read as its leading digits it
            // would give a plausible number that nothing measured, and left
            // out it would move every later input into another's place.
            dls::Input input;
            auto it = dlsMap.find(token);
            // The exact token is tried first, then its upper-cased form.
            if (it == dlsMap.end()) it = dlsMap.find(vrel::upperCase(token));
            if (it != dlsMap.end()) {
                input.logger = it->second.loggers[0];
            } else if (!vrel::parseDouble(token, input.number)) {
                std::cerr << path_ << " line " << entry.line << ": " << key << ": the formula input \"" << token
                          << "\" is neither a KEY nor a number; the values of " << key << " are not numbers."
                          << std::endl;
                entry.badInput = true;
                entry.reported = true;
                // The bad token is left out of resolved; setDependentData stores not a number for
                // a badInput entry anyway.
                continue;
            }
            entry.resolved.push_back(input);
        }
        const LoggerFormula* formula = findLoggerFormula(entry.funcId);
        // Too few inputs is reported here once, and entries already flagged above are not reported
        // again. This sets no flag, so setDependentData still evaluates the entry with the inputs
        // given.
        if (formula != nullptr && !entry.noFormula && !entry.badInput && entry.resolved.size() < formula->needs) {
            std::cerr << path_ << " line " << entry.line << ": " << key << ": formula " << entry.funcId << " needs "
                      << formula->needs << " inputs, " << entry.resolved.size()
                      << " are given; its values are not numbers." << std::endl;
            entry.reported = true;
        }
        most = std::max(most, entry.resolved.size());
    }
    // Room for the longest input list, so filling inputs_ in setDependentData allocates nothing.
    inputs_.reserve(most);
}

DataLogger* DataLoggerManager::dlfr(const std::string& key) const {
    const auto it = dlsMap.find(key);
    return it == dlsMap.end() ? nullptr : it->second.loggers[0];
}

DataLogger* DataLoggerManager::dlvr(const std::string& key) const {
    const auto it = dlsMap.find(key);
    // nullptr for an unknown KEY and for a KEY without a variable-rate logger.
    return it == dlsMap.end() || it->second.loggers.size() < 2 ? nullptr : it->second.loggers[1];
}

std::map<std::string, DataLogger*> DataLoggerManager::dlmfr() const {
    std::map<std::string, DataLogger*> out;
    // dlsMap is walked in key order, so each key goes at the end and the hint makes every
    // insertion constant time.
    for (const auto& [key, entry] : dlsMap) out.emplace_hint(out.end(), key, entry.loggers[0]);
    return out;
}

std::vector<DataLogger*> DataLoggerManager::getConditionsLoggers() const {
    return fixedRateLoggers(dlsMap, conditionsKeys);
}

std::vector<DataLogger*> DataLoggerManager::getHardwareLoggers() const { return fixedRateLoggers(dlsMap, hardwareKeys); }

std::vector<DataLogger*> DataLoggerManager::getResultsLoggers() const { return fixedRateLoggers(dlsMap, resultsKeys); }

void DataLoggerManager::createSpectraParameterLoggers(int nLasers, int laser, std::vector<std::string> names,
                                                      std::vector<bool> printFlags) {
    if (laser < 0) {
        std::cerr << "DataLoggerManager: no fit-parameter loggers for laser " << laser << "." << std::endl;
        return;
    }
    // One laser gets no suffix; with more lasers, laser 0 gets _A and every other laser _B.
    const std::string suffix = nLasers == 1 ? "" : (laser == 0 ? "_A" : "_B");
    std::vector<DataLogger*> loggers;
    loggers.reserve(names.size());
    for (std::size_t i = 0; i < names.size(); ++i) {
        DataLogger* logger = newLogger_(fixedRateSize);
        logger->setName(names[i] + suffix);
        // A missing print flag counts as off. These loggers get no units, so their names carry no
        // label.
        logger->setPrintFlag(i < printFlags.size() && printFlags[i]);
        loggers.push_back(logger);
    }
    // While fewer lists than nLasers exist, the new list goes to the next slot whatever laser is,
    // so the lasers must be created in order 0, 1, .... Later calls replace the list at index
    // laser. Example: with nLasers 2, calls for 0 and 1 fill slots 0 and 1, and a third call for 0
    // replaces slot 0.
    if (spectraParameterLoggers.size() < static_cast<std::size_t>(std::max(nLasers, 0))) {
        spectraParameterLoggers.push_back(std::move(loggers));
    } else if (static_cast<std::size_t>(laser) < spectraParameterLoggers.size()) {
        spectraParameterLoggers[static_cast<std::size_t>(laser)] = std::move(loggers);
    } else {
        // The loggers made above stay in owned_ but are reachable from nowhere.
        std::cerr << "DataLoggerManager: no fit-parameter loggers for laser " << laser << "." << std::endl;
    }
}

void DataLoggerManager::setSpectraParameters(int laser, dataFlag flag, double time,
                                             const std::vector<double>& values) {
    // An unknown laser is ignored. Value i goes to logger i, and surplus values or loggers are
    // left out.
    if (laser < 0 || static_cast<std::size_t>(laser) >= spectraParameterLoggers.size()) return;
    const auto& loggers = spectraParameterLoggers[static_cast<std::size_t>(laser)];
    const std::size_t n = std::min(loggers.size(), values.size());
    for (std::size_t i = 0; i < n; ++i) loggers[i]->setData(flag, time, values[i]);
}

std::vector<DataLogger*> DataLoggerManager::getSpectraParameterLoggers() const {
    std::vector<DataLogger*> out;
    // Laser 0's loggers come first.
    for (const auto& laser : spectraParameterLoggers) out.insert(out.end(), laser.begin(), laser.end());
    return out;
}

void DataLoggerManager::setPrimaryData(dataFlag flag, double time, const std::map<std::string, double>& values) {
    for (const auto& [key, value] : values) {
        const auto it = dlsMap.find(key);
        // KEYs without a definition are skipped silently.
        if (it == dlsMap.end()) continue;
        // A value came after all: from now on the quantity holds what is handed.
        it->second.neverHanded = false;
        for (DataLogger* logger : it->second.loggers) logger->setData(flag, time, value);
    }
}

int DataLoggerManager::expectPrimaryKeys(const std::set<std::string>& handed) {
    int named = 0;
    for (auto& [key, entry] : dlsMap) {
        // Only measured KEYs (formula number 0 or below) that are missing from handed and not yet
        // marked are named. Marking them makes each one named once and stored as not a number
        // until setPrimaryData hands it a value. Returns the count named in this call.
        if (entry.funcId > 0 || entry.neverHanded || handed.count(key) != 0) continue;
        std::cerr << path_ << " line " << entry.line << ": " << key << ": formula number " << entry.funcId
                  << " marks a measured quantity, but no fit gives a value for " << key
                  << ": no fitted spectrum, condition or instrument reading of this configuration is handed in "
                     "under this KEY; its values are not numbers."
                  << std::endl;
        entry.neverHanded = true;
        entry.reported = true;
        ++named;
    }
    return named;
}

void DataLoggerManager::setDependentData(dataFlag flag, double time) {
    for (auto& [key, entry] : dlsMap) {
        // Flagged entries, measured ones included, still get a not-a-number in every logger, so
        // each call adds a value to every logger.
        if (entry.noFormula || entry.neverHanded || entry.badInput) {
            for (DataLogger* logger : entry.loggers) logger->setData(flag, time, std::nan(""));
            continue;
        }
        // Measured quantities get their values from setPrimaryData.
        if (entry.funcId <= 0) continue;
        inputs_.clear();
        // Each input reads the newest average of the named KEY's fixed-rate logger. dlsMap is
        // walked in key order, so an input that is a formula KEY sorting later still holds its
        // value from the previous call.
        for (const dls::Input& input : entry.resolved) {
            inputs_.push_back(input.logger != nullptr ? input.logger->getNewestData() : input.number);
        }
        const double result = FormulaEvaluator(*this, key, entry).evaluate(inputs_);
        for (DataLogger* logger : entry.loggers) logger->setData(flag, time, result);
    }
}

void DataLoggerManager::setNumToAvg(int n) {
    for (auto& [key, entry] : dlsMap) {
        // Only variable-rate loggers take the new count. Each one drops its block in progress only
        // if its count changes.
        if (entry.loggers.size() > 1) entry.loggers[1]->setNumToAvg(n);
    }
}

// Every logger, fit-parameter ones included, loses its history and its block in progress and gets
// the same origin t0; the averaging counts, names, units and print flags stay.
void DataLoggerManager::resetLoggers(double t0) {
    for (auto& [key, entry] : dlsMap) {
        for (DataLogger* logger : entry.loggers) {
            logger->clearLogs();
            logger->setT0(t0);
        }
    }
    for (auto& laser : spectraParameterLoggers) {
        for (DataLogger* logger : laser) {
            logger->clearLogs();
            logger->setT0(t0);
        }
    }
}
