#include "logging/loggerformulas.h"

#include <array>
#include <cmath>
#include <initializer_list>
#include <iostream>
#include <limits>
#include <sstream>

#include "lines/physicalconsts.h"

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

double sumOf(const std::vector<double>& in) {
    double sum = 0.0;
    for (double x : in) sum += x;
    return sum;
}

// x on a dry basis, w the water concentration in ppm; w of 1e6 or more
// switches the correction off (a NaN w is used as it is).
double dryBasis(double x, double w) {
    const double water = w >= 1e6 ? 0.0 : w;
    return x / (1.0 - 1e-6 * water);
}

// The concentration calculators hold a result of 0 or below (an absent gas)
// at their floor, -1e-6 ppm for a line and 1e-6 ppm for a basis: a measured
// zero, but no isotope ratio can be taken of it. A minor isotopologue at the
// floor reads as a delta near -1000 per mil, a major one as an enormous
// delta. So a ratio or delta is taken only when every concentration it rests
// on lies above the floor; otherwise it is not a number (as it is when one of
// them is not a number).
constexpr double kConcentrationFloor = 1e-6;

bool ratioInputs(std::initializer_list<double> concentrations) {
    for (double c : concentrations) {
        if (!(c > kConcentrationFloor)) return false;
    }
    return true;
}

double sumFormula(FormulaEvaluator&, const std::vector<double>& in, int) { return sumOf(in); }

double carbonDelta(FormulaEvaluator& e, const std::vector<double>& in, int) {
    return ratioInputs({in[0], in[1]}) ? e.carbonDel("PDB_CARBON", in[0], in[1]) : kNaN;
}

double sampleOfSum(FormulaEvaluator& e, const std::vector<double>& in, int) { return e.samplePPM(sumOf(in)); }

double ratioProduct(FormulaEvaluator&, const std::vector<double>& in, int) {
    return in[0] * (in[2] / in[3] + in[4] * in[1]);
}

double fitParameterScaled(FormulaEvaluator& e, const std::vector<double>& in, int) {
    const double p = e.fitParameter(in[1], 4.0 * in[2] + 4.0);
    return (in[0] * in[3]) / (in[4] + in[5] * p);
}

// Carbon dioxide: total, 13C and 18O deltas through the isotope calibration,
// the isotopologues split back from them, dry-basis and undiluted values.
double carbonDioxideGroup(FormulaEvaluator& e, const std::vector<double>& in, int funcId) {
    // The 18O delta's major concentration is mostly the common isotopologue.
    const double d13 = ratioInputs({in[0], in[1]}) ? e.carbonDel("PDB_CARBON", in[0], in[1]) : kNaN;
    const double d18 =
        ratioInputs({in[0], in[2]}) ? e.carbonDel("VPDB_OXYGEN", 2.0 * (in[0] + in[1]) + in[2], in[2]) : kNaN;
    const std::vector<double> cal = e.isoCal(in[0], 3);
    const double total = cal[0] * in[0];
    const double del13 = cal[1] + d13;
    const double del18 = cal[2] + d18;
    std::vector<double> split = physicalConsts::MultiDelToConcs(total, {"PDB_CARBON", "VPDB_OXYGEN"}, {del13, del18});
    e.requireValues(split, 3, "the carbon dioxide isotopologue split");
    switch (funcId) {
    case 6: return total;
    case 7: return del13;
    case 8: return del18;
    case 9: return split[0];
    case 10: return split[1];
    case 11: return split[2];
    case 13: return e.samplePPM(total);
    case 14: return dryBasis(total, in[3]);
    case 15: return dryBasis(split[0], in[3]);
    case 16: return dryBasis(split[1], in[3]);
    default: return dryBasis(split[2], in[3]);  // 17
    }
}

double dryBasisFormula(FormulaEvaluator&, const std::vector<double>& in, int) { return dryBasis(in[0], in[1]); }

