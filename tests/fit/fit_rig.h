// A fitter on a synthetic instrument, for the fitter tests and the fit
// benchmark: a line model from definition and calibration files written into
// a private scratch folder, the two shared records on a linear frequency
// axis, sensors with imposed conditions, and spectra made from a second copy
// of the model at chosen parameters with seeded noise.
#pragma once

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "core/bootstrap.h"
#include "core/inifileio.h"
#include "core/vreltypes.h"
#include "fit/nrfitfactoryt.h"
#include "io/pressuretemperaturesensors.h"
#include "spectra/spectrat.h"
#include "tests/core/testutil.h"

namespace fittest {

// A private scratch folder, removed with its contents.
using Scratch = ScratchDir;

// Shape of the synthetic instrument.
struct RigSetup {
    std::string definition;  // peak definition file text
    std::string calibration; // line calibration file text
    int points = 400;
    double axis0 = -1.5, axisStep = 0.0075;  // GHz at point i: axis0 + axisStep i (i >= 2)
    int region1Start = 10, region1Length = 21;
    int region2Start = 369, region2Length = 21;
    double torr = 40.0, celsius = 45.0, tau = 10.0;
    double zeroLevel = 30.0;
    std::string fitType = "PEAK";
};

// What the line and basis rigs share: the scratch files, the records, the
// fit model, a truth model that makes the spectra, and the fitter.
template <class T, class Setup>
class RigBase {
public:
    explicit RigBase(const Setup& s) : setup(s) {}

    double axisAt(int i) const { return i < 2 ? 0.0 : setup.axis0 + setup.axisStep * i; }

    // The truth model's parameters, changed by the caller.
    std::vector<double> truthParams(const std::function<void(std::vector<double>&)>& change) {
        truth->resetSpectra();
        truth->resetBaseline();
        std::vector<double> p = truth->getParams(false);
        change(p);
        NRVec<double> a(static_cast<int>(p.size()));
        for (int k = 0; k < a.size(); ++k) a[k] = p[static_cast<std::size_t>(k)];
        truth->setParams(a);
        return truth->getParams(false);
    }

    // Writes the truth model's spectrum (plus zero level and Gaussian noise
    // of the given standard deviation in counts) into the data record.
    void writeSpectrum(double noise, unsigned seed = 1) {
        std::mt19937 gen(seed);
        std::normal_distribution<double> dist(0.0, 1.0);
        std::vector<double>& y = data.measuredSpectra[0];
        for (int i = 0; i < setup.points; ++i)
            y[static_cast<std::size_t>(i)] = truth->f(axisAt(i), i) + setup.zeroLevel + noise * dist(gen);
    }

    // Intake and fit as the cycle runs them.
    void fit(int estimateIterations = 3, int iterations = 20, int stride = 1) {
        fitter->getVRELStructData();
        fitter->fitSpectra(curve1, curve2, curve3, false, false, false, estimateIterations, iterations, stride, false);
    }

