// Reading of the peak definition file of the line model.
#include <iostream>
#include <limits>

#include "core/numparse.h"
#include "spectra/spectrafile.h"
#include "spectra/spectrat.h"

namespace {

using vrel::KeywordLine;
using vrel::spectrafile::numberField;
using vrel::spectrafile::wholeField;

// Natural abundance of an isotopologue: a line database's strengths are
// weighted by it; the model holds strengths per molecule of the isotopologue.
bool naturalAbundance(const std::string& molecule, double& a) {
    // The lookup uses the exact molecule word of a PEAK line. For a name not in the table, a stays
    // as the caller set it.
    static const std::map<std::string, double> table = {
        {"12CH4", 0.988274},     {"13CH4", 0.0111031},     {"CO2", 0.9842},         {"12CO2", 0.9842},
        {"13CO2", 0.01106},      {"12C16O18O", 0.00395},   {"12C16O17O", 0.000734}, {"H2O", 0.997317},
        {"H2O16", 0.997317},     {"H2O18", 0.00199983},    {"H2O17", 0.000371884},  {"HOD", 0.00031069},
        {"N2O", 0.990333},       {"NNO", 0.990333},        {"NN15O", 0.00364093},   {"N15NO", 0.00364093},
        {"NNO18", 0.00198582},   {"NNO17", 0.00036928}};
    const auto it = table.find(molecule);
    if (it == table.end()) return false;
    a = it->second;
    return true;
}

// A molecule name of the molecule table; false (after the table's own
// message) for any other.
bool knownMolecule(const std::string& name, moleculeName& m) {
    // m is set even when the name is unknown, so callers must rely on the returned flag, not on m.
    m = physicalConsts::getMoleculeEnum(name);
    return m != MOL_UNKNOWN;
}

// Only a single T or t counts as set; "TRUE" or "Y" does not.
bool flagWord(const std::string& w) { return w == "T" || w == "t"; }

// A point number read as a real and truncated toward zero.
bool pointField(const std::string& word, int& out) {
    double v = 0.0;
    if (!numberField(word, v)) return false;
    // The bounds lie one past each int limit, so any value whose truncated part fits an int is
    // kept: "-3.7" becomes -3. 3e9 is refused, and out is left unchanged.
    if (v <= static_cast<double>(std::numeric_limits<int>::min()) - 1.0 ||
        v >= static_cast<double>(std::numeric_limits<int>::max()) + 1.0)
        return false;
    out = static_cast<int>(v);
    return true;
}

// Reads words[first .. first+n-1] as numbers; the reason when one is not.
bool numbers(const KeywordLine& line, std::size_t first, std::size_t n, double* out, std::string& why) {
    // The caller checks the word count first, so words[first+n-1] exists. The first bad field
    // stops the loop, with out filled only up to it.
    for (std::size_t k = 0; k < n; ++k) {
        if (!numberField(line.words[first + k], out[k])) {
            why = "field " + std::to_string(first + k) + " is not a number";
            return false;
        }
    }
    return true;
}

}  // namespace

template <>
std::vector<bool> SpectraT<peak>::strToFitFlags_(std::string word) {
    // Each flag is set when its letter occurs anywhere in the word, case-sensitive. "XP" gives
    // {true, false, false, true}, while "x" gives all false.
    return {word.find('X') != std::string::npos, word.find('A') != std::string::npos,
            word.find('D') != std::string::npos, word.find('P') != std::string::npos};
}

