// The completion of a calibration run per instrument model: which logger
// signals the end of the run, which groups of loggers are averaged over the
// run, under which calibration flag, and where their means go (the isotope
// table or one of the fitters).
#pragma once

#include <map>
#include <set>
#include <string>
#include <vector>

#include "app/valveprompts.h"
#include "lines/physicalconsts.h"

class DataLogger;
class fitFactoryAbstractClass;
class isoCalTable;

struct CalGroup {
    enum Target { IsotopeTable, BasisFitter, MoleculeFitter };
    bool CalFlags::*flag;  // null: always applied
    std::vector<std::string> loggers;
    bool threeSigma;
    Target target;
    int fitter;             // BasisFitter, MoleculeFitter
    moleculeName molecule;  // MoleculeFitter
    const char* console;    // the console line's text, or null
};

struct CalCompletionRow {
    std::vector<std::string> models;
    std::string trigger;
    std::vector<CalGroup> groups;
    // The basis family's completion neither clears flags nor acknowledges
    // the sequencer.
    bool acknowledges;
};

// The row of a model (compared exactly, with case), or null.
const CalCompletionRow* calCompletionRow(const std::string& model);

// What a completion works on.
struct CalCompletionTargets {
    std::vector<fitFactoryAbstractClass*> fitters;
    isoCalTable* table = nullptr;
};

// Completes the run if the row's trigger logger reports one ended: averages
// the groups whose flag is set, in order, with one entry count running
// through them, and applies the means. A group with a logger or target that
// is missing, or with an average over no entry, is reported and skipped.
// True when a run ended. A missing trigger logger is reported once (the
// report is remembered in `reported`).
bool completeCalibration(const CalCompletionRow& row, const std::map<std::string, DataLogger*>& loggers,
                         const CalFlags& flags, const CalCompletionTargets& targets, std::set<std::string>& reported);
