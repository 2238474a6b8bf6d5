// Isotope ratios, delta conversions and the concentration correction table.
#include <cctype>
#include <cmath>
#include <fstream>
#include <iostream>
#include <limits>
#include <optional>
#include <sstream>

#include "core/keywordfile.h"
#include "core/numparse.h"
#include "lines/physicalconsts.h"

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

std::optional<double> standardRatio(const std::string& name) {
    if (name == "VSMOW_HYDROGEN") return physicalConsts::VSMOW_HYDROGEN;
    if (name == "VSMOW_OXYGEN") return physicalConsts::VSMOW_OXYGEN;
    if (name == "SLAP_HYDROGEN") return physicalConsts::SLAP_HYDROGEN;
    if (name == "SLAP_OXYGEN") return physicalConsts::SLAP_OXYGEN;
    if (name == "PDB_CARBON") return physicalConsts::PDB_CARBON;
    if (name == "VPDB_OXYGEN") return physicalConsts::VPDB_OXYGEN;
    if (name == "CDT_SULFUR") return physicalConsts::CDT_SULFUR;
    if (name == "AIR_NITROGEN") return physicalConsts::AIR_NITROGEN;
    std::cerr << "Isotope constant R not defined." << std::endl;
    return std::nullopt;
}

// A total of the correction grid is a mole fraction in ppm: the whole gas at most.
constexpr double kWholeGasPpm = 1e6;
// A correction factor corrects a concentration the analyser measured: it is
// positive and of order 1, within a factor of ten of no correction. A factor
// outside would turn every reading into another order of magnitude.
constexpr double kLeastFactor = 0.1;
constexpr double kGreatestFactor = 10.0;

void printVectorError() { std::cout << "Error in physicalConsts::MultiDelToConcs" << std::endl; }

// One data row of the correction file: an integer row number (read up to the
// first character that cannot belong to an integer; the next column starts
// there) and three numbers. False for a row that does not hold them.
bool parseCorrRow(const std::string& line, double& x, double& y1, double& y2) {
    std::size_t i = 0;
    while (i < line.size() && std::isspace(static_cast<unsigned char>(line[i]))) ++i;
    if (i < line.size() && (line[i] == '+' || line[i] == '-')) ++i;
    const std::size_t digitsStart = i;
    while (i < line.size() && std::isdigit(static_cast<unsigned char>(line[i]))) ++i;
    if (i == digitsStart) return false;
    std::istringstream rest(line.substr(i));
    std::string words[3];
    double values[3];
    for (int k = 0; k < 3; ++k) {
        if (!(rest >> words[k]) || !vrel::parseDouble(words[k], values[k])) return false;
    }
    x = values[0];
    y1 = values[1];
    y2 = values[2];
    return true;
}

}  // namespace

double physicalConsts::isotopeConcsToDel(std::string standard, double major, double minor) {
    const std::optional<double> rs = standardRatio(standard);
    if (!rs) return kNaN;
    double r = 0.0;
    if (std::fabs(major) <= 1e-10) {
        std::cerr << "Major Isotope concentration too small for delta calculation." << std::endl;
        r = *rs;
    } else {
        r = minor / major;
    }
    return (r / *rs - 1.0) * 1000.0;
}

double physicalConsts::delToRatio(std::string standard, double delta) {
    const std::optional<double> rs = standardRatio(standard);
    if (!rs) return kNaN;
    return (0.001 * delta + 1.0) * *rs;
}

std::vector<double> physicalConsts::delToConcs(std::string standard, double total, double delta) {
    const std::optional<double> rs = standardRatio(standard);
    if (!rs) return {kNaN, kNaN};
    const double major = total / (0.001 * *rs * (delta + 1000.0) + 1.0);
    return {major, total - major};
}

std::vector<double> physicalConsts::MultiDelToConcs(double total, std::vector<std::string> standards,
                                                    std::vector<double> deltas) {
    if (standards.size() != deltas.size()) {
        printVectorError();
        return {};
    }
    std::vector<double> w{1.0};
    double s = 1.0;
    for (std::size_t k = 0; k < standards.size(); ++k) {
        const std::vector<double> ab = delToConcs(standards[k], 1.0, deltas[k]);
        double r = ab[1] / ab[0];
        if (std::fabs(1.0 - r) < 1e-6) r = 0.999999;
        // An 18O delta of CO2 after the carbon delta: the weight counts both
        // oxygen positions and both carbon isotopes.
        if (k > 0 && standards[k] == "VPDB_OXYGEN") r = 2.0 * r * (w[1] + 1.0) / (1.0 - r);
        w.push_back(r);
        s += r;
    }
    std::vector<double> result;
    result.reserve(w.size());
    for (double wj : w) result.push_back(wj * total / s);
    return result;
}

