#include "spectra/basis.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <utility>

#include "core/keywordfile.h"
#include "core/numparse.h"
#include "platform/system/clock.h"

namespace {

// A field of the basis-function file as strtod reads it: leading white
// space skipped, the number taken, trailing white space (a carriage return)
// allowed; an empty field is 0. False for text that is not a number or a
// number that is not finite.
bool fieldNumber(const std::string& field, double& out) {
    std::size_t i = 0;
    while (i < field.size() && std::isspace(static_cast<unsigned char>(field[i]))) ++i;
    if (i == field.size()) {
        out = 0.0;
        return true;
    }
    std::size_t end = i;
    while (end < field.size() && !std::isspace(static_cast<unsigned char>(field[end]))) ++end;
    for (std::size_t k = end; k < field.size(); ++k)
        if (!std::isspace(static_cast<unsigned char>(field[k]))) return false;
    double v = 0.0;
    if (!vrel::parseDouble(std::string_view(field).substr(i, end - i), v) || !std::isfinite(v)) return false;
    out = v;
    return true;
}

void refuseRow(const std::string& path, int number, const std::string& text, const std::string& why) {
    vrel::KeywordLine line;
    line.number = number;
    line.text = text;
    vrel::refuseLine(path, line, why);
}

// The column temperatures are gas temperatures in degrees Celsius.
constexpr double kAbsoluteZeroCelsius = -273.15;
// A basis is a measured spectrum, taken with the analyser's 12-bit converter:
// a transmitted intensity never passes its full range of 4095 counts, and an
// absorption above 4095 would leave less than one count of the light
// (1 / (1 + absorption)), so no measurement could have given it. A larger
// value is damage, as one that is not finite.
constexpr double kGreatestMeasuredValue = 4095.0;

}  // namespace

basis::basis(std::string filePath_, double amplitude_, double shift_, double stretch_, double center_,
             double range_, double refConc_, double scale_, double stepAtRefTau_, double stepAtZeroTau_,
             double concFactor_, bool wantConc_, std::string name_, std::string paramLabel_,
             std::vector<bool> fitFlags_)
    : paramLabel(std::move(paramLabel_)),
      name(std::move(name_)),
      filePath(std::move(filePath_)),
      amplitude(amplitude_),
      shift(shift_),
      stretch(stretch_),
      params{amplitude_, shift_, stretch_},
      origParams{amplitude_, shift_, stretch_},
      scale(scale_),
      refConc(refConc_),
      concFactor(concFactor_),
      reportConc(wantConc_),
      center(center_),
      range(range_),
      stepAtRefTau(stepAtRefTau_),
      stepAtZeroTau(stepAtZeroTau_),
      effectiveStep(stepAtRefTau_) {
    fitFlags_.resize(3, false);
    fitFlags.assign(fitFlags_.begin(), fitFlags_.begin() + 3);
    origFitFlags = fitFlags;
}

void basis::split_(const std::string& text, char delimiter, std::vector<std::string>& fields) {
    std::size_t start = 0;
    for (;;) {
        const std::size_t at = text.find(delimiter, start);
        if (at == std::string::npos) {
            fields.push_back(text.substr(start));
            return;
        }
        fields.push_back(text.substr(start, at - start));
        start = at + 1;
    }
}

