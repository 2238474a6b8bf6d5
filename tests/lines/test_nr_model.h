// Small line models for exercising the Levenberg-Marquardt routines:
//   - lorentzSum, a plain model function: y = b0 + b1 x + sum of Lorentzian
//     lines, parameters (b0, b1, then centre, area, half width per line);
//   - LorentzSpectrum, a spectrum model: a straight baseline in the point
//     index divided by one plus a sum of Lorentzian absorptions, parameters
//     laid out the same way.
// Both have analytic derivatives.
#pragma once

#include <cmath>
#include <numbers>
#include <vector>

#include "lines/nrtypes.h"
#include "lines/spectraabstractclass.h"

namespace nrtest {

struct Line {
    double centre;
    double area;
    double width;
};

inline int lorentzParamCount(int lines) { return 2 + 3 * lines; }

inline NRVec<double> lorentzParams(double b0, double b1, const std::vector<Line>& lines) {
    NRVec<double> a(lorentzParamCount(static_cast<int>(lines.size())));
    a[0] = b0;
    a[1] = b1;
    for (std::size_t j = 0; j < lines.size(); ++j) {
        a[2 + 3 * static_cast<int>(j)] = lines[j].centre;
        a[3 + 3 * static_cast<int>(j)] = lines[j].area;
        a[4 + 3 * static_cast<int>(j)] = lines[j].width;
    }
    return a;
}

// Lorentzian of area A, half width w at c: value and derivatives by c, A, w.
inline double lorentz(double x, double c, double A, double w, double& dc, double& dA, double& dw) {
    const double u = x - c;
    const double den = u * u + w * w;
    const double shape = w / (std::numbers::pi * den);
    dA = shape;
    dc = A * shape * 2.0 * u / den;
    dw = A / std::numbers::pi * (u * u - w * w) / (den * den);
    return A * shape;
}

inline void lorentzSum(const double x, const NRVec<double>& a, double& y, NRVec<double>& dyda) {
    y = a[0] + a[1] * x;
    dyda[0] = 1.0;
    dyda[1] = x;
    const int lines = (a.size() - 2) / 3;
    for (int j = 0; j < lines; ++j) {
        const int p = 2 + 3 * j;
        y += lorentz(x, a[p], a[p + 1], a[p + 2], dyda[p], dyda[p + 1], dyda[p + 2]);
    }
}

class LorentzSpectrum : public SpectraAbstractClass {
public:
    explicit LorentzSpectrum(int lines) : lines_(lines), p_(0.0, lorentzParamCount(lines)) {}

    int setParamsCalls = 0;
    bool recordIndices = false;
    std::vector<int> funcsIndices;
    std::vector<double> funcsX;
    std::vector<int> setParamsCallsAtFuncs;

    void setParams(const NRVec<double>& a) override {
        ++setParamsCalls;
        for (int k = 0; k < p_.size() && k < a.size(); ++k) p_[k] = a[k];
    }

    double f(double x, int i) override {
        double dc, dA, dw;
        double s = 1.0;
        for (int j = 0; j < lines_; ++j) s += lorentz(x, p_[2 + 3 * j], p_[3 + 3 * j], p_[4 + 3 * j], dc, dA, dw);
        return baseline_f(x, i) / s;
    }

    void funcs(const double x, const int i, const NRVec<double>&, double& y, NRVec<double>& dyda,
               const NRVec<bool>&) override {
        if (recordIndices) {
            funcsIndices.push_back(i);
            funcsX.push_back(x);
            setParamsCallsAtFuncs.push_back(setParamsCalls);
        }
        double s = 1.0;
        for (int j = 0; j < lines_; ++j) {
            const int p = 2 + 3 * j;
            s += lorentz(x, p_[p], p_[p + 1], p_[p + 2], dyda[p], dyda[p + 1], dyda[p + 2]);
        }
        const double b = baseline_f(x, i);
        y = b / s;
        dyda[0] = 1.0 / s;
        dyda[1] = static_cast<double>(i) / s;
        const double fac = -b / (s * s);
        for (int k = 2; k < p_.size(); ++k) dyda[k] *= fac;
    }

    double baseline_f(double, int i) override { return p_[0] + p_[1] * static_cast<double>(i); }

    // Not used by the fit routines.
    std::vector<bool> getFitFlags() override { return {}; }
    std::vector<double> getParams(bool) override { return std::vector<double>(p_.data(), p_.data() + p_.size()); }
    std::vector<std::string> getParamNames() override { return {}; }
    std::vector<bool> getPrintFlag() override { return {}; }
    void setPTTT(double, double, double, double, double) override {}
    void resetBaseline() override {}
    void resetSpectra() override {}
    void resetSpectraFeedForward() override {}
    void resetFitFlagsOnly() override {}
    double baseline_fest(double, int) override { return 0.0; }
    baseline* getBaseline() override { return nullptr; }
    void shiftPeaks(double) override {}
    void skew() override {}
    void writeCalData() override {}
    std::map<std::string, std::string> getCalTime(int) override { return {}; }
    std::map<std::string, double> getCalConc() override { return {}; }
    double getSimCelsius() override { return 0.0; }
    double getSimTorr() override { return 0.0; }
    double getSimTau() override { return 0.0; }
    void resetEverything(double) override {}
    void updateAllConcDependence(std::map<std::string, double>, double) override {}
    bool twoFit() override { return false; }
    void getFitWindow(int&, int&, int) override {}
    void set_xx_slave_(int) override {}
    std::vector<std::string> gettype() override { return {}; }

private:
    int lines_;
    NRVec<double> p_;
};

// Evenly spaced lines across [lo, hi] with areas and widths that vary a little.
inline std::vector<Line> spreadLines(int count, double lo, double hi) {
    std::vector<Line> lines;
    const double step = (hi - lo) / (count + 1);
    for (int j = 0; j < count; ++j)
        lines.push_back({lo + step * (j + 1), 0.05 + 0.02 * (j % 3), 0.15 * step + 0.02 * (j % 2)});
    return lines;
}

}  // namespace nrtest
