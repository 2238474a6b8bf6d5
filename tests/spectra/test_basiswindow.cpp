// A basis judged over the frequencies of its model's fit window: a basis
// without absorption there, or a smoothing basis without light there, is
// named with its file and column and ends the start-up; a basis that absorbs
// there passes, however small or however scattered its wings.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <functional>
#include <random>
#include <sstream>

#include "spectra/basiswindow.h"
#include "spectra/spectrat.h"
#include "tests/core/testutil.h"

namespace {

// The grid of every basis of the fixture: x = -3 to 3 GHz in steps of 0.05,
// row j at the frequency of spectrum point j by the axis below.
constexpr int kRows = 121;
const std::vector<double> kAxis = {-3.0, 0.05, 0.0, 0.0, 0.0};
double rowX(int j) { return -3.0 + 0.05 * j; }
// The spectrum's points, beyond the grid (to x 4.95).
constexpr int kPoints = 160;

// The fit window: points 20 to 100, -2 to 2 GHz.
const char* kWindow = "FIT_WINDOW_0 20 81\n";

// An absorption feature at 0 GHz, 0.05 deep, with wings of 2e-4 about it.
double feature(double x) { return 2e-4 + 0.05 * std::exp(-x * x / 0.25); }
bool inWindow(double x) { return x > -2.0 - 1e-9 && x < 2.0 + 1e-9; }

using Column = std::function<double(double x)>;

// A basis-function file of two temperature columns.
std::string basisFile(const Column& first, const Column& second) {
    std::ostringstream out;
    out.precision(12);
    out << "fixture basis\n25,45\n0,0\n";
    for (int j = 0; j < kRows; ++j) out << rowX(j) << "," << first(rowX(j)) << "," << second(rowX(j)) << "\n";
    return out.str();
}

struct Model {
    ScratchDir dir;
    std::unique_ptr<SpectraT<basis>> model;
    // The fitted basis a.csv with reference shift `shift`; the smoothing
    // basis s.csv a flat transmitted intensity unless given.
    Model(const std::string& a, double shift = 0.0, const std::string& window = kWindow,
          const std::string& smoothing = basisFile([](double) { return 0.9; }, [](double) { return 0.9; })) {
        dir.write("a.csv", a);
        dir.write("s.csv", smoothing);
        dir.write("def.ini", "CELSIUS 45\nTORR 100\nTAU 10\nBASELINE 0 2000 0 0 0 T F F F\n" + window +
                                 "BASIS 0 12CH4 CH4 1 " + std::to_string(shift) +
                                 " 1 0 0.3 AmSh 0 12.8 12.8 1 Y a.csv\n"
                                 "BASIS 1 CAVITY CAV 1 0 1 0 0 - 0 12.8 12.8 1 N s.csv\n");
        dir.write("cal.ini", "12CH4\t1\t2\t0\n");
        testing::internal::CaptureStderr();
        model = std::make_unique<SpectraT<basis>>(false, dir.path(), "def.ini", "cal.ini");
        testing::internal::GetCapturedStderr();
    }
    std::vector<std::string> faults() { return basisColumnsWithoutAbsorption(*model, kAxis, kPoints, 0, "hw.ini"); }
};

// Noise of 1e-3 (uniform, about 0), the same at every call of one column.
Column withNoise(Column values, unsigned seed) {
    auto random = std::make_shared<std::mt19937>(seed);
    return [values, random](double x) {
        std::uniform_real_distribution<double> noise(-1e-3, 1e-3);
        return values(x) + noise(*random);
    };
}

}  // namespace