    Setup setup;
    Scratch dir;
    VRELDAQType daq{};
    VRELDataType data{};
    std::unique_ptr<Bootstrap> bootstrap;
    std::unique_ptr<PressureTemperatureSensors> sensors;
    std::unique_ptr<SpectraT<T>> model, truth;
    std::unique_ptr<nrFitFactoryT<T>> fitter;
    std::vector<double> curve1, curve2, curve3;
};

class Rig : public RigBase<peak, RigSetup> {
public:
    explicit Rig(const RigSetup& s) : RigBase(s) {
        dir.write("def.ini", s.definition);
        dir.write("cal.ini", s.calibration);
        dir.write("boot", "IniDir " + dir.path() + "\nFIT_TYPE " + s.fitType + "\nNUM_LASERS 1\n");
        bootstrap = std::make_unique<Bootstrap>(dir.path() + "/boot");
        sensors = std::make_unique<PressureTemperatureSensors>(dir.path(), "no-sensor-file");
        sensors->setSimPressure(0, s.torr);
        sensors->setSimTemperature(1, s.celsius);

        DefaultSetup(&daq, &data);
        daq.bootstrap = bootstrap.get();
        daq.pressureTemperatureSensors = sensors.get();
        daq.spectrumPoints = s.points;
        daq.fitEnabled = 1;
        daq.aiGain[0] = 0;
        daq.aiRange[0] = 0;
        for (int laser = 0; laser < kLasers; ++laser) {
            daq.axisCoefficients[laser] = {s.axis0, s.axisStep, 0.0, 0.0, 0.0, 0.0};
            daq.region1Start[laser] = s.region1Start;
            daq.region1Length[laser] = s.region1Length;
            daq.region2Start[laser] = s.region2Start;
            daq.region2Length[laser] = s.region2Length;
            data.ringDownTime[laser] = s.tau;
        }
        data.detectorBackground = s.zeroLevel;

        model = std::make_unique<SpectraT<peak>>(false, dir.path(), "def.ini", "cal.ini");
        truth = std::make_unique<SpectraT<peak>>(false, dir.path(), "def.ini", "cal.ini");
        truth->setPTTT(s.torr, s.celsius, 0.0, s.tau, daq.ringDownControl);
        daq.spectrumModels = {model.get()};
        fitter = std::make_unique<nrFitFactoryT<peak>>(&daq, &data, model.get(), 0);
    }

};

// One "PEAK" line of a definition file.
struct Line {
    std::string molecule = "12CH4";
    std::string desc = "L";
    double microns = 1.650961128;
    double strength = 1.455e-21;
    double air = 0.061, self = 0.078, water = 0.080, exponent = 0.77;
    double lowerE = 62.8781;
    double range = 0.3;
    std::string report = "Y";
    std::string flags = "XA";
};

inline std::string definition(const std::vector<Line>& lines, const std::string& extra, double conc = 2.0,
                              double shiftGHz = 0.0,
                              const std::string& baseline = "BASELINE 0 2000 50 0 0 T T F F T T F F\n") {
    std::ostringstream out;
    out.precision(12);
    out << "CELSIUS 45\nTORR 40\nTAU 10\nCONC 12CH4 " << conc << "\nZERO_PEAK 0\nSHIFT " << shiftGHz << "\n"
        << baseline << extra;
    char buf[512];
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const Line& l = lines[i];
        std::snprintf(buf, sizeof buf, "PEAK %zu %s %s %.12g 0.0 %.6g 1.0 %.6g 1.0 %.6g %.6g %.6g CH4 2.0 0.0 %.6g %.6g %s %s %s\n",
                      i, l.molecule.c_str(), l.desc.c_str(), l.microns, l.strength, l.air, l.self, l.water, l.exponent,
                      l.lowerE, l.range, l.report.c_str(), l.flags.c_str(), l.flags.c_str());
        out << buf;
    }
    return out.str();
}

inline std::string calibration(std::size_t n) {
    std::string text = "#\tIDX LSF AC0  AC1  AC2\tREF[PPM]\tDATE\n";
    for (std::size_t i = 0; i < n; ++i) text += "PEAK\t" + std::to_string(i) + " 1 0 1 0  2 0 ()\n";
    return text;
}

// The three lines of the R(3) manifold, 0.25 and 0.67 GHz apart.
inline std::vector<Line> triplet() {
    Line a, b, c;
    a.desc = "A2";
    b.desc = "F2";
    b.microns = 1.650958839;
    b.strength = 8.73e-22;
    c.desc = "F1";
    c.microns = 1.650955078;
    c.strength = 8.73e-22;
    c.report = "N";
    return {a, b, c};
}

// n lines of equal strength spaced evenly over spanGHz from the first line
// (micrometres computed from GHz offsets); with a shift of -spanGHz/2 they
// lie symmetric about 0 GHz.
inline std::vector<Line> spread(int n, double spanGHz = 2.0) {
    std::vector<Line> out;
    const double c0 = 299792458.0 * 1e6 / 1.650961128 * 1e-9;  // GHz of the first line
    for (int k = 0; k < n; ++k) {
        Line l;
        l.desc = std::to_string(k);
        l.desc.insert(l.desc.begin(), 'L');
        const double ghz = c0 + (n > 1 ? spanGHz * k / (n - 1) : 0.0);
        l.microns = 299792458.0 * 1e6 / ghz * 1e-9;
        l.range = 0.08;
        out.push_back(l);
    }
    return out;
}

}  // namespace fittest