// Nitrous oxide: the two 15N position deltas and the 18O delta through the
// isotope calibration, with the isotopomer cross-corrections k1 and k2.
//
// Without the three nitrogen isotopomers above the floor every member is not
// a number (a 1e-6 in its place would read as a measured zero or a delta of
// 0); without the 18O isotopomer above it, the 18O delta and
// the isotopomer split, which rests on it, are not numbers.
double nitrousOxideGroup(FormulaEvaluator& e, const std::vector<double>& in, int funcId) {
    if (!ratioInputs({in[0], in[1], in[2]})) return kNaN;
    const double a = (in[5] >= 1e-6 && in[5] < 1e6) ? in[5] : 0.0;
    const double b = (in[9] >= 1e-6 && in[9] < 1e6) ? in[9] : 0.0;
    const double s = in[13] >= 0.2 ? in[13] : 0.32;
    const double n = 2.0 * in[0] + in[1] + in[2];
    const double total0 = in[0] + in[1] + in[2] + in[3] + in[4];
    const double dA = e.carbonDel("AIR_NITROGEN", n, in[1]);
    const double dB = e.carbonDel("AIR_NITROGEN", n, in[2]);
    const double d18 = ratioInputs({in[3]}) ? e.carbonDel("VSMOW_OXYGEN", in[0], in[3]) : kNaN;
    const std::vector<double> cal = e.isoCal(total0, 4);
    const double total = cal[0] * total0;
    double k1 = in[7] * a + in[8] * a * a;
    double k2 = in[11] * b + in[12] * b * b;
    if (total > 0.2) {
        k1 /= total / s;
        k2 /= total / s;
    }
    const double delA = cal[1] + dA - k1 - k2;
    const double delB = cal[2] + dB - k1 - k2;
    const double del18 = cal[3] + d18 - k1 - k2;
    const double bulk = (delA + delB) / 2.0 - k1 - k2;
    std::vector<double> split = physicalConsts::HalvindDelToConcs(
        total, {"AIR_NITROGEN", "AIR_NITROGEN", "VSMOW_OXYGEN"}, {delA, delB, del18});
    e.requireValues(split, 4, "the nitrous oxide isotopomer split");
    switch (funcId) {
    case 30: return total;
    case 31: return delA;
    case 32: return delB;
    case 33: return del18;
    case 34: return split[0];
    case 35: return split[1];
    case 36: return split[2];
    case 37: return split[3];
    case 38: return bulk;
    default: return cal[1];  // 39
    }
}

// 12C and 13C corrected by the concentration-dependent factors, and their
// delta.
double carbonCorrectionGroup(FormulaEvaluator& e, const std::vector<double>& in, int funcId) {
    const double total = in[0] + in[1];
    const double c12 = e.ppmCorrect("C12", total, in[0]) * in[0];
    const double c13 = e.ppmCorrect("C13", total, in[1]) * in[1];
    const double d = ratioInputs({in[0], in[1]}) ? e.carbonDel("PDB_CARBON", c12, c13) : kNaN;
    switch (funcId) {
    case 40: return c12 + c13;
    case 41: return c12;
    case 42: return c13;
    default: return d;  // 43
    }
}

// (in[0] / in[1] / in[2] - 1) x 1000, of values above the floor.
double ratioDelta(FormulaEvaluator&, const std::vector<double>& in, int) {
    if (!ratioInputs({in[0], in[1], in[2]})) return kNaN;
    return (in[0] / in[1] / in[2] - 1.0) * 1000.0;
}

// One carbon delta through the isotope calibration, with a cubic correction
// above a threshold.
double singleDeltaGroup(FormulaEvaluator& e, const std::vector<double>& in, int funcId) {
    const double total0 = in[0] + in[1];
    const double d = ratioInputs({in[0], in[1]}) ? e.carbonDel("PDB_CARBON", in[0], in[1]) : kNaN;
    const std::vector<double> cal = e.isoCal(total0, 2);
    const double total = cal[0] * total0;
    const double del = cal[1] + d;
    std::vector<double> split = physicalConsts::delToConcs("PDB_CARBON", total, del);
    e.requireValues(split, 2, "the carbon isotopologue split");
    double corr = 0.0;
    if (in[2] > in[3]) {
        const double x = in[2];
        corr = in[4] + in[5] * x + in[6] * x * x + in[7] * x * x * x;
    }
    switch (funcId) {
    case 51: return total;
    case 52: return split[0];
    case 53: return split[1];
    case 54: return del + corr;
    default: return corr;  // 55
    }
}

constexpr int kLastFormula = 55;

constexpr std::array<LoggerFormula, kLastFormula + 1> makeTable() {
    std::array<LoggerFormula, kLastFormula + 1> t{};
    t[1] = {0, sumFormula};
    t[2] = {2, carbonDelta};
    t[3] = {0, sampleOfSum};
    t[4] = {5, ratioProduct};
    t[5] = {6, fitParameterScaled};
    for (int id = 6; id <= 11; ++id) t[id] = {3, carbonDioxideGroup};
    t[12] = {2, dryBasisFormula};
    t[13] = {3, carbonDioxideGroup};
    for (int id = 14; id <= 17; ++id) t[id] = {4, carbonDioxideGroup};
    for (int id = 30; id <= 39; ++id) t[id] = {14, nitrousOxideGroup};
    for (int id = 40; id <= 43; ++id) t[id] = {2, carbonCorrectionGroup};
    t[50] = {3, ratioDelta};
    for (int id = 51; id <= 55; ++id) t[id] = {8, singleDeltaGroup};
    return t;
}