std::vector<double> physicalConsts::HalvindDelToConcs(double total, std::vector<std::string> standards,
                                                      std::vector<double> deltas) {
    // The three ratios (15N alpha, 15N beta, 18O) are all needed.
    if (standards.size() != deltas.size() || standards.size() < 3) {
        printVectorError();
        return {};
    }
    const double ra = delToRatio(standards[0], deltas[0]);
    const double rb = delToRatio(standards[1], deltas[1]);
    const double r18 = delToRatio(standards[2], deltas[2]);
    const double major = total / (2.0 * (ra + rb) / (1.0 - ra - rb) + 1.0 + r18);
    const double alpha = 2.0 * major / (1.0 - ra - rb) * ra;
    const double beta = 2.0 * major / (1.0 - ra - rb) * rb;
    const double o18 = major * r18;
    return {major, alpha, beta, o18};
}

double IsotopeCorrectionTable::isotopeConcsScale1(std::string name, double c, double /*unused*/) const {
    if (!(c >= 0.0 && c < 1e6)) return 1.0;
    const std::vector<double>* y = nullptr;
    if (name == "C12" || name == "VSMOW_OXYGEN") y = &LMinor1_;
    else if (name == "C13" || name == "VSMOW_HYDROGEN") y = &LMinor2_;
    else return 1.0;
    const std::vector<double>& x = LMajor0_;
    const std::size_t n = std::min(x.size(), y->size());
    if (n == 0) return 1.0;  // no correction table: neutral factor
    if (c <= x[0]) return (*y)[0];
    if (c >= x[n - 1]) return (*y)[n - 1];
    double result = 1.0;
    for (std::size_t k = 0; k + 1 < n; ++k) {
        const double dx = x[k + 1] - x[k];
        const double dc = c - x[k];
        // (c - x_k) / dx >= 0, decided from the signs (a zero dx with c above
        // x_k counts, as the quotient would be +inf).
        const bool inSegment = dx > 0.0 ? dc >= 0.0 : (dx < 0.0 ? dc <= 0.0 : dc > 0.0);
        if (!inSegment) continue;
        if (dx <= 1e-6) result = (*y)[k + 1];
        else result = (*y)[k + 1] - ((*y)[k + 1] - (*y)[k]) * (x[k + 1] - c) / dx;
    }
    return result;
}

void IsotopeCorrectionTable::readCorrData(std::string dir, std::string name) {
    if (read_) return;
    read_ = true;
    const std::string path = dir + "/" + name;
    const bool opened = vrel::readKeywordFile(path, [&](const vrel::KeywordLine& line) {
        auto refuse = [&](const std::string& why) { vrel::refuseLine(path, line, why); };
        double x = 0.0, y1 = 0.0, y2 = 0.0;
        if (!parseCorrRow(line.text, x, y1, y2)) {
            refuse("a row holds a row number and three numbers");
            return;
        }
        // A total is a mole fraction: between none and the whole gas.
        if (!(x >= 0.0 && x <= kWholeGasPpm)) {
            refuse("total " + vrel::formatDouble(x) + " ppm is no concentration (0 to 1e+06 ppm)");
            return;
        }
        if (!LMajor0_.empty() && x < LMajor0_.back()) {
            refuse("total " + vrel::formatDouble(x) + " ppm is below the row before it (" +
                   vrel::formatDouble(LMajor0_.back()) + " ppm); the totals ascend");
            return;
        }
        const double factors[2] = {y1, y2};
        const char* const names[2] = {"C12", "C13"};
        for (int k = 0; k < 2; ++k) {
            if (!(factors[k] >= kLeastFactor && factors[k] <= kGreatestFactor)) {
                refuse(std::string("the ") + names[k] + " factor " + vrel::formatDouble(factors[k]) +
                       " is no correction of a measured concentration (" + vrel::formatDouble(kLeastFactor) +
                       " to " + vrel::formatDouble(kGreatestFactor) + ")");
                return;
            }
        }
        LMajor0_.push_back(x);
        LMinor1_.push_back(y1);
        LMinor2_.push_back(y2);
    });
    if (!opened) {
        std::cerr << "Can't open " << path << "; the isotope correction table is empty." << std::endl;
    } else if (LMajor0_.empty()) {
        std::cerr << path << " holds no row; the isotope correction table is empty." << std::endl;
    }
}
