#include "lines/physicalconsts.h"

#include <array>
#include <cmath>
#include <iostream>
#include <limits>

#include "core/keywordfile.h"
#include "core/numparse.h"

namespace {

// Atomic masses in u.
constexpr double kH = 1.007825;
constexpr double kD = 2.014101;
constexpr double k12C = 12.0;
constexpr double k13C = 13.003354;
constexpr double k14N = 14.00307;
constexpr double k15N = 15.000109;
constexpr double k16O = 15.994914;
constexpr double k17O = 16.999132;
constexpr double k18O = 17.999161;
constexpr double kF = 18.9984032;

constexpr int kMoleculeCount = 32;

// The elements of the delta calibrations, in the order of their coefficients.
constexpr const char* kElements[5] = {"HYDROGEN", "OXYGEN", "CARBON", "SULFUR", "NITROGEN"};

struct MoleculeEntry {
    const char* text;  // nullptr: unused value
    double mass;
};

// Molecule table by enumeration value; the masses are summed left to right
// as the formulas are written.
const std::array<MoleculeEntry, kMoleculeCount>& moleculeTable() {
    static const std::array<MoleculeEntry, kMoleculeCount> table = {{
        {"CH4", 4 * kH + k12C},
        {"12CH4", 4 * kH + k12C},
        {"13CH4", 4 * kH + k13C},
        {"CO2", 2 * k16O + k12C},
        {"12CO2", 2 * k16O + k12C},
        {"13CO2", 2 * k16O + k13C},
        {"12C16O18O", k12C + k16O + k18O},
        {"12C16O17O", k12C + k16O + k17O},
        {"N2O", 2 * k14N + k16O},
        {"NNO", 2 * k14N + k16O},
        {"NNOA", 2 * k14N + k16O},
        {"NNOB", 2 * k14N + k16O},
        {"NN15O", k14N + k15N + k16O},
        {"N15NO", k14N + k15N + k16O},
        {"NNO18", 2 * k14N + k18O},
        {"NNO17", 2 * k14N + k17O},
        {"H2O", 2 * kH + k16O},
        {"H2O16", 2 * kH + k16O},
        {"H2O18", 2 * kH + k18O},
        {"H2O17", 2 * kH + k17O},
        {"HOD", kH + kD + k16O},
        {"CO", k12C + k16O},
        {"12CO", k12C + k16O},
        {"13CO", k13C + k16O},
        {nullptr, -1.0},
        {"HF", kH + kF},
        {nullptr, -1.0},
        {nullptr, -1.0},
        {"O2", 2 * k16O},
        {"C2H2", 2 * k12C + 2 * kH},
        {"unknown", -1.0},
        {"_null_", -1.0},
    }};
    return table;
}

using QTCoeffs = std::array<double, 5>;

// Partition-function polynomial a0 + a1 T + ... + a4 T^4; false for the
// values without coefficients.
bool qtCoefficients(int m, QTCoeffs& a) {
    switch (m) {
        case MOL_CH4:
        case MOL_12CH4: a = {63.13779, -0.2628226, 0.0112684, -2.083059e-05, 2.058806e-08}; return true;
        case MOL_13CH4: a = {221.0334, -1.787834, 0.02880567, -5.542506e-05, 5.244386e-08}; return true;
        case MOL_CO2:
        case MOL_12CO2: a = {7.86763, 0.8536, -0.000384315, 2.31647e-06, 0}; return true;
        case MOL_13CO2: a = {22.01312, 1.63889, -0.000558173, 4.63435e-06, 0}; return true;
        case MOL_12C16O18O: a = {24.3595, 1.73549, -0.000592816, 4.7564e-06, 0}; return true;
        case MOL_12C16O17O: a = {99.4311, 10.54109, -0.004757796, 2.891689e-05, 0}; return true;
        case MOL_N2O: a = {1680.744, -0.64135, 0.04003, 0, 0}; return true;
        case MOL_NNO:
        case MOL_NNOA:
        case MOL_NNOB: a = {-66.19771, 17.10379, -0.02311736, 8.945428e-05, -3.772052e-08}; return true;
        case MOL_NN15O: a = {-39.463763, 11.332593, -0.01529602, 6.116328e-05, -2.596229e-08}; return true;
        case MOL_N15NO: a = {-44.631131, 11.786332, -0.01594725, 6.214136e-05, -2.606659e-08}; return true;
        case MOL_NNO18:
        case MOL_NNO17: a = {-69.373103, 18.11106, -0.02462079, 9.584434e-05, -3.98095e-08}; return true;
        case MOL_H2O:
        case MOL_H2O16: a = {-2.3432, 0.222087, 0.001709, -1.91531e-06, 1.46249e-09}; return true;
        case MOL_H2O18: a = {-3.35216, 0.223331, 0.001731, -1.968803e-06, 1.53685e-09}; return true;
        case MOL_H2O17: a = {-27.1078, 1.510811, 0.008859, -6.758303e-06, 3.554434e-09}; return true;
        case MOL_HOD: a = {-18.55748, 1.081009, 0.008627, -1.00806e-05, 8.231106e-09}; return true;
        case MOL_CO: a = {0.0074725, 0.36382, -1.2635e-05, 2.0256e-08, 0}; return true;
        case MOL_12CO:
        case MOL_13CO: a = {0.31591, 0.36205, -2.2603e-06, 6.1215e-09, 0}; return true;
        case 24: a = {-199.28, 4.6189, 0.004196, 7.3067e-06, 0}; return true;
        case MOL_HF: a = {1.4203, 0.13492, 1.2546e-06, 0, 0}; return true;
        case MOL_O2: a = {3.3201, 0.70533, 4.1936e-05, 0, 0}; return true;
        case MOL_C2H2: a = {3.3201, 0.70533, 4.1936e-05, 0, 0}; return true;
        case MOL_UNKNOWN: a = {0, 0, 0, 0, 0}; return true;
        default: return false;
    }
}

bool hasNameAndMass(int m) {
    return m >= 0 && m < kMoleculeCount && moleculeTable()[m].text != nullptr && m != 24;
}

// R x 1000 x 1e6 / Avogadro, in that order: Torr cm3 / (K molecule) per ppm.
double numberDensityFactor() { return physicalConsts::R * 1000.0 * 1e6 / physicalConsts::Avogadro; }

}  // namespace

