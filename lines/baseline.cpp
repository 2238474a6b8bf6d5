/*
 * Holds the four coefficients of a cubic background and evaluates it for a fit. The constructor
 * brings the coefficients and both fit-flag sets to four entries. params_ is the working set:
 * setParams overwrites it and resetParams restores the constructor's values. lastParams_ is a
 * separate copy kept through setLastParams. kind_ picks the variable (x, or the index i for kinds
 * 2 and 3) and, in kinds 1 and 3, scales the higher terms by p1; f, fest and dfda all follow that
 * choice.
 */
#include "lines/baseline.h"

#include <algorithm>
#include <iostream>

namespace {

// Pads with T{} (0.0 or false) or truncates: {1, 2} becomes {1, 2, 0, 0}, and six values keep the
// first four.
template <class T>
std::vector<T> fourValues(std::vector<T> v, const char* what) {
    if (v.size() != baseline::kCoefficients) {
        std::cerr << "Baseline given " << v.size() << " " << what << ", using "
                  << baseline::kCoefficients << "." << std::endl;
        v.resize(baseline::kCoefficients, T{});
    }
    return v;
}

// Entries past the shorter length are left untouched: {5, 6} copied into {1, 2, 3, 4} gives {5, 6,
// 3, 4}.
void copyLeading(const std::vector<double>& from, std::vector<double>& to) {
    const std::size_t n = std::min(from.size(), to.size());
    std::copy(from.begin(), from.begin() + static_cast<long>(n), to.begin());
}

}  // namespace

// The three copies read initialParams_, so it must stay declared before params_, iniParams_ and
// lastParams_ in the class.
baseline::baseline(int kind, std::vector<double> coefficients, std::vector<bool> fitFlags0,
                   std::vector<bool> fitFlags1)
    : kind_(kind),
      initialParams_(fourValues(std::move(coefficients), "coefficients")),
      params_(initialParams_),
      iniParams_(initialParams_),
      lastParams_(initialParams_),
      fitFlags0_(fourValues(std::move(fitFlags0), "fit flags")),
      fitFlags1_(fourValues(std::move(fitFlags1), "fit flags")) {}

void baseline::setParams(const std::vector<double>& params) { copyLeading(params, params_); }

// Only the working set returns to the constructor's values; lastParams_ and iniParams_ keep what
// they hold.
void baseline::resetParams() { params_ = initialParams_; }

std::vector<double> baseline::getParams() const { return params_; }

void baseline::setLastParams(const std::vector<double>& params) { copyLeading(params, lastParams_); }

std::vector<double> baseline::getLastParams() const { return lastParams_; }

std::vector<double> baseline::getIniParams() const { return iniParams_; }

// The T/F suffix comes from fit-flag set 0 alone, whatever set 1 holds.
std::vector<std::string> baseline::getParamNames() const {
    std::vector<std::string> names;
    for (int k = 0; k < kCoefficients; ++k)
        names.push_back("BL" + std::to_string(k) + (fitFlags0_[k] ? "T" : "F"));
    return names;
}

std::vector<bool> baseline::getFitFlags(int selector) const { return selector == 0 ? fitFlags0_ : fitFlags1_; }

// Kind 1 with p = {1, 2, 0.5, 0} at x = 2 gives (2·2 + 1) + 2·0.5·4 = 9, where kind 0 gives 5 +
// 0.5·4 = 7.
double baseline::f(double x, int i) const {
    const double p0 = params_[0], p1 = params_[1], p2 = params_[2], p3 = params_[3];
    const double di = static_cast<double>(i);
    switch (kind_) {
        case 0: return ((p1 * x + p0) + p2 * x * x) + p3 * x * x * x;
        case 1: return ((p1 * x + p0) + p1 * p2 * x * x) + p1 * p3 * x * x * x;
        case 2: return ((p1 * di + p0) + p2 * di * di) + p3 * di * di * di;
        case 3: return ((p1 * di + p0) + p1 * p2 * di * di) + p1 * p3 * di * di * di;
        default:
            std::cerr << "Undefined baseline model." << std::endl;
            return 0.0;
    }
}

double baseline::fest(double x, int i) const {
    switch (kind_) {
        case 0:
        case 1: return params_[1] * x + params_[0];
        case 2:
        case 3: return params_[1] * static_cast<double>(i) + params_[0];
        default:
            std::cerr << "Undefined baseline model." << std::endl;
            return 0.0;
    }
}

std::vector<double> baseline::dfda(double x, int i) const {
    double d[kCoefficients];
    const int n = dfda(x, i, d);
    return std::vector<double>(d, d + n);
}

// In kinds 1 and 3, p1 multiplies the quadratic and cubic terms, so its derivative carries them
// too: v = 2 with p = {1, 2, 0.5, 0} gives {1, 4, 8, 16}. An undefined kind leaves out untouched.
int baseline::dfda(double x, int i, double out[4]) const {
    const double p1 = params_[1], p2 = params_[2], p3 = params_[3];
    const double v = kind_ == 2 || kind_ == 3 ? static_cast<double>(i) : x;
    switch (kind_) {
        case 0:
        case 2:
            out[0] = 1.0;
            out[1] = v;
            out[2] = v * v;
            out[3] = v * v * v;
            return kCoefficients;
        case 1:
        case 3:
            out[0] = 1.0;
            out[1] = v + p2 * v * v + p3 * v * v * v;
            out[2] = p1 * v * v;
            out[3] = p1 * v * v * v;
            return kCoefficients;
        default: return 0;
    }
}

bool baseline::isBinFit() const { return kind_ == 2 || kind_ == 3; }