bool basis::loadBasisFunc() {
    titleRead = temperaturesRead = offsetsRead = false;
    weightsReady = false;
    std::ifstream in;
    // Only a regular file: a device would be read without end.
    std::error_code ec;
    if (!std::filesystem::is_regular_file(filePath, ec) || !vrel::openTextFile(in, filePath)) {
        std::cerr << "Can't open " << filePath << std::endl;
        return false;
    }
    std::vector<double> offsets;
    std::size_t n = 0;  // columns of this file
    const std::size_t firstCurve = curves.size();
    const std::size_t firstRow = grid.size();
    std::string line;
    int number = 0;
    std::size_t negatives = 0;  // values below 0, the first one reported by its row
    std::size_t turns = 0;      // rows whose x does not go on, the first one reported by its row
    // Line number and text of each data row taken, in grid order.
    std::vector<int> rowLines;
    std::vector<std::string> rowTexts;
    while (std::getline(in, line)) {
        ++number;
        if (line.empty() || line.compare(0, 2, "//") == 0) continue;
        if (!titleRead) {
            title = line;
            titleRead = true;
            continue;
        }
        std::vector<std::string> fields;
        split_(line, ',', fields);
        if (!temperaturesRead) {
            std::vector<double> t(fields.size());
            for (std::size_t k = 0; k < fields.size(); ++k) {
                if (!fieldNumber(fields[k], t[k])) {
                    refuseRow(filePath, number, line, "temperature " + std::to_string(k + 1) + " is not a number");
                    return false;
                }
                if (t[k] < kAbsoluteZeroCelsius) {
                    refuseRow(filePath, number, line,
                              "temperature " + std::to_string(k + 1) + " is " + vrel::formatDouble(t[k]) +
                                  " C, below absolute zero");
                    return false;
                }
            }
            temperatures.insert(temperatures.end(), t.begin(), t.end());
            curves.resize(curves.size() + t.size());
            fileCurves.resize(curves.size());
            n = t.size();
            temperaturesRead = true;
        } else if (!offsetsRead) {
            offsets.assign(n, 0.0);
            for (std::size_t k = 0; k < n && k < fields.size(); ++k) {
                // An offset moves every value of its column: 0 in its place
                // would change the basis, and every concentration fitted with it.
                if (!fieldNumber(fields[k], offsets[k])) {
                    refuseRow(filePath, number, line,
                              "offset " + std::to_string(k + 1) + " is not a number; the table is not used");
                    return false;
                }
            }
            if (fields.size() < n)
                refuseRow(filePath, number, line,
                          "the offset line has " + std::to_string(fields.size()) + " fields for " +
                              std::to_string(n) + " columns; the missing offsets are 0");
            offsetsRead = true;
        } else {
            if (fields.size() < 1 + n) {
                refuseRow(filePath, number, line,
                          "the row has " + std::to_string(fields.size()) + " fields, " + std::to_string(1 + n) +
                              " are needed");
                continue;
            }
            std::vector<double> row(1 + n);
            bool ok = true;
            for (std::size_t k = 0; k <= n && ok; ++k) {
                if (!fieldNumber(fields[k], row[k])) {
                    refuseRow(filePath, number, line, "field " + std::to_string(k + 1) + " is not a number");
                    ok = false;
                }
            }
            if (!ok) continue;
            for (std::size_t k = 0; k < n && ok; ++k) {
                const double value = row[1 + k] + offsets[k];
                if (value > kGreatestMeasuredValue) {
                    refuseRow(filePath, number, line,
                              "value " + vrel::formatDouble(value) + " of column " + std::to_string(k + 1) +
                                  " is above " + vrel::formatDouble(kGreatestMeasuredValue) +
                                  ", more than a measured spectrum holds");
                    ok = false;
                }
            }
            if (!ok) continue;
            // The grid is expected to run one way, ascending or descending.
            // The evaluation places every row by the first x and the first
            // step, so only a first step of 0 leaves the table unusable; a
            // later row that turns back or repeats its x is named and the
            // rows are used as written (stored files hold such rows).
            if (grid.size() > firstRow + 1) {
                const double before = grid.back();
                const bool onward = grid[firstRow + 1] > grid[firstRow] ? row[0] > before : row[0] < before;
                if (!onward && turns++ == 0) {
                    std::string shown = line;
                    while (!shown.empty() && shown.back() == '\r') shown.pop_back();
                    if (shown.size() > 80) shown = shown.substr(0, 80) + "...";
                    std::cerr << filePath << " line " << number << " \"" << shown << "\": x "
                              << vrel::formatDouble(row[0]) << " does not go on from the row before ("
                              << vrel::formatDouble(before)
                              << ") the way the grid runs; the rows are used as written, each placed by the first x "
                                 "and the first step."
                              << std::endl;
                }
            }
            grid.push_back(row[0]);
            rowLines.push_back(number);
            rowTexts.push_back(line);
            for (std::size_t k = 0; k < n; ++k) {
                // The values are fractional absorptions or, in the smoothing
                // basis, transmitted intensities: neither is ever negative.
                double value = row[1 + k] + offsets[k];
                fileCurves[firstCurve + k].push_back(value);
                if (value < 0.0) {
                    if (negatives++ == 0) {
                        refuseRow(filePath, number, line,
                                  "value " + vrel::formatDouble(value) + " of column " + std::to_string(k + 1) +
                                      " is below 0; 0 used");
                    }
                    value = 0.0;
                }
                curves[firstCurve + k].push_back(value);
            }
        }
    }
    if (negatives > 1) {
        std::cerr << filePath << ": " << negatives - 1 << " more values below 0; 0 used for each" << std::endl;
    }
    if (turns > 1) {
        std::cerr << filePath << ": " << turns - 1 << " more rows whose x does not go on the way the grid runs"
                  << std::endl;
    }
    if (!grid.empty() && grid.front() > grid.back()) {
        std::reverse(grid.begin(), grid.end());
        for (std::size_t k = firstCurve; k < curves.size(); ++k) {
            std::reverse(curves[k].begin(), curves[k].end());
            std::reverse(fileCurves[k].begin(), fileCurves[k].end());
        }
        std::reverse(rowLines.begin(), rowLines.end());
        std::reverse(rowTexts.begin(), rowTexts.end());
    }
    if (temperatures.empty() || grid.size() < 2) {
        std::cerr << filePath << ": no table of at least two rows under a temperature line" << std::endl;
        return false;
    }
    // The step that places every row: two rows at one x (the first two, or
    // the last two of a descending file) leave the grid without one.
    const double step = grid[firstRow + 1] - grid[firstRow];
    if (!(step != 0.0) || !std::isfinite(step)) {
        refuseRow(filePath, rowLines[1], rowTexts[1],
                  "x " + vrel::formatDouble(grid[firstRow + 1]) + " and the x of the row beside it (" +
                      vrel::formatDouble(grid[firstRow]) + ") give the grid no step; the table is not used");
        return false;
    }
    // A value below 0 becomes 0 (the wings of a measured absorption scatter
    // about 0); a column left without any value above 0 (a negated or empty
    // spectrum) is a basis of zeros: fitted, it would report a concentration
    // at the floor and an absurd delta as if measured.
    for (std::size_t k = firstCurve; k < curves.size(); ++k) {
        const auto& curve = curves[k];
        if (std::none_of(curve.begin(), curve.end(), [](double v) { return v > 0.0; })) {
            std::cerr << filePath << ": column " << k - firstCurve + 1
                      << " holds no value above 0: a basis of zeros cannot be fitted; the table is not used" << std::endl;
            return false;
        }
    }
    setInverseStep_();
    return true;
}

