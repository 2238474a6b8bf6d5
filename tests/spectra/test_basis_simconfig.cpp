// The basis model of the example configuration config/sim-basis: it builds
// from the files its bootstrap names, and a Levenberg-Marquardt fit of a
// spectrum that a line model of the generator's lines computes recovers the
// amount of gas that the basis-function generator put into its curves.
#include <gtest/gtest.h>

#include <cmath>
#include <map>

#include "core/bootstrap.h"
#include "lines/nr.h"
#include "spectra/spectrat.h"
#include "tests/core/testutil.h"

namespace {

const std::string kRoot = VREL_SOURCE_DIR;

NRVec<double> toNR(const std::vector<double>& v) {
    NRVec<double> out(static_cast<int>(v.size()));
    for (int k = 0; k < out.size(); ++k) out[k] = v[k];
    return out;
}

std::unique_ptr<SpectraT<basis>> exampleModel() {
    std::map<std::string, std::string> boot;
    if (!Bootstrap::readFile(kRoot + "/config/sim-basis/vrel.boot", boot)) return nullptr;
    if (boot["FIT_TYPE"] != "CHEMOMETRIC") return nullptr;
    return std::make_unique<SpectraT<basis>>(false, kRoot + "/" + boot["INIDIR"], boot["BASIS_0"],
                                             boot["CALIBRATION_0"]);
}

struct FitResult {
    double amplitude, shift, c0, c1, chisq;
};

// Fits the model to y over points first .. first + n - 1 from its
// configured state, as the fitter's stages do: conditions, smoothing, then
// Levenberg-Marquardt steps on the flagged parameters. The line model's
// spectrum has no cavity smoothing; the model's first conditions after
// loading give the one-weight kernel, under which the smoothing keeps the
// basis as it is.
FitResult fit(SpectraT<basis>& model, const NRVec<double>& x, const NRVec<double>& y, int first, double torr,
              double celsius, double tau) {
    model.setPTTT(torr, celsius, 0.0, tau, 10.0);
    model.skew();
    NRVec<double> a = toNR(model.getParams(false));
    const std::vector<bool> flags = model.getFitFlags();
    NRVec<bool> ia(false, a.size());
    for (int k = 0; k < a.size(); ++k) ia[k] = flags[k];
    NRMat<double> covar(0.0, a.size(), a.size()), alpha(0.0, a.size(), a.size());
    double chisq = 0.0, alamda = -1.0;
    LevenbergMarquardt lm;
    lm.mrqmin(x, y, a, ia, covar, alpha, chisq, alamda, 1, first, model);
    for (int it = 0; it < 200 && alamda < 1e8 && chisq > 1e-18; ++it)
        lm.mrqmin(x, y, a, ia, covar, alpha, chisq, alamda, 1, first, model);
    alamda = 0.0;
    lm.mrqmin(x, y, a, ia, covar, alpha, chisq, alamda, 1, first, model);
    return {a[4], a[5], a[0], a[1], chisq};
}

}  // namespace

TEST(SimulatedInstrumentBases, ModelOfTheExampleConfiguration) {
    auto model = exampleModel();
    ASSERT_NE(model, nullptr);
    std::vector<basis*> bases;
    model->getAllPeaks(bases);
    ASSERT_EQ(bases.size(), 1u);
    EXPECT_EQ(bases[0]->name, "12CH4");
    EXPECT_TRUE(bases[0]->wantConc());
    EXPECT_EQ(bases[0]->scale, 1.0);
    ASSERT_NE(model->smoothingBasis, nullptr);
    EXPECT_EQ(model->smoothingBasis->name, "CAVITY");
    EXPECT_EQ(bases[0]->temperatures, (std::vector<double>{25, 35, 45, 55}));
    EXPECT_EQ(bases[0]->grid.size(), 512u);
    int first = 0, count = 0;
    model->getFitWindow(first, count, 0);
    EXPECT_GE(first, 50);
    EXPECT_LE(first + count, 460);  // the ramp ends after point 459
    // The basis's centre is the maximum of its feature, where the position
    // estimate will find it.
    const std::vector<double>& grid = bases[0]->grid;
    const std::vector<double>& curve = bases[0]->curves[2];  // 45 C
    std::size_t peak = 0;
    for (std::size_t i = 1; i < curve.size(); ++i)
        if (curve[i] > curve[peak]) peak = i;
    EXPECT_NEAR(grid[peak], bases[0]->center, 0.5 * (grid[1] - grid[0]));
    EXPECT_EQ(model->getParams(false).size(), 7u);
}