TEST(BasisOverFitWindow, ABasisWithoutAbsorptionThereIsNamedWithItsColumn) {
    const Column good = feature;
    struct Case {
        const char* name;
        Column first, second;
        double shift;
        std::vector<int> refused;  // columns named, from 1
    };
    const std::vector<Case> cases = {
        {"undamaged", good, good, 0.0, {}},
        {"scattered wings about 0 on a real feature",
         withNoise([](double x) { return 0.05 * std::exp(-x * x / 0.25); }, 1), good, 0.0, {}},
        {"small but positive over the window", [](double) { return 1e-9; }, good, 0.0, {}},
        {"zero over the window, wings kept", [](double x) { return inWindow(x) ? 0.0 : feature(x); }, good, 0.0, {1}},
        {"negated with noise of 1e-3", good, withNoise([](double x) { return -feature(x); }, 2), 0.0, {2}},
        {"both columns zero over the window", [](double x) { return inWindow(x) ? 0.0 : 1.0; },
         [](double x) { return inWindow(x) ? 0.0 : 1.0; }, 0.0, {1, 2}},
        // The feature lies at x 2.5 to 2.9 of the file, outside the window's
        // -2 to 2 GHz: a shift of 2.5 brings it in (the curve is read at
        // x + shift), no shift leaves the window without it.
        {"a feature the reference shift brings in", [](double x) { return x > 2.45 && x < 2.95 ? 0.05 : 0.0; }, good,
         2.5, {}},
        {"the same feature without the shift", [](double x) { return x > 2.45 && x < 2.95 ? 0.05 : 0.0; }, good, 0.0,
         {1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Model m(basisFile(c.first, c.second), c.shift);
        const std::vector<std::string> faults = m.faults();
        ASSERT_EQ(faults.size(), c.refused.size());
        for (std::size_t k = 0; k < faults.size(); ++k) {
            const std::string column =
                "column " + std::to_string(c.refused[k]) + (c.refused[k] == 1 ? " (25 C)" : " (45 C)");
            EXPECT_EQ(faults[k].rfind(m.dir.file("a.csv") + ": " + column + " of the basis 12CH4 of " +
                                          m.dir.file("def.ini") +
                                          " holds no absorption over the fit window of laser 0 (points 20 to 100, -2 "
                                          "to 2 GHz by the frequency-axis coefficients of hw.ini): its 81 values at x "
                                          "-2 to 2 sum to ",
                                      0),
                      0u)
                << faults[k];
            EXPECT_NE(faults[k].find("SHUTTING DOWN"), std::string::npos);
        }
    }
}

TEST(BasisOverFitWindow, TheValuesAsTheFileHoldsThemAreJudged) {
    // Negated, with noise of 1e-3: the reader turns the values below 0 into
    // zeros and keeps the noise above 0, a curve that would pass; the file's
    // own values sum far below 0.
    Model m(basisFile(withNoise([](double x) { return -feature(x); }, 3), feature));
    const basis& a = *m.model->elements.at(0);
    double kept = 0.0;
    for (std::size_t j = 20; j <= 100; ++j) kept += a.curves[0][j];
    EXPECT_GT(kept, 0.0);
    const std::vector<std::string> faults = m.faults();
    ASSERT_EQ(faults.size(), 1u);
    EXPECT_NE(faults[0].find(" below 0); a basis without absorption where it is fitted measures nothing. "
                             "SHUTTING DOWN"),
              std::string::npos)
        << faults[0];
}

TEST(BasisOverFitWindow, WindowsBesideTheGridAndASecondWindow) {
    struct Case {
        const char* name;
        std::string window;
        Column values;
        std::size_t refused;
    };
    // A basis of 1 left of x 2.5, 0 from there on.
    const Column step = [](double x) { return x < 2.5 ? 1.0 : 0.0; };
    const std::vector<Case> cases = {
        // Points 130 to 140 lie beyond the last row: the evaluation reads the
        // last row, 0 here, 1 for a basis of 1.
        {"beyond the grid, last row 0", "FIT_WINDOW_0 130 11\n", step, 1},
        {"beyond the grid, last row 1", "FIT_WINDOW_0 130 11\n", [](double) { return 1.0; }, 0},
        // A second window fitted beyond x 2.5 (points 112 to 120, 2.6 to
        // 3 GHz) holds no absorption.
        {"a second window without absorption", "TWO_FIT TRUE\nFIT_WINDOW_0 20 30\nFIT_WINDOW_1 112 9\n", step, 1},
        {"a second window with absorption", "TWO_FIT TRUE\nFIT_WINDOW_0 20 30\nFIT_WINDOW_1 60 10\n", step, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Model m(basisFile(c.values, feature), 0.0, c.window);
        const std::vector<std::string> faults = m.faults();
        EXPECT_EQ(faults.size(), c.refused);
        for (const std::string& f : faults)
            EXPECT_NE(f.find("column 1 (25 C) of the basis 12CH4"), std::string::npos) << f;
    }
}

TEST(BasisOverFitWindow, TheSmoothingBasisMustTransmitLightOverTheWindow) {
    const Column flat = [](double) { return 0.9; };
    struct Case {
        const char* name;
        Column intensity;
        std::string said;  // empty: passes
    };
    const std::vector<Case> cases = {
        {"no light in the wings only", [](double x) { return inWindow(x) ? 0.9 : 0.0; }, ""},
        {"no light over part of the window", [](double x) { return x > 0.475 && x < 1.025 ? 0.0 : 0.9; },
         "11 of its 81 values at x -2 to 2 are 0 or below, the first 0 at x 0.5"},
        {"negated over the window", [](double x) { return inWindow(x) ? -0.9 : 0.9; },
         "81 of its 81 values at x -2 to 2 are 0 or below, the first -0.9 at x -2"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Model m(basisFile(feature, feature), 0.0, kWindow, basisFile(c.intensity, flat));
        const std::vector<std::string> faults = m.faults();
        if (c.said.empty()) {
            EXPECT_TRUE(faults.empty()) << faults.front();
            continue;
        }
        ASSERT_EQ(faults.size(), 1u);
        EXPECT_EQ(faults[0].rfind(m.dir.file("s.csv") + ": column 1 (25 C) of the smoothing basis CAVITY of " +
                                      m.dir.file("def.ini") +
                                      ", a transmitted intensity, is not above 0 over the fit window of laser 0",
                                  0),
                  0u)
            << faults[0];
        EXPECT_NE(faults[0].find(c.said), std::string::npos) << faults[0];
    }
}

TEST(BasisOverFitWindow, AtStartUpTheFaultsEndIt) {
    Model bad(basisFile(feature, [](double x) { return inWindow(x) ? 0.0 : feature(x); }));
    const ShutDownOutcome ended =
        shutDownOf([&] { refuseBasesWithoutAbsorption(*bad.model, {kAxis}, kPoints, 0, "hw.ini"); });
    EXPECT_EQ(ended.status, 1);
    EXPECT_NE(ended.err.find(bad.dir.file("a.csv") + ": column 2 (45 C)"), std::string::npos) << ended.err;
    Model good(basisFile(feature, feature));
    const ShutDownOutcome goesOn =
        shutDownOf([&] { refuseBasesWithoutAbsorption(*good.model, {kAxis}, kPoints, 0, "hw.ini"); });
    EXPECT_FALSE(goesOn.status.has_value());
    EXPECT_EQ(goesOn.err, "");
}
