// Physical constants, the molecule table and the isotope conversions of the
// line models.
//
// physicalConsts has static members only and keeps no state: the constants
// and the molecule table are fixed. The physical-constants data file is read
// at start-up for what it says about itself (its delta calibrations are not
// used by any conversion); the correction table of the isotope conversions is
// an object, IsotopeCorrectionTable, that its owner reads once.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

// Molecules and isotopologues of the line data. Values 24, 26 and 27 are
// unused (no name, no mass).
enum moleculeName : std::int32_t {
    MOL_CH4 = 0,
    MOL_12CH4 = 1,
    MOL_13CH4 = 2,
    MOL_CO2 = 3,
    MOL_12CO2 = 4,
    MOL_13CO2 = 5,
    MOL_12C16O18O = 6,
    MOL_12C16O17O = 7,
    MOL_N2O = 8,
    MOL_NNO = 9,
    MOL_NNOA = 10,
    MOL_NNOB = 11,
    MOL_NN15O = 12,
    MOL_N15NO = 13,
    MOL_NNO18 = 14,
    MOL_NNO17 = 15,
    MOL_H2O = 16,
    MOL_H2O16 = 17,
    MOL_H2O18 = 18,
    MOL_H2O17 = 19,
    MOL_HOD = 20,
    MOL_CO = 21,
    MOL_12CO = 22,
    MOL_13CO = 23,
    MOL_HF = 25,
    MOL_O2 = 28,
    MOL_C2H2 = 29,
    MOL_UNKNOWN = 30,
    MOL_NULL = 31
};

class physicalConsts {
public:
    physicalConsts() = delete;

    // Constants of the line models (the program's values).
    static constexpr double boltzmann = 1.380658e-23;     // J/K
    static constexpr double speedOfLight = 299792458.0;   // m/s
    static constexpr double amToKg = 1.660642e-27;        // kg per atomic mass unit
    static constexpr double cmGHz = 0.0333333333333;      // cm-1 per GHz (13 decimals, not exactly 1/30)
    static constexpr double Tref = 296.0;                 // K, reference of line strengths and widths
    static constexpr double hck = 1.438775;               // cm K, second radiation constant
    static constexpr double Avogadro = 6.0221415e+23;     // 1/mol
    static constexpr double R = 62.3637;                  // L Torr / (K mol)

    // Isotope standards: abundance ratio of the rare to the common isotope.
    static constexpr double VSMOW_HYDROGEN = 0.00015575;  // D/H
    static constexpr double VSMOW_OXYGEN = 0.0020052;     // 18O/16O
    static constexpr double SLAP_HYDROGEN = 8.9089e-05;   // D/H
    static constexpr double SLAP_OXYGEN = 0.0018939;      // 18O/16O
    static constexpr double PDB_CARBON = 0.0112372;       // 13C/12C
    static constexpr double VPDB_OXYGEN = 0.0020672;      // 18O/16O
    static constexpr double CDT_SULFUR = 0.045005;        // 34S/32S
    static constexpr double AIR_NITROGEN = 0.003676;      // 15N/14N

    // The delta calibration coefficients of the data file: DEL_A1 and DEL_A2
    // per element (hydrogen, oxygen, carbon, sulfur, nitrogen), 0 and 1 where
    // the file gives none.
    struct DeltaCalibrations {
        std::array<double, 5> a1{0.0, 0.0, 0.0, 0.0, 0.0};
        std::array<double, 5> a2{1.0, 1.0, 1.0, 1.0, 1.0};
    };

    // Total internal partition function Q(T), T in kelvin. Unused molecule
    // values give a not-a-number after "Bad molecule name in physicalConsts";
    // MOL_UNKNOWN gives 0.
    static double QT(moleculeName m, double T);
    // Boltzmann factor exp(-hck E / T) of the lower-state energy E (cm-1).
    // At T <= 0 K (or not a number) the limit T -> 0+ is returned: 1 for
    // E <= 0, 0 otherwise.
    static double Z_Et(double T, double E);
    // Number density (molecules per cm3) to mole fraction (ppm) and back at
    // pressure P (Torr) and temperature T (K). Both give 0 for P <= 1e-10
    // Torr; ppm2numDen also gives 0 for T <= 0 K.
    static double numDen2ppm(double n, double P, double T);
    static double ppm2numDen(double x, double P, double T);

    // Molecule by its table text (exact case; "NULL" gives MOL_CH4). A text
    // outside the table prints "No enum associated with <text>" and gives
    // MOL_UNKNOWN.
    static moleculeName getMoleculeEnum(std::string name);
    static std::string getMoleculeName(moleculeName m);
    // Molecular mass in u; -1.0 for the values without a mass.
    static double getMass(moleculeName m);

    // Wavelength in micrometres to frequency in GHz and back (one formula).
    static double micronsToGHz(double microns);
    static double GHzTomicrons(double GHz);
    // Doppler half width at half maximum per square root of kelvin, in the
    // unit of nu0. A molecule without a mass prints "Bad molecule name in
    // physicalConsts" and gives 0 (a line without Doppler broadening).
    static double dopplerWidthPrefactor(moleculeName m, double nu0);
    static double cmPerAtmToGHzPerTorr(double g);
    static double gHzPerTorrToCmPerAtm(double g);

    // Reads dir + "/" + name: lines "DEL_A1 <element> <number>" and
    // "DEL_A2 <element> <number>". A missing file, a bad line or a file
    // without a usable line is reported on standard error. Gives what was
    // read; no conversion uses it.
    static DeltaCalibrations readData(std::string dir, std::string name);

    // Isotope conversions. Standards are named by the texts of the constants
    // above ("PDB_CARBON", ...), compared whole and case-sensitively.
    static double isotopeConcsToDel(std::string standard, double major, double minor);
    static double delToRatio(std::string standard, double delta);
    static std::vector<double> delToConcs(std::string standard, double total, double delta);
    static std::vector<double> MultiDelToConcs(double total, std::vector<std::string> standards,
                                               std::vector<double> deltas);
    static std::vector<double> HalvindDelToConcs(double total, std::vector<std::string> standards,
                                                 std::vector<double> deltas);
};

// The concentration-dependent correction of the isotope conversions: a grid
// of total concentrations (ppm, ascending) and the factor columns for
// "C12"/"VSMOW_OXYGEN" and for "C13"/"VSMOW_HYDROGEN". Empty until read.
class IsotopeCorrectionTable {
public:
    // Reads the table from dir + "/" + name; only the first call does
    // anything (the table is read once per run).
    void readCorrData(std::string dir, std::string name);
    // The correction factor; 1.0 outside [0, 1e6), for unknown names and
    // while the table is empty.
    double isotopeConcsScale1(std::string name, double total, double unused) const;

    const std::vector<double>& LMajor0() const { return LMajor0_; }
    const std::vector<double>& LMinor1() const { return LMinor1_; }
    const std::vector<double>& LMinor2() const { return LMinor2_; }

private:
    bool read_ = false;
    std::vector<double> LMajor0_;
    std::vector<double> LMinor1_;
    std::vector<double> LMinor2_;
};
