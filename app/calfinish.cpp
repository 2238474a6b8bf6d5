/*
 * Completes calibration runs per instrument model. A static table maps model names to a trigger
 * logger and ordered groups of loggers, and calCompletionRow finds a model's row. Once the trigger
 * logger reports an ended run, completeCalibration averages each enabled group's loggers over the
 * CAL-flagged entries. It then hands the means to the isotope table or to a fitter chosen by
 * index. Groups whose loggers or target are absent, or whose average covers no entry, are reported
 * and skipped. The caller's reported set keeps a missing trigger from being reported on every
 * call.
 */
#include "app/calfinish.h"

#include <iostream>

#include "fit/fitfactoryabstractclass.h"
#include "fit/isocaltable.h"
#include "logging/datalogger.h"

namespace {

using G = CalGroup;

// Built on the first call and kept for the program's life, so the row pointers calCompletionRow
// returns stay valid.
const std::vector<CalCompletionRow>& rows() {
    // Group fields in order: flag, loggers, three-sigma, target, fitter index, molecule, console
    // text; the row's last field is acknowledges.
    static const std::vector<CalCompletionRow> table = {
        {{"Brevol", "Quarnel", "Fennick", "Sorvane"},
         "CH4",
         {{nullptr, {"CH4", "DELTA"}, true, G::BasisFitter, 0, MOL_12CH4, nullptr}},
         false},
        {{"Gorvath"},
         "CH4",
         {{&CalFlags::calCH4, {"CH4", "D13C"}, true, G::IsotopeTable, 0, MOL_12CH4, nullptr},
          {&CalFlags::calH2O, {"H2O"}, false, G::MoleculeFitter, 0, MOL_H2O, "In Cal Meas: Current H2O = "},
          {&CalFlags::calN2O, {"N2O"}, false, G::MoleculeFitter, 0, MOL_N2O, "In Cal Meas: Current N2O = "}},
         true},
        {{"Mardovan", "Tirzel"},
         "CO2_DRY",
         {{&CalFlags::calCO2, {"CO2", "DELTA", "DELTA18"}, true, G::IsotopeTable, 0, MOL_12CO2, nullptr},
          {&CalFlags::calH2O, {"H2O"}, false, G::MoleculeFitter, 0, MOL_H2O, "In Cal Meas: Current H2O = "}},
         true},
        {{"Pelquist"},
         "CO2",
         {{&CalFlags::calCO2, {"CO2", "DELTA", "DELTA18", "DELTA17"}, true, G::IsotopeTable, 0, MOL_12CO2, nullptr},
          {&CalFlags::calH2O, {"H2O"}, false, G::MoleculeFitter, 0, MOL_H2O, "In Cal Meas: Current H2O = "}},
         true},
        {{"Halvind"},
         "N2O",
         {{&CalFlags::calN2O, {"N2O", "D15NA", "D15NB", "D18O"}, true, G::IsotopeTable, 0, MOL_N2O, nullptr},
          {&CalFlags::calH2O, {"H2O"}, true, G::MoleculeFitter, 0, MOL_H2O, "In Cal Meas: Current H2O = "}},
         true},
        {{"Vonker"},
         "12CH4",
         {{&CalFlags::calCH4, {"12CH4"}, true, G::MoleculeFitter, 0, MOL_12CH4, nullptr},
          {&CalFlags::calCO2, {"12CO2"}, true, G::MoleculeFitter, 1, MOL_12CO2, nullptr},
          {&CalFlags::calH2O, {"H2O"}, true, G::MoleculeFitter, 0, MOL_H2O, nullptr}},
         true},
        {{"Ravoc"},
         "N2O",
         {{&CalFlags::calN2O, {"N2O"}, true, G::MoleculeFitter, 0, MOL_N2O, nullptr},
          {&CalFlags::calCO, {"12CO"}, true, G::MoleculeFitter, 0, MOL_12CO, nullptr}},
         true},
    };
    return table;
}

// A negative or out-of-range index yields null, which missingFor reports as a missing fitter.
fitFactoryAbstractClass* fitterOf(const CalCompletionTargets& targets, int i) {
    return i >= 0 && static_cast<std::size_t>(i) < targets.fitters.size() ? targets.fitters[static_cast<std::size_t>(i)]
                                                                          : nullptr;
}

// Why a group cannot be applied, or "" when everything it needs is there.
std::string missingFor(const CalGroup& group, const std::map<std::string, DataLogger*>& loggers,
                       const CalCompletionTargets& targets) {
    // Every key must map to a non-null logger; the first one lacking is named.
    for (const std::string& key : group.loggers) {
        const auto it = loggers.find(key);
        if (it == loggers.end() || it->second == nullptr) return "there is no logger " + key;
    }
    // An isotope-table group needs the table and ignores its fitter index.
    if (group.target == CalGroup::IsotopeTable && targets.table == nullptr) return "there is no isotope table";
    if (group.target != CalGroup::IsotopeTable && fitterOf(targets, group.fitter) == nullptr)
        return "there is no fitter " + std::to_string(group.fitter);
    return {};
}

// For example, CO2, DELTA and DELTA18 give "CO2, DELTA, DELTA18".
std::string groupName(const CalGroup& group) {
    std::string name;
    for (const std::string& key : group.loggers) name += (name.empty() ? "" : ", ") + key;
    return name;
}

}  // namespace

