// Helpers of the spectrum-model tests: definition and calibration files
// written into a scratch folder.
#pragma once

#include <sstream>
#include <string>
#include <vector>

#include "tests/core/testutil.h"

namespace spectratest {

// One "PEAK" line of a definition file, fields as a line database gives them.
struct LineData {
    std::string molecule = "12CH4";
    std::string desc = "L";
    double microns = 1.65096;
    double offsetGHz = 0.0;
    double strength = 1.4e-21;
    double strengthFactor = 1.0;
    double air = 0.060, airFactor = 1.0, self = 0.078, water = 0.080, exponent = 0.75;
    std::string gasKey = "CH4";
    double gasPpm = 2.0, waterPpm = 0.0;
    double lowerE = 62.88;
    double range = 0.3;
    std::string report = "Y";
    std::string flags0 = "XADP", flags1 = "XA";
};

inline std::string peakLine(int index, const LineData& s) {
    std::ostringstream out;
    out.precision(12);
    out << "PEAK " << index << " " << s.molecule << " " << s.desc << " " << s.microns << " " << s.offsetGHz << " "
        << s.strength << " " << s.strengthFactor << " " << s.air << " " << s.airFactor << " " << s.self << " "
        << s.water << " " << s.exponent << " " << s.gasKey << " " << s.gasPpm << " " << s.waterPpm << " " << s.lowerE
        << " " << s.range << " " << s.report << " " << s.flags0 << " " << s.flags1 << "\n";
    return out.str();
}

// A complete definition file: conditions, a baseline, the lines and any
// extra text (ties, windows).
inline std::string definition(const std::vector<LineData>& lines, const std::string& extra = "",
                              const std::string& baselineLine = "BASELINE 0 2000 50 3 -1 T T F F T T T T\n") {
    std::string text = "CELSIUS 45\nTORR 140\nTAU 10\nCONC 12CH4 2.0\nCONC 13CH4 0.022\nZERO_PEAK 0\nSHIFT 0.0\n" +
                       baselineLine;
    for (std::size_t i = 0; i < lines.size(); ++i) text += peakLine(static_cast<int>(i), lines[i]);
    return text + extra;
}

// A calibration file with n entries of LSF 1, AC 0 1 0, 2 ppm, time 0.
inline std::string calibration(std::size_t n) {
    std::string text = "#\tIDX LSF AC0  AC1  AC2\tREF[PPM]\tDATE\n#" + std::string(54, '-') + "\n";
    for (std::size_t i = 0; i < n; ++i) text += "PEAK\t" + std::to_string(i) + " 1 0 1 0  2 0 ()\n";
    return text;
}

// Three lines of one manifold, 0.25 and 0.67 GHz apart.
inline std::vector<LineData> triplet() {
    LineData a, b, c;
    a.desc = "A2";
    a.microns = 1.650961128;
    a.strength = 1.455e-21;
    b.desc = "F2";
    b.microns = 1.650958839;
    b.strength = 8.73e-22;
    b.flags0 = "XA";
    c.desc = "F1";
    c.microns = 1.650955078;
    c.strength = 8.73e-22;
    c.report = "N";
    c.flags0 = "A";
    return {a, b, c};
}

}  // namespace spectratest
