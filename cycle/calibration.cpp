/*
 * Applies the results of a finished calibration run. finishCalibration looks up the model's row
 * and calls completeCalibration. That function waits until the trigger logger reports a finished
 * calibration, then averages the calibration-flagged entries of each enabled group's loggers and
 * hands the means to the isotope table or to a fitter. For models that acknowledge,
 * finishCalibration then clears every group's flag and updates the prompt sequencer with the
 * current pressure. The reported set, kept by the caller across calls, makes a missing trigger
 * logger get reported only once.
 */
#include "cycle/calibration.h"

#include <iostream>

#include "fit/fitfactoryabstractclass.h"
#include "fit/isocaltable.h"
#include "lines/physicalconsts.h"
#include "logging/datalogger.h"

namespace {

// Any index outside the list, negative included, gives null, which missingFor reports as no
// fitter.
fitFactoryAbstractClass* fitterOf(const CalCompletionTargets& targets, int i) {
    return i >= 0 && static_cast<std::size_t>(i) < targets.fitters.size() ? targets.fitters[static_cast<std::size_t>(i)]
                                                                          : nullptr;
}

// Why a group cannot be applied, or "" when everything it needs is there.
std::string missingFor(const CalGroup& group, const std::map<std::string, DataLogger*>& loggers,
                       const CalCompletionTargets& targets) {
    // The checks stop at the first thing missing, so only one reason is given.
    for (const std::string& key : group.loggers) {
        const auto it = loggers.find(key);
        if (it == loggers.end() || it->second == nullptr) return "there is no logger " + key;
    }
    if (group.target == CalGroup::IsotopeTable && targets.table == nullptr) return "there is no isotope table";
    if (group.target != CalGroup::IsotopeTable && fitterOf(targets, group.fitter) == nullptr)
        return "there is no fitter " + std::to_string(group.fitter);
    return {};
}

std::string groupName(const CalGroup& group) {
    std::string name;
    for (const std::string& key : group.loggers) name += (name.empty() ? "" : ", ") + key;
    return name;
}

}  // namespace

bool completeCalibration(const InstrumentModel& model, const std::map<std::string, DataLogger*>& loggers,
                         const CalFlags& flags, const CalCompletionTargets& targets, std::set<std::string>& reported) {
    if (model.calTrigger.empty()) return false;
    const auto trigger = loggers.find(model.calTrigger);
    if (trigger == loggers.end() || trigger->second == nullptr) {
        // insert().second is true only the first time a key goes in, so this message appears once
        // per trigger key across calls.
        if (reported.insert(model.calTrigger).second) {
            std::cerr << "No logger " << model.calTrigger << ": the end of a calibration run is not noticed."
                      << std::endl;
        }
        return false;
    }
    // Until the trigger logger reports a finished calibration, nothing is applied and false is
    // returned.
    if (!trigger->second->finishedACal()) return false;

    // count is shared by every group and logger and passed by reference. After the first average,
    // each later call gets whatever count the previous average left in it.
    int count = -1;  // the whole history for the first average
    for (const CalGroup& group : model.calGroups) {
        // A group whose flag exists and is false is skipped. A group with no flag (null) is always
        // applied.
        if (const bool* flag = flags.flag(group.flag); flag != nullptr && !*flag) continue;
        if (const std::string why = missingFor(group, loggers, targets); !why.empty()) {
            std::cerr << "Calibration of " << groupName(group) << " skipped: " << why << "." << std::endl;
            continue;
        }
        std::vector<double> means;
        bool empty = false;
        for (const std::string& key : group.loggers) {
            double mean = 0.0, sd = 0.0, se = 0.0, c95 = 0.0, c99 = 0.0;
            DataLogger* logger = loggers.at(key);
            if (group.threeSigma)
                logger->getFlaggedAvg3sigma(count, mean, sd, se, c95, c99, CAL);
            else
                logger->getFlaggedAvg(count, mean, sd, se, c95, c99, CAL);
            means.push_back(mean);
            // One logger that averaged no entry is enough to skip the whole group.
            empty = empty || count == 0;
        }
        // An average over no entry is 0: no calibration is made from it.
        if (empty) {
            std::cerr << "Calibration of " << groupName(group)
                      << " skipped: the run holds no calibration entry." << std::endl;
            continue;
        }
        switch (group.target) {
            case CalGroup::IsotopeTable: targets.table->setCalibration(means); break;
            // Takes the first two means, so a basis group must list at least two loggers.
            case CalGroup::BasisFitter: fitterOf(targets, group.fitter)->setCalCoefficients(means[0], means[1]); break;
            case CalGroup::MoleculeFitter: {
                // The fitter gets a map holding only this group's molecule, set to the first
                // logger's mean. The console prefix, when set, is printed ahead of that value.
                const moleculeName molecule = physicalConsts::getMoleculeEnum(group.molecule);
                std::map<moleculeName, double> measured;
                measured[molecule] = means[0];
                if (group.console != nullptr) std::cout << group.console << measured[molecule] << std::endl;
                (void)fitterOf(targets, group.fitter)->setCalCoefficients(measured);
                break;
            }
        }
    }
    // True once the trigger has fired, even if every group was skipped.
    return true;
}

bool finishCalibration(const std::string& model, PromptSequencer& seq, const std::function<double()>& pressure,
                       const std::map<std::string, DataLogger*>& loggers, CalFlags& flags,
                       const CalCompletionTargets& targets, std::set<std::string>& reported) {
    const InstrumentModel& row = InstrumentModels::of(model);
    if (!completeCalibration(row, loggers, flags, targets, reported)) return false;
    // Every group's flag is cleared, including groups skipped above, so none is applied again
    // until its flag is set again.
    if (row.calAcknowledges) {
        for (const CalGroup& group : row.calGroups) {
            if (bool* flag = flags.flag(group.flag)) *flag = false;
        }
        seq.update(pressure(), kPromptSignal, true, -1);
    }
    return true;
}
