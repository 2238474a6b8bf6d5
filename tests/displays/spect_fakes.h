// Stand-ins for the spectrum page's tests and benchmark: a fitter that has
// only a fit window and a linear frequency axis, and a model whose element
// lists are absorption lines or basis spectra at given centres and ranges.
#pragma once

#include <deque>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "fit/fitfactoryabstractclass.h"
#include "lines/peak.h"
#include "spectra/basis.h"
#include "tests/cycle/fakemodel.h"

namespace spectfakes {

// A fitter with a fit window and a linear frequency axis, nothing else.
class FakeFitter : public fitFactoryAbstractClass {
public:
    int start = 10, length = 40;
    double axis0 = -1.0, step = 0.05;  // GHz at point i

    double GHz2pts(double f) override { return (f - axis0) / step; }
    int getSpectraStart() override { return start; }
    int getSpectraLength() override { return length; }

    std::vector<double> getSTLParams(bool) override { return {}; }
    void pts2GHz() override {}
    double pts2GHz0(int i) override { return axis0 + step * i; }
    int getVRELStructData() override { return 0; }
    void setShiftFitWindow(bool) override {}
    void fitSpectra(std::vector<double>&, std::vector<double>&, std::vector<double>&, bool, bool, bool, int, int, int,
                    bool) override {}
    void nrEtalonLoop(int) override {}
    std::map<std::string, double> getConcentrations() override { return {}; }
    void setCalCoefficients(double, double) override {}
    std::map<moleculeName, double> setCalCoefficients(std::map<moleculeName, double> m) override { return m; }
    std::map<std::string, double> setCalCoefficients(std::map<std::string, double> m) override { return m; }
    void setCalGasConcentrations(std::map<std::string, double>) override {}
    void setCalGasConcentrations1(std::map<std::string, double>) override {}
    void setCalGasConcentrations(std::map<moleculeName, double>) override {}
    double getSpectraOffset() override { return 0.0; }
    void CorrectTauForGA() override {}
    double etalonDeviation() override { return 0.0; }
    void adjustEtalon(double) override {}
    void resetEtalon() override {}
    double getEtalonStretch() override { return 1.0; }
    void AvgStdev(const std::deque<double>&, double&, double&) override {}
    void setConcMap(std::map<std::string, double>) override {}
    void setWaterConc(double) override {}
    void updateAllConcDependence() override {}
    double getLockPeakPos() override { return 0.0; }
    bool XRunAway(int) override { return false; }
};

// A model whose element lists are lines or basis spectra at given centres
// and ranges.
class ListModel : public FakeModel {
public:
    void addLine(double centre, double range) {
        lines_.push_back(std::make_unique<peak>(centre, 1.0, 0.0, 0.0, range, static_cast<moleculeName>(0), "L",
                                                static_cast<lineshape>(0), 0.0, 0.0, 1.0, true, 0.0, 0.0, 0.0, 0.0, "",
                                                0.0, 0.0, std::vector<bool>{}, std::vector<bool>{},
                                                std::vector<double>{}));
    }
    void addBasis(double centre, double range) {
        bases_.push_back(std::make_unique<basis>("none", 1.0, 0.0, 1.0, centre, range, 1.0, 1.0, 1.0, 1.0, 1.0, true,
                                                 "B", "B", std::vector<bool>{}));
    }
    void getAllPeaks(std::vector<peak*>& out) override {
        for (auto& l : lines_) out.push_back(l.get());
    }
    void getAllPeaks(std::vector<basis*>& out) override {
        for (auto& b : bases_) out.push_back(b.get());
    }

private:
    std::vector<std::unique_ptr<peak>> lines_;
    std::vector<std::unique_ptr<basis>> bases_;
};

}  // namespace spectfakes
