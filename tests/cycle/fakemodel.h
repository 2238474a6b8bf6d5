// A small spectrum model for the cycle tests: a flat baseline B divided by
// 1 + one Lorentzian absorption of height h at x0 with half width w.
#pragma once

#include <cmath>
#include <map>
#include <string>
#include <vector>

#include "lines/spectraabstractclass.h"

// f(x) = base / (1 + absorption(x)). With the defaults, at x = centre the absorption is height =
// 0.2, so f = 2000 / 1.2 ≈ 1666.7; at x = centre ± width it is 0.1 and f ≈ 1818.2.
class FakeModel : public SpectraAbstractClass {
public:
    double base = 2000.0, height = 0.2, centre = 0.0, width = 0.05;
    // The getSim getters return these three, and nothing else in the class reads them.
    double simCelsius = 45.0, simTorr = 40.0, simTau = 20.0;
    // What the last setPTTT gave.
    double torr = 0, celsius = 0, water = 0, tau = 0, tau2 = 0;
    // Counts skew() calls.
    int skewCalls = 0;

    double absorption(double x) const { return height / (1.0 + ((x - centre) / width) * ((x - centre) / width)); }
    double f(double x, int) override { return base / (1.0 + absorption(x)); }

    // Two parameters, base and height, are both marked fitted, but only height is flagged for
    // printing.
    std::vector<bool> getFitFlags() override { return {true, true}; }
    std::vector<double> getParams(bool) override { return {base, height}; }
    std::vector<std::string> getParamNames() override { return {"base", "height"}; }
    std::vector<bool> getPrintFlag() override { return {false, true}; }
    // It only records its arguments, and f never reads them.
    void setPTTT(double p, double t, double h2o, double tauValue, double scale) override {
        torr = p;
        celsius = t;
        water = h2o;
        tau = tauValue;
        tau2 = scale;
    }
    void resetBaseline() override {}
    void resetSpectra() override {}
    void resetSpectraFeedForward() override {}
    void resetFitFlagsOnly() override {}
    double baseline_f(double, int) override { return base; }
    double baseline_fest(double, int) override { return base; }
    baseline* getBaseline() override { return nullptr; }
    // Moves the line itself, so every later f call sees the shifted centre.
    void shiftPeaks(double dx) override { centre += dx; }
    void setParams(const NRVec<double>&) override {}
    void funcs(const double, const int, const NRVec<double>&, double&, NRVec<double>&, const NRVec<bool>&) override {}
    void skew() override { ++skewCalls; }
    void writeCalData() override {}
    std::map<std::string, std::string> getCalTime(int) override { return {}; }
    std::map<std::string, double> getCalConc() override { return {}; }
    double getSimCelsius() override { return simCelsius; }
    double getSimTorr() override { return simTorr; }
    double getSimTau() override { return simTau; }
    void resetEverything(double) override {}
    void updateAllConcDependence(std::map<std::string, double>, double) override {}
    bool twoFit() override { return false; }
    // The same window for every laser index: 300 points starting at point 100.
    void getFitWindow(int& first, int& n, int) override {
        first = 100;
        n = 300;
    }
    void set_xx_slave_(int) override {}
    std::vector<std::string> gettype() override { return {}; }
};