void basis::setInverseStep_() {
    inverseStep_ = 0.0;
    stepOfInverse_ = std::numeric_limits<double>::quiet_NaN();
    if (grid.size() < 2) return;
    const double step = grid[1] - grid[0];
    if (step == 0.0 || !std::isfinite(step)) return;
    inverseStep_ = 1.0 / step;
    stepOfInverse_ = step;
}

void basis::setPTTT(double, double celsiusArg, double, double tauArg, double tauReferenceArg) {
    celsius = celsiusArg;
    tau = tauArg;
    tauReference = tauReferenceArg;
    // The step per grid point falls linearly from its zero-ring-down value to
    // the reference value at the reference ring-down time, never below it.
    effectiveStep = stepAtZeroTau - (tau / tauReference) * (stepAtZeroTau - stepAtRefTau);
    if (!(effectiveStep >= stepAtRefTau)) effectiveStep = stepAtRefTau;  // also a ratio that is not a number
    // The kernel reaches about 15 time constants, at most half the grid of
    // the previous cycle's curve (none before the first call: one weight).
    const std::size_t half = correctedCurve.size() / 2;
    std::size_t n = 0;
    const bool usable = tauReference > 0.0 && std::isfinite(tauReference) && effectiveStep > 0.0 &&
                        std::isfinite(effectiveStep);
    if (usable) {
        const double reach = 15.0 * tauReference / effectiveStep;
        n = reach >= static_cast<double>(half) ? half : static_cast<std::size_t>(reach);
    } else if (!kernelWarned_) {
        std::cerr << "basis " << name << ": reference ring-down time " << tauReference << " and step "
                  << effectiveStep << " give no smoothing kernel; the basis is not smoothed" << std::endl;
        kernelWarned_ = true;
    }
    kernelLength = static_cast<int>(n);
    setInverseStep_();
    resetParams();
    temperatureCorrectBasis_();
    if (usable) {
        precomputeExps_();
    } else {
        weights.assign(1, 1.0);
        weightNorm = 1.0;
        weightsReady = true;
    }
}

