// The example instruments' fitters on spectra they did not make themselves:
// an independent forward model at conditions off the definition files, with
// noise on every point (the dark tail included). With the estimate and
// iteration counts of each configuration's rate table, the whole per-laser
// fit must end at the converged least-squares solution (the same spectrum
// fitted with many iterations) within that solution's own scatter, and the
// converged concentration must be the truth within its scatter.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "core/bootstrap.h"
#include "core/inifileio.h"
#include "core/ratemanager.h"
#include "fit/nrfitfactoryt.h"
#include "io/pressuretemperaturesensors.h"
#include "io/rtdacquisition.h"
#include "spectra/spectrat.h"
#include "tests/fit/forward_model.h"

namespace {

struct Case {
    const char* config;
    const char* definition;  // the model's definition file
    const char* truthLines;  // the peak definition file the forward model reads its lines from
    int laser;
    const char* gas;         // reported key
    double ppm;              // the configuration's concentration of that gas
    double sigma;            // noise, counts
    bool basisModel;
    double torr;             // cell pressure of the spectra
    // The configuration's gas in the cell, every isotopologue that absorbs or
    // broadens (ppm).
    std::map<std::string, double> cell;
};

const std::map<std::string, double> kMethane = {{"12CH4", 2.0}, {"13CH4", 0.0216}};
// Config/vonker's cell: methane and carbon dioxide in air with 1 % water.
const std::map<std::string, double> kVonkerCell = {{"12CH4", 2.0}, {"12CO2", 400.0}, {"H2O", 10000.0}};

// Conditions off the definition file's (temperature 2 % down in kelvin,
// ring-down time 2 % down, pressure 2 % up) and the concentration 5 % up. A
// basis is a measured shape at one pressure: a basis-set instrument holds
// its cell pressure, so its case stays within 0.1 % of it (2 % more
// pressure broadens the lines enough to read 0.6 % low).
constexpr double kCelsius = 45.0 - 0.02 * 318.15, kTau = 9.8, kConcFactor = 1.05;

struct Outcome {
    double configured, converged;
};

template <class T>
class Instrument {
public:
    explicit Instrument(const Case& c) : c_(c), dir_(std::string(VREL_SOURCE_DIR) + "/config/" + c.config) {
        bootstrap_ = std::make_unique<Bootstrap>(dir_ + "/vrel.boot");
        DefaultSetup(&daq, &data);
        LoadSettings(&daq, dir_, "hardware.ini", "settings.ini", "spectrum.ini");
        RTDSetup(&daq, &data);
        daq.bootstrap = bootstrap_.get();
        rates_ = std::make_unique<RateManager>(dir_, "rates.ini");
        sensors_ = std::make_unique<PressureTemperatureSensors>(dir_, "ptsensors.ini");
        daq.pressureTemperatureSensors = sensors_.get();
        sensors_->setSimPressure(0, c.torr);
        sensors_->setSimTemperature(1, kCelsius);
        model_ = vrel::loadSpectraOrShutDown<T>(false, dir_, c.definition, "cal" + std::to_string(c.laser) + ".ini");
        fitter_ = std::make_unique<nrFitFactoryT<T>>(&daq, &data, model_.get(), c.laser);
        lines_ = fwd::readLines(std::string(VREL_SOURCE_DIR) + "/" + c.truthLines);
        const std::vector<double>& a = daq.axisCoefficients[static_cast<std::size_t>(c.laser)];
        geometry_.points = daq.spectrumPoints;
        geometry_.axis0 = a[0];
        geometry_.axisStep = a[1];
        geometry_.rampEnd = ((daq.AI_SpectrumScanLength / daq.dacPointsPerScan) * daq.rampEnd) / daq.NSparse;
    }

    // One noisy spectrum of the truth into the laser's record.
    void measure(unsigned seed) {
        fwd::Conditions cond{c_.torr, kCelsius, kTau};
        std::map<std::string, double> gas = c_.cell;
        for (auto& [name, ppm] : gas) ppm *= kConcFactor;
        fwd::Absorption g(lines_, gas, cond);
        std::mt19937 random(seed);
        const double zero = 10.0;
        data.measuredSpectra[static_cast<std::size_t>(c_.laser)] =
            fwd::spectrum(geometry_, g, 2000.0, 50.0, zero, c_.sigma, random);
        data.detectorBackground = zero;  // the cycle's mean of the dark tail, to its noise
        data.ringDownTime[static_cast<std::size_t>(c_.laser)] = kTau / (1.0 + g(geometry_.x(geometry_.rampEnd - 1)));
        // A configuration that measures water has the fit driver hand the
        // cell's water back after every cycle (to the sensors, whose value
        // every fitter takes in) and the gas with it to the first fitter.
        const auto water = gas.find("H2O");
        if (water != gas.end()) {
            sensors_->setDewPoint(water->second);
            if (c_.laser == 0) {
                fitter_->setConcMap(gas);
                fitter_->setWaterConc(sensors_->dewPoint);
                fitter_->updateAllConcDependence();
            }
        }
    }

