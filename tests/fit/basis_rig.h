// A basis fitter on a synthetic instrument, for the basis fitter tests and
// the fit benchmark: basis-function files of Lorentzian absorption features
// (tabulated at two gas temperatures, the width changing between them) and a
// sloped cavity intensity for the smoothing basis, written with a basis
// definition and calibration file into a private scratch folder; the two
// shared records on a linear frequency axis that is also the basis grid;
// sensors with imposed conditions; and spectra made from a second copy of the
// model at chosen parameters with seeded noise.
#pragma once

#include <cstdio>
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
#include "tests/fit/fit_rig.h"

namespace fittest {

// One fitted basis: a Lorentzian absorption of the given peak depth and half
// width (GHz) at the column temperatures 25 and 55 C.
struct Feature {
    std::string name = "GAS";
    double centre = 0.0;  // GHz
    double depth = 0.02;
    double width25 = 0.08, width55 = 0.10;
    double range = 0.3;
    double concFactor = 10.0;
    std::string flags = "AmSh";
    std::string report = "Y";
    double scale = 1.0;
};

struct BasisRigSetup {
    std::vector<Feature> features{Feature{}};
    int points = 400;
    double axis0 = -1.5, axisStep = 0.0075;  // GHz at point i: axis0 + axisStep i (i >= 2)
    int fitFirst = 20, fitCount = 360;
    int region1Start = 10, region1Length = 21;
    int region2Start = 369, region2Length = 21;
    double torr = 100.0, celsius = 40.0, tau = 10.0;
    double zeroLevel = 30.0;
    double step = 12.8;  // time step of one grid point (us), at the reference and at zero ring-down time
    std::string baseline = "BASELINE 0 2000 50 0 0 T T F F\n";
    std::string fitType = "CHEMOMETRIC";
};

inline std::string number(double v) {
    char buf[40];
    std::snprintf(buf, sizeof buf, "%.12g", v);
    return buf;
}

class BasisRig : public RigBase<basis, BasisRigSetup> {
public:
    explicit BasisRig(const BasisRigSetup& s) : RigBase(s) {
        std::ostringstream def, cal;
        def << "CELSIUS " << number(s.celsius) << "\nTORR " << number(s.torr) << "\nTAU " << number(s.tau) << "\n"
            << "FIT_WINDOW_0 " << s.fitFirst << " " << s.fitCount << "\n"
            << s.baseline << "BASIS_DIR bases\n";
        cal << "#NAME\tLSF\tREF[PPM]\tDATE\n";
        std::filesystem::create_directory(dir.path() + "/bases");
        for (std::size_t k = 0; k < s.features.size(); ++k) {
            const Feature& f = s.features[k];
            const std::string file = "b" + std::to_string(k) + ".csv";
            std::ostringstream csv;
            csv << "// synthetic basis\n" << f.name << "\n25,55\n0,0\n";
            for (int i = 0; i < s.points; ++i) {
                const double x = s.axis0 + s.axisStep * i;
                const double d = x - f.centre;
                csv << number(x) << "," << number(f.depth * f.width25 * f.width25 / (d * d + f.width25 * f.width25))
                    << "," << number(f.depth * f.width55 * f.width55 / (d * d + f.width55 * f.width55)) << "\n";
            }
            dir.write("bases/" + file, csv.str());
            def << "BASIS " << k << " " << f.name << " P" << k << " 1.0 0.0 1.0 " << number(f.centre) << " "
                << number(f.range) << " " << f.flags << " 0 " << number(s.step) << " " << number(s.step) << " "
                << number(f.concFactor) << " " << f.report << " " << file << "\n";
            cal << f.name << "\t" << number(f.scale) << "\t2\t0\n";
        }
        // The smoothing basis: the transmitted intensity without gas.
        std::ostringstream cavity;
        cavity << "cavity\n25\n0\n";
        for (int i = 0; i < s.points; ++i) {
            const double x = s.axis0 + s.axisStep * i;
            cavity << number(x) << "," << number(1.0 + 0.025 * x) << "\n";
        }
        dir.write("bases/cavity.csv", cavity.str());
        def << "BASIS " << s.features.size() << " CAVITY CAV 1.0 0.0 1.0 0.0 0.0 - 0 " << number(s.step) << " "
            << number(s.step) << " 1.0 N cavity.csv\n";
        dir.write("def.ini", def.str());
        dir.write("cal.ini", cal.str());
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
            if (data.measuredSpectra[laser].size() < static_cast<std::size_t>(s.points))
                data.measuredSpectra[laser].resize(static_cast<std::size_t>(s.points));
            if (data.frequencyAxis[laser].size() < static_cast<std::size_t>(s.points))
                data.frequencyAxis[laser].resize(static_cast<std::size_t>(s.points));
        }
        data.detectorBackground = s.zeroLevel;

        model = std::make_unique<SpectraT<basis>>(false, dir.path(), "def.ini", "cal.ini");
        truth = std::make_unique<SpectraT<basis>>(false, dir.path(), "def.ini", "cal.ini");
        // The truth sees the conditions as often as the fit model will by
        // the first fit (construction and one intake), so that both smooth
        // with the same kernel.
        for (int k = 0; k < 2; ++k) truth->setPTTT(s.torr, s.celsius, 0.0, s.tau, daq.ringDownControl);
        truth->skew();
        daq.spectrumModels = {model.get()};
        fitter = std::make_unique<nrFitFactoryT<basis>>(&daq, &data, model.get(), 0);
    }

};

}  // namespace fittest
