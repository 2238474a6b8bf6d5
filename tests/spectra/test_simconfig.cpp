// The line model of the example configuration config/sim: it builds from the
// files its bootstrap names, its fit window lies where the simulator writes,
// and the gas absorbs almost nothing at the window's last point.
#include <gtest/gtest.h>

#include <fstream>
#include <map>

#include "core/bootstrap.h"
#include "spectra/spectrat.h"

namespace {

// Values of a positional file, comment lines left out.
std::vector<double> positional(const std::string& path) {
    std::ifstream in(path);
    std::vector<double> values;
    for (std::string line; std::getline(in, line);) {
        if (line.empty() || line[0] == '#') continue;
        values.push_back(std::stod(line));
    }
    return values;
}

}  // namespace

TEST(SimulatedInstrumentLines, ModelOfTheExampleConfiguration) {
    const std::string root = VREL_SOURCE_DIR;
    std::map<std::string, std::string> boot;
    ASSERT_TRUE(Bootstrap::readFile(root + "/config/sim/vrel.boot", boot));
    ASSERT_EQ(boot["FIT_TYPE"], "PEAK");
    const std::string dir = root + "/" + boot["INIDIR"];
    SpectraT<peak> model(false, dir, boot["PEAKS_0"], boot["CALIBRATION_0"]);

    std::vector<peak*> lines;
    model.getAllPeaks(lines);
    ASSERT_EQ(lines.size(), 1u);
    for (peak* p : lines) EXPECT_EQ(physicalConsts::getMoleculeName(p->getName()), "12CH4");

    // Hardware file: the axis of laser 0 is coefficient 0 + coefficient 1 x i.
    const std::vector<double> hw = positional(dir + "/hardware.ini");
    ASSERT_GE(hw.size(), 5u);
    const double a0 = hw[3], a1 = hw[4];
    int first = 0, count = 0;
    model.getFitWindow(first, count, 0);
    const int last = first + count - 1;
    EXPECT_GE(first, 50);   // the simulator writes points 50 onward
    EXPECT_LT(last, 470);   // below the detector zero region
    EXPECT_FALSE(model.twoFit());

    model.setPTTT(model.getSimTorr(), model.getSimCelsius(), 0.0, model.getSimTau(), model.getSimTau());
    double deepest = 0.0;
    for (int i = first; i <= last; ++i) {
        const double x = a0 + a1 * i;
        const double B = model.baseline_f(x, i);
        EXPECT_LT(B, 4000.0);
        EXPECT_GT(B, 100.0);
        deepest = std::max(deepest, 1.0 - model.f(x, i) / B);
    }
    const double xLast = a0 + a1 * last;
    const double hLast = 1.0 - model.f(xLast, last) / model.baseline_f(xLast, last);
    std::printf("config/sim lines: deepest absorption %.4f, at the window's last point %.5f\n", deepest, hLast);
    EXPECT_GT(deepest, 0.02);
    EXPECT_LT(deepest, 0.5);
    EXPECT_LT(hLast, 0.005);
    // The baseline regions of the spectrum file lie where the line absorbs
    // under 1 % of its peak, so the straight-line baseline estimate through
    // them is the baseline.
    const std::vector<double> regions = positional(dir + "/spectrum.ini");
    ASSERT_GE(regions.size(), 4u);
    for (int r = 0; r < 2; ++r) {
        const int start = static_cast<int>(regions[2 * r]), length = static_cast<int>(regions[2 * r + 1]);
        EXPECT_GE(start, first);
        EXPECT_LE(start + length - 1, last);
        for (int i = start; i < start + length; ++i) {
            const double x = a0 + a1 * i;
            EXPECT_LT(1.0 - model.f(x, i) / model.baseline_f(x, i), 0.01 * deepest) << "point " << i;
        }
    }
    // Every line lies inside the window.
    for (peak* p : lines) {
        EXPECT_GT(p->getCenter(), a0 + a1 * first);
        EXPECT_LT(p->getCenter(), xLast);
    }
}