    double fit(int iterations) {
        std::vector<double> c1, c2, c3;
        fitter_->getVRELStructData();
        fitter_->fitSpectra(c1, c2, c3, false, false, false, rates_->getEstIters(), iterations,
                            rates_->getMrqcofStride(), false);
        fitter_->CorrectTauForGA();
        const auto conc = fitter_->getConcentrations();
        const auto it = conc.find(c_.gas);
        return it == conc.end() ? std::nan("") : it->second;
    }

    int iterations() const { return rates_->getNIters(); }

    VRELDAQType daq{};
    VRELDataType data{};

private:
    Case c_;
    std::string dir_;
    std::unique_ptr<Bootstrap> bootstrap_;
    std::unique_ptr<RateManager> rates_;
    std::unique_ptr<PressureTemperatureSensors> sensors_;
    std::unique_ptr<SpectraT<T>> model_;
    std::unique_ptr<nrFitFactoryT<T>> fitter_;
    fwd::LineList lines_;
    fwd::Geometry geometry_;
};

template <class T>
std::vector<Outcome> fitMany(const Case& c, int spectra) {
    Instrument<T> in(c);
    std::vector<Outcome> out;
    for (int s = 0; s < spectra; ++s) {
        in.measure(100 + static_cast<unsigned>(s));
        Outcome o;
        o.configured = in.fit(in.iterations());
        o.converged = in.fit(150);
        out.push_back(o);
    }
    return out;
}

class ExampleFit : public ::testing::TestWithParam<Case> {};

TEST_P(ExampleFit, ConfiguredIterationsReachTheConvergedSolution) {
    const Case& c = GetParam();
    const int n = 12;
    const std::vector<Outcome> outcomes = c.basisModel ? fitMany<basis>(c, n) : fitMany<peak>(c, n);
    double mean = 0.0;
    for (const Outcome& o : outcomes) mean += o.converged / n;
    double var = 0.0;
    for (const Outcome& o : outcomes) var += (o.converged - mean) * (o.converged - mean) / (n - 1);
    const double scatter = std::sqrt(var);  // standard error of one converged fit
    const double truth = c.ppm * kConcFactor;
    double worst = 0.0;
    for (const Outcome& o : outcomes) worst = std::max(worst, std::abs(o.configured - o.converged));
    std::printf("%s %s: converged %.6f +- %.6f (truth %.6f); configured fits at most %.3f standard errors away\n",
                c.config, c.gas, mean, scatter, truth, worst / scatter);
    ASSERT_GT(scatter, 0.0);
    for (const Outcome& o : outcomes) {
        EXPECT_LT(std::abs(o.configured - o.converged), scatter)
            << "configured " << o.configured << " converged " << o.converged;
    }
    // The converged mean is the truth within three of its standard errors
    // and 0.05 %.
    EXPECT_NEAR(mean, truth, 3.0 * scatter / std::sqrt(n) + 5e-4 * truth);
}

INSTANTIATE_TEST_SUITE_P(
    Configurations, ExampleFit,
    ::testing::Values(
        Case{"sim", "peaks0.ini", "config/sim/peaks0.ini", 0, "12CH4", 2.0, 0.5, false, 102.0, kMethane},
        Case{"sim2", "peaks1.ini", "config/sim2/peaks1.ini", 1, "13CH4", 0.0216, 0.5, false, 102.0, kMethane},
        Case{"sim-basis", "basis0.ini", "tests/fit/data/ch4_triplet.ini", 0, "12CH4", 2.0, 0.5, true, 100.1, kMethane},
        Case{"vonker", "peaks0.ini", "config/vonker/peaks0.ini", 0, "12CH4", 2.0, 0.5, false, 102.0, kVonkerCell},
        Case{"vonker", "peaks0.ini", "config/vonker/peaks0.ini", 0, "H2O", 10000.0, 0.5, false, 102.0, kVonkerCell},
        Case{"vonker", "peaks1.ini", "config/vonker/peaks1.ini", 1, "12CO2", 400.0, 0.5, false, 102.0, kVonkerCell}),
    [](const auto& info) {
        std::string name = info.param.config;
        if (name == "vonker") name += std::string("_") + info.param.gas;
        for (char& ch : name) ch = ch == '-' ? '_' : ch;
        return name;
    });

}  // namespace