void basis::precomputeExps_() {
    const double r = effectiveStep / tauReference;
    weights.resize(static_cast<std::size_t>(kernelLength) + 1);
    for (std::size_t j = 0; j < weights.size(); ++j) weights[j] = std::exp(-static_cast<double>(j) * r);
    weightNorm = 1.0 - std::exp(-r);
    weightsReady = true;
}

void basis::temperatureCorrectBasis_() {
    correctedCurve.clear();
    smoothedCurve.clear();
    skewed = false;
    if (temperatures.empty() || curves.size() < temperatures.size()) return;
    const double T = celsius;
    const std::size_t count = temperatures.size();
    if (count == 1 || T <= temperatures.front()) {
        correctedCurve = curves.front();
    } else if (T < temperatures.back()) {
        std::size_t lo = 0, hi = 1;
        for (std::size_t i = 0; i + 1 < count; ++i) {
            if (temperatures[i] <= T && T < temperatures[i + 1]) {
                lo = i;
                hi = i + 1;
            }
        }
        const double span = temperatures[hi] - temperatures[lo];
        const std::vector<double>& a = curves[lo];
        const std::vector<double>& b = curves[hi];
        const std::size_t points = std::min(a.size(), b.size());
        correctedCurve.resize(points);
        if (span == 0.0) {  // two columns of one temperature: no slope between them
            std::copy(a.begin(), a.begin() + static_cast<long>(points), correctedCurve.begin());
        } else {
            const double w = (T - temperatures[lo]) / span;
            for (std::size_t j = 0; j < points; ++j) correctedCurve[j] = a[j] + w * (b[j] - a[j]);
        }
    } else {
        correctedCurve = curves[count - 1];
    }
}

double basis::kernelSum_(const std::vector<double>& v, std::size_t i) const {
    double sum = 0.0;
    for (std::size_t j = 0; j < weights.size(); ++j) sum += v[i + j] * weights[j];
    return weightNorm * sum;
}

void basis::skewBaseline() {
    smoothedCurve.assign(correctedCurve.size(), 0.0);
    const std::size_t L = smoothedCurve.size();
    const std::size_t N = weights.empty() ? 0 : weights.size() - 1;
    if (!weightsReady || weights.empty() || L <= N) return;
    for (std::size_t i = 0; i < L - N; ++i) smoothedCurve[i] = kernelSum_(correctedCurve, i);
}