constexpr std::array<LoggerFormula, kLastFormula + 1> kFormulas = makeTable();

}  // namespace

const LoggerFormula* findLoggerFormula(int funcId) {
    if (funcId < 1 || funcId > kLastFormula || kFormulas[funcId].compute == nullptr) return nullptr;
    return &kFormulas[funcId];
}

double FormulaEvaluator::evaluate(const std::vector<double>& in) {
    const LoggerFormula* formula = findLoggerFormula(entry_.funcId);
    // A number without a formula was named when the file was read.
    if (formula == nullptr) return kNaN;
    if (in.size() < formula->needs) return kNaN;  // reported when the file was read
    return formula->compute(*this, in, entry_.funcId);
}

void FormulaEvaluator::report_(bool& given, std::string_view text) {
    if (given) return;
    given = true;
    std::cerr << manager_.path() << ": " << key_ << " (formula " << entry_.funcId << "): " << text << std::endl;
}

double FormulaEvaluator::carbonDel(const char* standard, double major, double minor) {
    if (manager_.carbonDelFunc == nullptr) {
        report_(manager_.carbonDelReported_, "no isotope delta function installed; its values are not numbers");
        return kNaN;
    }
    return manager_.carbonDelFunc(standard, major, minor);
}

// The hooks below answer not a number for a concentration that is not one:
// a correction, undiluted value or calibration of an undefined concentration
// is undefined (the hooks themselves would give their neutral or edge value).
double FormulaEvaluator::ppmCorrect(const char* name, double total, double amount) {
    if (manager_.ppmCorrectFunc == nullptr) {
        report_(manager_.ppmCorrectReported_,
                "no concentration correction function installed; its values are not numbers");
        return kNaN;
    }
    if (std::isnan(total)) return kNaN;
    return manager_.ppmCorrectFunc(name, total, amount);
}

double FormulaEvaluator::samplePPM(double ppm) {
    if (manager_.samplePPMFunc == nullptr || manager_.samplePPMContext == nullptr) {
        report_(manager_.samplePPMReported_, "no dilution controller for the undiluted sample concentration; "
                                             "its values are not numbers");
        return kNaN;
    }
    if (std::isnan(ppm)) return kNaN;
    return manager_.samplePPMFunc(manager_.samplePPMContext, ppm);
}

std::vector<double> FormulaEvaluator::isoCal(double concentration, std::size_t needed) {
    if (manager_.isoCalCO2Func == nullptr || manager_.isoCalCO2Context == nullptr) {
        report_(manager_.isoCalReported_, "no isotope calibration table installed; its values are not numbers");
        return std::vector<double>(needed, kNaN);
    }
    if (std::isnan(concentration)) return std::vector<double>(needed, kNaN);
    std::vector<double> cal = manager_.isoCalCO2Func(manager_.isoCalCO2Context, concentration);
    requireValues(cal, needed, "the isotope calibration");
    return cal;
}

void FormulaEvaluator::requireValues(std::vector<double>& values, std::size_t needed, const char* what) {
    if (values.size() >= needed) return;
    if (!entry_.reported) {
        report_(entry_.reported, std::string(what) + " gave " + std::to_string(values.size()) + " values, " +
                                     std::to_string(needed) + " are needed; the missing ones are not numbers");
    }
    values.resize(needed, kNaN);
}

double FormulaEvaluator::fitParameter(double laser, double position) {
    const auto& lasers = manager_.spectraParameterLoggers;
    // Truncation toward zero, done on the doubles so that nothing out of an
    // int's range is converted.
    const double l = std::trunc(laser);
    const double p = std::trunc(position);
    if (l >= 0.0 && l < static_cast<double>(lasers.size())) {
        const auto& loggers = lasers[static_cast<std::size_t>(l)];
        if (p >= 0.0 && p < static_cast<double>(loggers.size())) {
            return loggers[static_cast<std::size_t>(p)]->getNewestData();
        }
    }
    if (!entry_.reported) {  // the text is built only when it is said
        std::ostringstream text;
        text << "fit parameter " << position << " of laser " << laser << " does not exist; its values are not numbers";
        report_(entry_.reported, text.str());
    }
    return kNaN;
}
