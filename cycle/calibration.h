// The completion of a calibration run per instrument model: the model's row
// says which logger signals the end of the run, which groups of loggers are
// averaged over the run, under which calibration flag, and where their means
// go (the isotope table or one of the fitters).
#pragma once

#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "core/instrumentmodels.h"
#include "cycle/prompts.h"

class DataLogger;
class fitFactoryAbstractClass;
class isoCalTable;

// What a completion works on.
struct CalCompletionTargets {
    std::vector<fitFactoryAbstractClass*> fitters;
    isoCalTable* table = nullptr;
};

// Completes the run if the model's trigger logger reports one ended:
// averages the groups whose flag is set, in order, with one entry count
// running through them, and applies the means. A group with a logger or
// target that is missing, or with an average over no entry, is reported and
// skipped. True when a run ended. A missing trigger logger is reported once
// (the report is remembered in `reported`). A model without a completion
// (no trigger) completes nothing.
bool completeCalibration(const InstrumentModel& model, const std::map<std::string, DataLogger*>& loggers,
                         const CalFlags& flags, const CalCompletionTargets& targets, std::set<std::string>& reported);

// One tick's completion for the model named `model` (compared exactly, with
// case): completeCalibration, and when a run ended and the model's completion
// acknowledges it, the flags of its groups are cleared and the sequencer
// goes on with the cell pressure that `pressure` reads then. True when a run
// ended.
bool finishCalibration(const std::string& model, PromptSequencer& seq, const std::function<double()>& pressure,
                       const std::map<std::string, DataLogger*>& loggers, CalFlags& flags,
                       const CalCompletionTargets& targets, std::set<std::string>& reported);