TEST(SimulatedInstrumentBases, FitRecoversTheGeneratorsAmount) {
    // The spectrum: config/sim's line model (the generator's lines, 2 ppm
    // at its file's 100 Torr), its areas scaled by 1.3 and moved by d, on a
    // baseline of its own; the basis model must find amplitude 1.3 and shift
    // -d, and the concentration step's formula must give 2.6 ppm.
    ScratchDir dir;
    dir.write("def.ini",
              "CELSIUS 45\nTORR 100\nTAU 10\nFIT_WINDOW_0 55 405\nCONC 12CH4 2.0\n"
              "BASELINE 0 2000 50 0 0 T T F F T T F F\nZERO_PEAK 0\nSHIFT -0.1637\n"
              "PEAK 0 12CH4 CH4_R3A2 1.650961128 0.0 1.455e-21 1.0 0.0610 1.0 0.0780 0.0800 0.77 CH4 2.0 0.0 62.8781 0.3 Y - -\n"
              "PEAK 1 12CH4 CH4_R3F2 1.650958839 0.0 8.730e-22 1.0 0.0605 1.0 0.0775 0.0800 0.77 CH4 2.0 0.0 62.8781 0.0 N - -\n"
              "PEAK 2 12CH4 CH4_R3F1 1.650955078 0.0 8.730e-22 1.0 0.0600 1.0 0.0770 0.0800 0.77 CH4 2.0 0.0 62.8781 0.0 N - -\n");
    dir.write("cal.ini", "PEAK 0 1 0 1 0 2 0 ()\nPEAK 1 1 0 1 0 2 0 ()\nPEAK 2 1 0 1 0 2 0 ()\n");
    SpectraT<peak> lines(true, dir.path(), "def.ini", "cal.ini");

    struct Case {
        double celsius;  // a column temperature, or between two
        double move;     // GHz
        double amplitudeTolerance, shiftTolerance;
    };
    const Case cases[] = {{45.0, 0.0, 1e-7, 1e-8}, {45.0, 0.02, 5e-4, 1e-4}, {40.0, 0.0, 1e-3, 1e-4}};
    for (const Case& c : cases) {
        auto model = exampleModel();  // fresh: the first conditions after loading
        ASSERT_NE(model, nullptr);
        std::vector<basis*> bases;
        model->getAllPeaks(bases);
        ASSERT_EQ(bases.size(), 1u);
        const double concFactor = bases[0]->concFactor;
        lines.resetEverything(c.celsius);  // the areas of 2 ppm at this temperature
        lines.setPTTT(100.0, c.celsius, 0.0, 10.0, 10.0);
        std::vector<double> t = lines.getParams(false);
        for (int j = 0; j < 3; ++j) {
            t[4 + 4 * j] += c.move;
            t[5 + 4 * j] *= 1.3;
        }
        t[0] = 2100.0;
        t[1] = -30.0;
        lines.setParams(toNR(t));
        int first = 0, n = 0;
        model->getFitWindow(first, n, 0);
        NRVec<double> x(n), y(n);
        for (int k = 0; k < n; ++k) {
            x[k] = -5.1 + 0.02 * (first + k);
            y[k] = lines.f(x[k], first + k);
        }
        const FitResult r = fit(*model, x, y, first, 100.0, c.celsius, 10.0);
        // One number density at every column: 1.3 of it is 2.6 ppm at 45 C
        // and 2.6 x 318.15 / 313.15 of the 45 C density at 40 C.
        const double amplitude = 1.3 * (318.15 / (c.celsius + 273.15));
        EXPECT_NEAR(r.amplitude, amplitude, c.amplitudeTolerance * amplitude) << c.celsius << " " << c.move;
        EXPECT_NEAR(r.shift, -c.move, c.shiftTolerance) << c.celsius << " " << c.move;
        EXPECT_NEAR(r.c0, 2100.0, 2100.0 * c.amplitudeTolerance) << c.celsius << " " << c.move;
        EXPECT_NEAR(r.c1, -30.0, 30.0 * 10 * c.amplitudeTolerance + 1e-6) << c.celsius << " " << c.move;
        const double ppm = r.amplitude * concFactor * bases[0]->scale * 0.09404388714733543 *
                           (c.celsius + 273.15) / 100.0;
        EXPECT_NEAR(ppm, 2.6, 2.6 * c.amplitudeTolerance) << c.celsius << " " << c.move;
        std::printf("config/sim-basis at %.1f C, moved %.3f GHz: amplitude %.8f (%.8f), shift %.6f, %.6f ppm\n",
                    c.celsius, c.move, r.amplitude, amplitude, r.shift, ppm);
    }
}