template <>
bool SpectraT<peak>::readInitData_() {
    const std::string& path = definitionPath;
    // Every refusal returns before any member changes, so a refused line leaves the model as the
    // lines before it made it.
    auto refuse = [&path](const KeywordLine& line, const std::string& why) {
        vrel::spectrafile::refuse(path, line, why);
    };
    // Every keyword with the number of fields it takes after itself.
    static const std::map<std::string, std::size_t> fieldCounts = {
        {"TWO_FIT", 1},  {"FIT_WINDOW_0", 2}, {"FIT_WINDOW_1", 2}, {"CONC", 2},     {"BASELINE", 13},
        {"CELSIUS", 1},  {"TORR", 1},         {"TAU", 1},          {"ZERO_PEAK", 1}, {"SHIFT", 1},
        {"PEAK", 20},    {"X_SLAVE", 2},      {"AREA_SLAVE", 2},   {"DW_SLAVE", 2},  {"PW_SLAVE", 2}};

    return vrel::spectrafile::forEachLine(path, [&](const KeywordLine& line) {
        // Keys are matched exactly, so an unlisted or differently cased key is skipped without a
        // message.
        const auto known = fieldCounts.find(line.key);
        if (known == fieldCounts.end()) return;  // not a keyword of this file
        const std::string& key = line.key;
        const auto& w = line.words;
        // words[0] is the keyword. A PEAK line therefore needs 21 words, and its last fit-flag
        // text is w[20].
        if (w.size() < known->second + 1) {
            refuse(line, "\"" + key + "\" takes " + std::to_string(known->second) + " fields, the line has " +
                             std::to_string(w.size() - 1));
            return;
        }
        std::string why;

        if (key == "TWO_FIT") {
            // Only TRUE or YES sets the flag, and no later line clears it.
            if (w[1] == "TRUE" || w[1] == "YES") twoFitFlag = true;
        } else if (key == "FIT_WINDOW_0" || key == "FIT_WINDOW_1") {
            int first = 0, count = 0;
            // Both fields are read before either is stored, so a bad second field keeps the
            // earlier window. A later line with the same key replaces it.
            if (!pointField(w[1], first) || !pointField(w[2], count)) {
                refuse(line, "the fit window needs two point numbers");
                return;
            }
            (key == "FIT_WINDOW_0" ? fitWindow0First : fitWindow1First) = first;
            (key == "FIT_WINDOW_0" ? fitWindow0Length : fitWindow1Length) = count;
        } else if (key == "CONC") {
            moleculeName m;
            double ppm = 0.0;
            if (!knownMolecule(w[1], m)) {
                refuse(line, "unknown molecule \"" + w[1] + "\"");
                return;
            }
            if (!numberField(w[2], ppm)) {
                refuse(line, "field 2 is not a number");
                return;
            }
            // A later CONC line for the same molecule replaces the earlier value.
            configuredConcs[m] = ppm;
        } else if (key == "BASELINE") {
            int kind = 0;
            double c[4];
            if (!wholeField(w[1], kind)) {
                refuse(line, "field 1 is not a whole number");
                return;
            }
            if (!numbers(line, 2, 4, c, why)) {
                refuse(line, why);
                return;
            }
            baselineKind = kind;
            // The four coefficients and both flag sets (fields 6 to 9 for window 0, fields 10 to
            // 13 for window 1) are appended, so each BASELINE line adds four to each. The kind is
            // taken from the last line.
            baselineCoefficients.insert(baselineCoefficients.end(), c, c + 4);
            for (std::size_t k = 6; k < 10; ++k) baselineFitFlags0.push_back(flagWord(w[k]));
            for (std::size_t k = 10; k < 14; ++k) baselineFitFlags1.push_back(flagWord(w[k]));
        } else if (key == "CELSIUS" || key == "TORR" || key == "TAU" || key == "SHIFT") {
            double v = 0.0;
            if (!numberField(w[1], v)) {
                refuse(line, "field 1 is not a number");
                return;
            }
            // Only the temperature has a lower bound; pressure, tau and the shift take any number.
            if (key == "CELSIUS" && v <= -273.15) {
                refuse(line, "the temperature lies at or below absolute zero");
                return;
            }
            (key == "CELSIUS" ? celsius : key == "TORR" ? torr : key == "TAU" ? tau : shiftGHz) = v;
        } else if (key == "ZERO_PEAK") {
            int z = 0;
            if (!wholeField(w[1], z)) {
                refuse(line, "field 1 is not a whole number");
                return;
            }
            zeroPeak = z;
            // The line's number and text are kept with the value, and a later ZERO_PEAK line
            // replaces both.
            zeroPeakSource_ = {line.number, line.text};
        } else if (key == "PEAK") {
            int unused = 0;
            moleculeName m;
            if (!wholeField(w[1], unused)) {
                refuse(line, "field 1 is not a whole number");
                return;
            }
            if (!knownMolecule(w[2], m)) {
                refuse(line, "unknown molecule \"" + w[2] + "\"");
                return;
            }
            double v[20];  // v[k] is field k; fields 4..12 and 14..17 are numbers
            // The two ranges skip field 13, which is a word (the gas-concentration key). Slots of
            // v outside the ranges stay unset and are never read.
            if (!numbers(line, 4, 9, v + 4, why) || !numbers(line, 14, 4, v + 14, why)) {
                refuse(line, why);
                return;
            }
            // The negated test also refuses a NaN.
            if (!(v[4] > 0.0)) {
                refuse(line, "the wavelength must be above 0");
                return;
            }
            // A strength divides the concentration and a broadening
            // coefficient is a width: neither can be negative, nor a
            // strength 0.
            if (!(v[6] > 0.0) || !(v[7] > 0.0)) {
                refuse(line, "the line strength " + vrel::formatDouble(v[6]) + " and its factor " +
                                 vrel::formatDouble(v[7]) + " must be above 0");
                return;
            }
            for (int k = 8; k <= 11; ++k) {
                // Field 12, the temperature exponent, is not checked and may be negative.
                if (v[k] < 0.0) {
                    refuse(line, "field " + std::to_string(k) + " (a broadening) is " + vrel::formatDouble(v[k]) +
                                     "; it must not be negative");
                    return;
                }
            }
            // Field 5 is added after the wavelength is turned into GHz, so it moves the line in
            // frequency. The sum must be above 0, and the position is stored in microns of that
            // moved frequency.
            const double nu = physicalConsts::micronsToGHz(v[4]) + v[5];
            if (!(nu > 0.0)) {
                refuse(line, "the line's frequency must be above 0");
                return;
            }
            double strength = v[6];
            double a = 1.0;
            // The strength is divided by the table value, then multiplied by field 7. With a
            // strength of 2e-21, a table value of 0.5 and a factor of 1.1, the stored strength is
            // 4.4e-21. A molecule not in the table keeps its strength times the factor.
            if (naturalAbundance(w[2], a)) strength *= 1.0 / a;
            // From here on, each accepted line pushes one entry to every per-line vector, so index
            // i in all of them is the i-th accepted PEAK line; refused PEAK lines take no index.
            lineMolecules.push_back(m);
            lineDescriptions.push_back(w[3]);
            linePositions.push_back(physicalConsts::GHzTomicrons(nu));
            lineStrengths.push_back(strength * v[7]);
            lineLowerStateEnergies.push_back(v[16]);
            lineRanges.push_back(v[17]);
            // The stored air broadening is the product of fields 8 and 9.
            lineAirBroadening.push_back(v[8] * v[9]);
            lineSelfBroadening.push_back(v[10]);
            lineWaterBroadening.push_back(v[11]);
            lineTemperatureExponents.push_back(v[12]);
            lineGasConcKeys.push_back(w[13]);
            lineGasPpm.push_back(v[14]);
            lineWaterPpm.push_back(v[15]);
            elementReportFlags.push_back(w[18] == "Y" || w[18] == "y");
            lineFitFlagText0.push_back(w[19]);
            lineFitFlagText1.push_back(w[20]);
            // One empty tie list and one empty source list per line keep these vectors as long as
            // lineMolecules, so a tie line can index them by its leader.
            for (auto* ties : {&xSlaveTies, &areaSlaveTies, &dwSlaveTies, &pwSlaveTies}) ties->emplace_back();
            for (auto* src : {&xSlaveSources_, &areaSlaveSources_, &dwSlaveSources_, &pwSlaveSources_})
                src->emplace_back();
        } else {  // the four tie keywords
            int leader = 0, follower = 0;
            if (!wholeField(w[1], leader) || !wholeField(w[2], follower)) {
                refuse(line, "a tie needs two line numbers");
                return;
            }
            // A leader must be a line accepted above this tie line, counted from 0. The follower
            // number is stored without a check.
            const int linesSoFar = static_cast<int>(lineMolecules.size());
            if (leader < 0 || leader >= linesSoFar) {
                refuse(line, "line " + std::to_string(leader) + " is not defined above");
                return;
            }
            auto& ties = key == "X_SLAVE" ? xSlaveTies : key == "AREA_SLAVE" ? areaSlaveTies
                         : key == "DW_SLAVE" ? dwSlaveTies : pwSlaveTies;
            auto& sources = key == "X_SLAVE" ? xSlaveSources_ : key == "AREA_SLAVE" ? areaSlaveSources_
                            : key == "DW_SLAVE" ? dwSlaveSources_ : pwSlaveSources_;
            // Several ties may share a leader. Each tie line's number and text are stored at the
            // same position of the matching source list.
            ties[leader].push_back(follower);
            sources[leader].push_back({line.number, line.text});
        }
    });
}