// Each model name appears in one row only, so the search order does not change the result.
const CalCompletionRow* calCompletionRow(const std::string& model) {
    for (const CalCompletionRow& row : rows()) {
        for (const std::string& name : row.models) {
            if (name == model) return &row;
        }
    }
    return nullptr;
}

bool completeCalibration(const CalCompletionRow& row, const std::map<std::string, DataLogger*>& loggers,
                         const CalFlags& flags, const CalCompletionTargets& targets, std::set<std::string>& reported) {
    const auto trigger = loggers.find(row.trigger);
    if (trigger == loggers.end() || trigger->second == nullptr) {
        // insert succeeds only the first time, so later calls stay silent but still return false.
        if (reported.insert(row.trigger).second) {
            std::cerr << "No logger " << row.trigger << ": the end of a calibration run is not noticed."
                      << std::endl;
        }
        return false;
    }
    // Until the run has ended nothing is averaged.
    if (!trigger->second->finishedACal()) return false;

    int count = -1;  // the whole history for the first average
    for (const CalGroup& group : row.groups) {
        // The flag is a pointer to a CalFlags member; a null pointer applies the group always.
        if (group.flag != nullptr && !(flags.*group.flag)) continue;
        // A skipped group does not stop the later groups.
        if (const std::string why = missingFor(group, loggers, targets); !why.empty()) {
            std::cerr << "Calibration of " << groupName(group) << " skipped: " << why << "." << std::endl;
            continue;
        }
        std::vector<double> means;
        bool empty = false;
        for (const std::string& key : group.loggers) {
            double mean = 0.0, sd = 0.0, se = 0.0, c95 = 0.0, c99 = 0.0;
            // at cannot fail here: missingFor has already found every key.
            DataLogger* logger = loggers.at(key);
            if (group.threeSigma)
                logger->getFlaggedAvg3sigma(count, mean, sd, se, c95, c99, CAL);
            else
                logger->getFlaggedAvg(count, mean, sd, se, c95, c99, CAL);
            means.push_back(mean);
            // One logger with no entry marks the whole group empty.
            empty = empty || count == 0;
        }
        // An average over no entry is 0: no calibration is made from it.
        if (empty) {
            std::cerr << "Calibration of " << groupName(group)
                      << " skipped: the run holds no calibration entry." << std::endl;
            continue;
        }
        switch (group.target) {
            // The table gets every mean, in the group's logger order.
            case CalGroup::IsotopeTable: targets.table->setCalibration(means); break;
            // The first two means are used: for the Brevol row these come from CH4 and DELTA.
            case CalGroup::BasisFitter: fitterOf(targets, group.fitter)->setCalCoefficients(means[0], means[1]); break;
            case CalGroup::MoleculeFitter: {
                std::map<moleculeName, double> measured;
                // Only the first mean is used; every molecule group lists a single logger.
                measured[group.molecule] = means[0];
                if (group.console != nullptr) std::cout << group.console << measured[group.molecule] << std::endl;
                (void)fitterOf(targets, group.fitter)->setCalCoefficients(measured);
                break;
            }
        }
    }
    // True means the run ended, even when every group was skipped.
    return true;
}