double physicalConsts::QT(moleculeName m, double T) {
    QTCoeffs a;
    if (!qtCoefficients(m, a)) {
        std::cerr << "Bad molecule name in physicalConsts";
        a.fill(std::numeric_limits<double>::quiet_NaN());
    }
    return a[0] + a[1] * T + a[2] * T * T + a[3] * T * T * T + a[4] * T * T * T * T;
}

double physicalConsts::Z_Et(double T, double E) {
    if (!(T > 0.0)) return E > 0.0 ? 0.0 : 1.0;
    return std::exp(-hck * E / T);
}

double physicalConsts::numDen2ppm(double n, double P, double T) {
    const double k = numberDensityFactor();
    if (P > 1e-10) return n * (k * T / P);
    return 0.0;
}

double physicalConsts::ppm2numDen(double x, double P, double T) {
    const double k = numberDensityFactor();
    if (P > 1e-10 && T > 0.0) return x / (k * T / P);
    return 0.0;
}

moleculeName physicalConsts::getMoleculeEnum(std::string name) {
    if (name == "NULL") return MOL_CH4;
    const auto& table = moleculeTable();
    for (int m = 0; m <= MOL_C2H2; ++m) {
        if (table[m].text != nullptr && name == table[m].text) return static_cast<moleculeName>(m);
    }
    std::cerr << "No enum associated with " << name << "\n";
    return MOL_UNKNOWN;
}

std::string physicalConsts::getMoleculeName(moleculeName m) {
    const int v = m;
    if (v < 0 || v >= kMoleculeCount || moleculeTable()[v].text == nullptr) {
        std::cerr << "Bad molecule name in moleculeDefs";
        return std::string();
    }
    return std::string(moleculeTable()[v].text);
}

double physicalConsts::getMass(moleculeName m) {
    const int v = m;
    if (v == MOL_UNKNOWN || v == MOL_NULL) return -1.0;
    if (!hasNameAndMass(v)) {
        std::cerr << "Bad molecule name in moleculeDefs";
        return -1.0;
    }
    return moleculeTable()[v].mass;
}

double physicalConsts::micronsToGHz(double microns) { return speedOfLight * 1e6 / microns * 1e-9; }

double physicalConsts::GHzTomicrons(double GHz) { return speedOfLight * 1e6 / GHz * 1e-9; }

double physicalConsts::dopplerWidthPrefactor(moleculeName m, double nu0) {
    const double mass = getMass(m);
    if (!(mass > 0.0)) {
        std::cerr << "Bad molecule name in physicalConsts";
        return 0.0;
    }
    return 1.17741 * nu0 * std::sqrt(boltzmann / (mass * amToKg * speedOfLight * speedOfLight));
}

double physicalConsts::cmPerAtmToGHzPerTorr(double g) { return g / (cmGHz * 760); }

double physicalConsts::gHzPerTorrToCmPerAtm(double g) { return g * cmGHz * 760; }

physicalConsts::DeltaCalibrations physicalConsts::readData(std::string dir, std::string name) {
    const std::string path = dir + "/" + name;
    DeltaCalibrations read;
    bool anyCalibration = false;
    const bool opened = vrel::readKeywordFile(path, [&](const vrel::KeywordLine& line) {
        const bool a1 = line.key == "DEL_A1";
        if (!a1 && line.key != "DEL_A2") return;
        const std::string element = line.words.size() > 1 ? vrel::upperCase(line.words[1]) : std::string();
        double* target = nullptr;
        for (std::size_t k = 0; k < 5; ++k) {
            if (element == kElements[k]) target = a1 ? &read.a1[k] : &read.a2[k];
        }
        if (target == nullptr) return;
        double value = 0.0;
        if (line.words.size() < 3 || !vrel::scanDouble(line.words[2], value)) {
            std::cerr << "Bad line in " << dir << "/" << name << " refused: " << line.text << "\n";
            return;
        }
        *target = value;
        anyCalibration = true;
    });
    if (!opened) {
        std::cerr << "Can't open " << path << "; the delta calibrations stay as they are." << std::endl;
    } else if (!anyCalibration) {
        std::cerr << path << " holds no usable DEL_A1 or DEL_A2 line; the delta calibrations stay as they are." << std::endl;
    }
    return read;
}