void basis::skewBasis(basis* smoothing) {
    smoothedCurve = correctedCurve;
    const std::size_t N = weights.empty() ? 0 : weights.size() - 1;
    // Points beyond the smoothing basis's curves are left unsmoothed.
    std::size_t L = smoothedCurve.size();
    if (smoothing == nullptr || !weightsReady || weights.empty()) return;
    L = std::min({L, smoothing->correctedCurve.size(), smoothing->smoothedCurve.size()});
    if (L <= N) {
        skewed = true;
        return;
    }
    transmitted_.resize(L);
    for (std::size_t i = 0; i < L; ++i) {
        const double d = correctedCurve[i] + 1.0;
        transmitted_[i] = std::fabs(d) > 1e-14 ? smoothing->correctedCurve[i] / d : 0.0;
    }
    for (std::size_t i = 0; i < L - N; ++i) {
        const double s = kernelSum_(transmitted_, i);
        smoothedCurve[i] = std::fabs(s) > 1e-14 ? smoothing->smoothedCurve[i] / s - 1.0 : s;
    }
    skewed = true;
}

double basis::f(double x) {
    amplitude = params[BASIS_AMPLITUDE];
    shift = params[BASIS_SHIFT];
    stretch = params[BASIS_STRETCH];
    return valueAt(amplitude, shift, stretch, x);
}

void basis::setParams(const std::vector<double>& v) {
    if (v.size() < 3) return;
    params[BASIS_AMPLITUDE] = v[0];
    if (!isShiftSlave) params[BASIS_SHIFT] = v[1];
    if (!isStretchSlave) params[BASIS_STRETCH] = v[2];
    setSlaveParams_();
}

void basis::resetParams() { setParams(origParams); }

void basis::setSlaveParams_() {
    for (basis* s : shiftSlaves)
        s->params[BASIS_SHIFT] = params[BASIS_SHIFT] + (s->origParams[BASIS_SHIFT] - origParams[BASIS_SHIFT]);
    // A master whose reference stretch is 0 hands its stretch on unchanged.
    const double master = origParams[BASIS_STRETCH];
    for (basis* s : stretchSlaves) {
        const double ratio = master != 0.0 ? s->origParams[BASIS_STRETCH] / master : 1.0;
        s->params[BASIS_STRETCH] = params[BASIS_STRETCH] * ratio;
    }
}

void basis::setParam(double value, int index) {
    if (index >= 0 && index < 3) params[static_cast<std::size_t>(index)] = value;
}

double basis::getParam(int index) const {
    return index >= 0 && index < 3 ? params[static_cast<std::size_t>(index)] : 0.0;
}

double basis::getOrigParam(int index) const {
    return index >= 0 && index < 3 ? origParams[static_cast<std::size_t>(index)] : 0.0;
}

std::vector<std::string> basis::getParamNames(std::string) const {
    return {paramLabel + (fitFlags[0] ? "_AMPT" : "_AMPF"), paramLabel + (fitFlags[1] ? "_SHFT" : "_SHFF"),
            paramLabel + (fitFlags[2] ? "_STRT" : "_STRF")};
}

void basis::addShiftSlaveBasis(basis* s) {
    shiftSlaves.push_back(s);
    s->setShiftSlave();
}

void basis::addStretchSlaveBasis(basis* s) {
    stretchSlaves.push_back(s);
    s->setStretchSlave();
}

void basis::setCalTime() { calTime = static_cast<std::int64_t>(vrel::clock::current().wallSeconds()); }

std::string basis::getLocalCalTimeStr(int form) const {
    if (calTime == 0) return std::string();
    const std::time_t t = static_cast<std::time_t>(calTime);
    std::tm local{};
    if (localtime_r(&t, &local) == nullptr) return std::string();
    if (form == 0) {
        char buf[64];
        if (asctime_r(&local, buf) == nullptr) return std::string();
        std::string text(buf);
        if (!text.empty() && text.back() == '\n') text.pop_back();
        return text;
    }
    if (form == 1) {
        char buf[256];
        const std::size_t n = std::strftime(buf, sizeof buf, "%x", &local);
        return std::string(buf, n);
    }
    return std::string();
}
