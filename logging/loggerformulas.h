// The derived-quantity formulas of the logger definition file, as a table of
// functions keyed by formula number, and the evaluator that runs one entry's
// formula with the manager's hooks.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "logging/dataloggermanager.h"

class FormulaEvaluator;

struct LoggerFormula {
    std::size_t needs;  // inputs the formula reads
    double (*compute)(FormulaEvaluator& e, const std::vector<double>& in, int funcId);
};

// The formula of a number; null for a number no formula has.
const LoggerFormula* findLoggerFormula(int funcId);

// Runs the formula of one definition entry. A hook that is not installed (or
// whose context is null), a calibration that returns too few values and a
// fit-parameter position outside the parameter loggers give NaN, with one
// message.
class FormulaEvaluator {
public:
    FormulaEvaluator(DataLoggerManager& manager, const std::string& key, DataLoggerManager::dls& entry)
        : manager_(manager), key_(key), entry_(entry) {}

    // The entry's result for the given inputs.
    double evaluate(const std::vector<double>& in);

    double carbonDel(const char* standard, double major, double minor);
    double ppmCorrect(const char* name, double total, double amount);
    double samplePPM(double ppm);
    // The calibration values at a concentration, NaN-padded to `needed`.
    std::vector<double> isoCal(double concentration, std::size_t needed);
    // The newest value of the parameter logger of laser int(laser) at
    // position int(position) (both truncated toward zero).
    double fitParameter(double laser, double position);
    // NaN-pads a splitting result to `needed` values, with one message.
    void requireValues(std::vector<double>& values, std::size_t needed, const char* what);

private:
    void report_(bool& given, std::string_view text);

    DataLoggerManager& manager_;
    const std::string& key_;
    DataLoggerManager::dls& entry_;
};
