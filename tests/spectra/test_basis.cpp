// The basis element: its basis-function file, the temperature interpolation
// of its curves, its value on and off the grid, the cavity smoothing, ties,
// names and calibration time.
#include <gtest/gtest.h>

#include <cmath>

#include "spectra/basis.h"
#include "tests/core/testutil.h"

namespace {

basis makeBasis(const std::string& path, double amplitude = 1.0, double shift = 0.0, double stretch = 1.0,
                double stepAtRef = 0.5, double stepAtZero = 1.5) {
    return basis(path, amplitude, shift, stretch, 0.25, 0.3, 2.0, 1.0, stepAtRef, stepAtZero, 1.0, true, "C12",
                 "X", {true, false, true});
}

// A table of `points` rows from x0 in steps dx with one column per
// temperature: value = column value + row * slope.
std::string table(const std::vector<double>& temps, const std::vector<double>& columnValues, int points,
                  double x0 = 0.0, double dx = 0.1, double slope = 0.0) {
    std::ostringstream out;
    out.precision(17);
    out << "title\n";
    for (std::size_t k = 0; k < temps.size(); ++k) out << (k ? "," : "") << temps[k];
    out << "\n";
    for (std::size_t k = 0; k < temps.size(); ++k) out << (k ? "," : "") << 0;
    out << "\n";
    for (int r = 0; r < points; ++r) {
        out << x0 + r * dx;
        for (double v : columnValues) out << "," << v + r * slope;
        out << "\n";
    }
    return out.str();
}

}  // namespace

TEST(BasisFunctionFile, CommentsOffsetsAndDescendingRows) {
    ScratchDir dir;
    // Comments and empty lines anywhere, a "//" after the first character is
    // content, rows from high to low x, an offset of 1.5 on the second
    // column, exponent notation, blanks and a carriage return in fields, an
    // empty field as 0, extra fields ignored.
    const std::string path = dir.write("b.csv",
                                       "// header comment\n"
                                       "\n"
                                       "methane at 30 Torr // reference\n"
                                       "// columns\n"
                                       "20,40\n"
                                       "0,1.5,99\n"
                                       "0.2, 3e-3 ,4\r\n"
                                       "\n"
                                       "0.1,2e-3,\n"
                                       "// between rows\n"
                                       "0.0,1e-3,2,77,88\n");
    basis b = makeBasis(path);
    ASSERT_TRUE(b.loadBasisFunc());
    EXPECT_EQ(b.title, "methane at 30 Torr // reference");
    EXPECT_EQ(b.temperatures, (std::vector<double>{20.0, 40.0}));
    EXPECT_EQ(b.grid, (std::vector<double>{0.0, 0.1, 0.2}));
    ASSERT_EQ(b.curves.size(), 2u);
    EXPECT_EQ(b.curves[0], (std::vector<double>{1e-3, 2e-3, 3e-3}));
    EXPECT_EQ(b.curves[1], (std::vector<double>{3.5, 1.5, 5.5}));
    EXPECT_TRUE(b.titleRead && b.temperaturesRead && b.offsetsRead);
}

TEST(BasisFunctionFile, BadRowsAndFilesAreRefused) {
    ScratchDir dir;
    struct Case {
        const char* name;
        std::string text;
        bool usable;
        std::size_t rows;
        const char* message;
    };
    const std::vector<Case> cases = {
        {"short row", "t\n1,2\n0,0\n0,1,2\n0.1,5\n0.2,3,4\n", true, 2, "fields, 3 are needed"},
        {"text in a row", "t\n1\n0\n0,1\n0.1,abc\n0.2,3\n", true, 2, "field 2 is not a number"},
        {"short offsets", "t\n1,2\n0\n0,1,2\n0.1,3,4\n", true, 2, "missing offsets are 0"},
        // An offset moves every value of its column: 0 in its place would
        // change the basis.
        {"text in the offsets", "t\n1,2\n0,abc\n0,1,2\n0.1,3,4\n", false, 0,
         "line 3 \"0,abc\" refused: offset 2 is not a number; the table is not used"},
        {"text in the temperatures", "t\n1,warm\n0,0\n0,1,2\n0.1,3,4\n", false, 0, "temperature 2 is not a number"},
        {"no rows", "t\n1\n0\n", false, 0, "no table"},
        {"one row", "t\n1\n0\n0,1\n", false, 1, "no table"},
        {"a number that is not finite", "t\n1\n0\n0,1\n0.1,1e999\n0.2,1\n", true, 2, "field 2 is not a number"},
        // Absorptions and intensities are never negative (an offset may
        // bring a value back above 0); each such value becomes 0, the first
        // named with its row and the rest counted. A column left without a
        // value above 0 (a negated file) is a basis of zeros, which no fit
        // can measure with: the table is not used.
        {"negative values", "t\n1,2\n0,1\n0,-1,-2\n0.1,-3,4\n0.2,5,-6\n", true, 3,
         "line 4 \"0,-1,-2\" refused: value -1 of column 1 is below 0; 0 used"},
        {"more negative values", "t\n1\n0\n0,-1\n0.1,-3\n0.2,-5\n", false, 3, "2 more values below 0; 0 used for each"},
        {"a column of negative values", "t\n1,2\n0,0\n0,1,-2\n0.1,3,-4\n", false, 2,
         "b.csv: column 2 holds no value above 0: a basis of zeros cannot be fitted; the table is not used"},
        // A measured absorption or intensity never passes the converter's
        // 4095 counts: a larger value (an offset included) is damage, and
        // its row is refused as one that is not finite.
        {"a huge value", "t\n1,2\n0,0\n0,1,4095\n0.1,2,9999999999999999999\n0.2,3,4\n", true, 2,
         "line 5 \"0.1,2,9999999999999999999\" refused: value 1e+19 of column 2 is above 4095, more than a measured "
         "spectrum holds"},
        {"a huge offset", "t\n1\n4095\n0,0\n0.1,0.5\n0.2,0\n", true, 2, "value 4095.5 of column 1 is above 4095"},
        // The grid is expected to run one way, but the model places every
        // row by the first x and the first step: a row that turns back or
        // repeats its x is named and the table used as written. Only a first
        // step of 0 leaves the grid without a step, and the table unused.
        {"an x that turns back", "t\n1\n0\n0.3,1\n0.2,1\n1e19,1\n0.0,1\n", true, 4,
         "line 6 \"1e19,1\": x 1e+19 does not go on from the row before (0.2) the way the grid runs; the rows are "
         "used as written"},
        {"an x repeated", "t\n1\n0\n0,1\n0.1,2\n0.1,3\n0.3,4\n0.3,5\n", true, 5,
         "line 6 \"0.1,3\": x 0.1 does not go on from the row before (0.1)"},
        {"an x repeated in the first step", "t\n1\n0\n0,1\n0,2\n0.1,1\n", false, 3,
         "line 5 \"0,2\" refused: x 0 and the x of the row beside it (0) give the grid no step; the table is not used"},
        // A descending file is placed from its last rows.
        {"an x repeated in the last step of a descending grid", "t\n1\n0\n0.3,1\n0.2,2\n0.1,1\n0.1,2\n", false, 4,
         "line 6 \"0.1,1\" refused: x 0.1 and the x of the row beside it (0.1) give the grid no step"},
        {"a temperature below absolute zero", "t\n25,-300\n0,0\n0,1,2\n0.1,3,4\n", false, 0,
         "line 2 \"25,-300\" refused: temperature 2 is -300 C, below absolute zero"},
    };
    for (const Case& c : cases) {
        basis b = makeBasis(dir.write("b.csv", c.text));
        testing::internal::CaptureStderr();
        EXPECT_EQ(b.loadBasisFunc(), c.usable) << c.name;
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_NE(err.find(c.message), std::string::npos) << c.name << ": " << err;
        EXPECT_EQ(b.grid.size(), c.rows) << c.name;
        for (const auto& curve : b.curves) EXPECT_EQ(curve.size(), b.grid.size()) << c.name;
        if (c.usable) {  // every row kept has a value per column
            b.setPTTT(30, 1.5, 0, 10, 10);
            EXPECT_TRUE(std::isfinite(b.f(0.05))) << c.name;
        }
    }
    basis missing = makeBasis(dir.file("none.csv"));
    testing::internal::CaptureStderr();
    EXPECT_FALSE(missing.loadBasisFunc());
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Can't open " + dir.file("none.csv") + "\n");
    // Only regular files are read.
    for (const std::string& other : {dir.path(), std::string("/dev/zero")}) {
        basis device = makeBasis(other);
        testing::internal::CaptureStderr();
        EXPECT_FALSE(device.loadBasisFunc());
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "Can't open " + other + "\n");
    }
    // Without data the element evaluates to no absorption and smooths nothing.
    missing.setPTTT(30, 20, 0, 10, 10);
    EXPECT_EQ(missing.f(0.1), 0.0);
    missing.skewBasis(&missing);
    EXPECT_EQ(missing.f(0.1), 0.0);
}

TEST(BasisTemperature, InterpolationAcrossAndOutsideTheColumns) {
    ScratchDir dir;
    // Columns at 10, 20 and 40 degrees with values 1, 3 and 7 (plus a row
    // slope, so each point is interpolated by itself).
    basis b = makeBasis(dir.write("b.csv", table({10, 20, 40}, {1, 3, 7}, 5, 0.0, 0.1, 0.5)));
    ASSERT_TRUE(b.loadBasisFunc());
    struct Case {
        double celsius, value;
    };
    const Case cases[] = {{-5, 1}, {10, 1}, {15, 2}, {20, 3}, {25, 4}, {39.9, 6.98}, {40, 7}, {60, 7}};
    for (const Case& c : cases) {
        b.setPTTT(30, c.celsius, 0, 10, 10);
        ASSERT_EQ(b.correctedCurve.size(), 5u);
        for (int r = 0; r < 5; ++r) EXPECT_NEAR(b.correctedCurve[r], c.value + 0.5 * r, 1e-12) << c.celsius;
    }
    // One column serves every temperature.
    basis one = makeBasis(dir.write("one.csv", table({25}, {4}, 3)));
    ASSERT_TRUE(one.loadBasisFunc());
    for (double t : {-40.0, 25.0, 80.0}) {
        one.setPTTT(30, t, 0, 10, 10);
        EXPECT_EQ(one.correctedCurve, (std::vector<double>{4, 4, 4}));
    }
    // Two columns of one temperature: no division by their zero distance.
    basis same = makeBasis(dir.write("same.csv", table({10, 10, 30}, {1, 2, 5}, 3)));
    ASSERT_TRUE(same.loadBasisFunc());
    same.setPTTT(30, 20, 0, 10, 10);
    for (double v : same.correctedCurve) EXPECT_NEAR(v, 3.5, 1e-12);
}

TEST(BasisValue, InterpolationInsideAndOutsideTheGrid) {
    ScratchDir dir;
    // Grid 1.0, 1.5, ..., 3.0 with values 10, 20, ..., 50.
    basis b = makeBasis(dir.write("b.csv", table({20}, {10}, 5, 1.0, 0.5, 10.0)), 2.0, 0.0, 1.0);
    ASSERT_TRUE(b.loadBasisFunc());
    b.setPTTT(30, 20, 0, 10, 10);
    struct Case {
        double x, value;
    };
    // Left of the grid the first value, past the last interval's start the
    // last value; in between linear (amplitude 2).
    const Case cases[] = {{0.0, 20}, {1.0, 20}, {1.25, 30}, {1.9, 56}, {2.4999, 79.996}, {2.5, 80},
                          {2.75, 100}, {3.0, 100}, {9.0, 100}};
    for (const Case& c : cases) EXPECT_NEAR(b.f(c.x), c.value, 1e-9) << c.x;
    // u = stretch x + shift: stretch 2, shift -1 maps x = 1.125 to 1.25.
    b.setParams({2.0, -1.0, 2.0});
    EXPECT_NEAR(b.f(1.125), 30.0, 1e-9);
    EXPECT_EQ(b.amplitude, 2.0);
    EXPECT_EQ(b.shift, -1.0);
    EXPECT_EQ(b.stretch, 2.0);
    // A positive shift moves the feature to lower x: the centre follows.
    b.setParams({2.0, 0.0, 1.0});
    b.setParam(0.5, BASIS_SHIFT);
    EXPECT_NEAR(b.f(1.25 - 0.5), 30.0, 1e-9);
    EXPECT_DOUBLE_EQ(b.getCenter(), 0.25 - 0.5);
    EXPECT_EQ(b.getOrigCenter(), 0.25);
}

TEST(BasisValue, GridIntervalIsTheQuotientsOnAndNearEveryGridPoint) {
    // A step that is not a binary fraction (0.06): on, one and two units of
    // the last place beside, and between the grid points, off the grid on
    // both sides, the value is the linear interpolation on the interval the
    // quotient (u - first point) / step names, bit for bit; also after the
    // grid was changed without reloading.
    ScratchDir dir;
    std::ostringstream file;
    file.precision(17);
    file << "t\n20\n0\n";
    for (int r = 0; r < 40; ++r) file << 0.06 * r << "," << std::sin(0.7 * r) + 0.01 * r * r << "\n";
    basis b = makeBasis(dir.write("b.csv", file.str()), 1.7, 0.0, 1.0);
    ASSERT_TRUE(b.loadBasisFunc());
    b.setPTTT(30, 20, 0, 10, 10);
    const auto expected = [&b](double u) {
        const std::vector<double>& g = b.grid;
        const std::vector<double>& C = b.correctedCurve;
        const double idx = (u - g[0]) / (g[1] - g[0]);
        if (!(idx >= 0.0)) return C[0] * 1.7;
        if (!(idx <= static_cast<double>(g.size() - 2))) return C.back() * 1.7;
        const std::size_t k = static_cast<std::size_t>(idx);
        return 1.7 * (C[k] + (C[k + 1] - C[k]) * (u - g[k]) / (g[k + 1] - g[k]));
    };
    for (int pass = 0; pass < 2; ++pass) {
        std::vector<double> us{-9.0, 9.0, -1e-300};
        for (double node : b.grid) {
            double below = node, above = node;
            us.push_back(node);
            for (int ulp = 0; ulp < 2; ++ulp) {
                below = std::nextafter(below, -10.0);
                above = std::nextafter(above, 10.0);
                us.push_back(below);
                us.push_back(above);
            }
            us.push_back(node + 0.0123);
            us.push_back(node + 0.0599999);
        }
        for (double u : us) EXPECT_EQ(b.f(u), expected(u)) << "pass " << pass << " u " << u;
        // The grid moved by a tenth of a step after loading.
        for (double& g : b.grid) g += 0.006;
        b.grid[0] -= 1e-9;
    }
}

TEST(BasisSmoothing, KernelAgainstItsClosedFormForConstantInput) {
    ScratchDir dir;
    const int points = 40;
    basis base = makeBasis(dir.write("base.csv", table({20}, {2000}, points)), 1.0, 0, 1, 0.5, 1.5);
    basis element = makeBasis(dir.write("el.csv", table({20}, {0.05}, points)), 1.0, 0, 1, 0.5, 1.5);
    ASSERT_TRUE(base.loadBasisFunc());
    ASSERT_TRUE(element.loadBasisFunc());

    // First conditions after loading: a single weight; the smoothing gives
    // the element's absorption back.
    for (basis* b : {&base, &element}) b->setPTTT(30, 20, 0, 10, 10);
    EXPECT_EQ(base.kernelLength, 0);
    base.skewBaseline();
    element.skewBasis(&base);
    EXPECT_TRUE(element.skewed);
    for (int i = 0; i < points; ++i) EXPECT_NEAR(element.smoothedCurve[i], 0.05, 1e-12);

    // Ring-down time 4 of the reference 10: step 1.5 - 0.4 (1.5 - 0.5) =
    // 1.1; 15 x 10 / 1.1 = 136 weights would reach past half the grid (20).
    struct Case {
        double tau;
        double step;
        int length;
    };
    const Case cases[] = {{4.0, 1.1, 20}, {10.0, 0.5, 20}, {25.0, 0.5, 20}, {0.0, 1.5, 20}};
    for (const Case& c : cases) {
        for (basis* b : {&base, &element}) b->setPTTT(30, 20, 0, c.tau, 10);
        EXPECT_NEAR(base.effectiveStep, c.step, 1e-12) << c.tau;
        EXPECT_EQ(base.kernelLength, c.length) << c.tau;
        base.skewBaseline();
        element.skewBasis(&base);
        // Constant input c: c x (1 - e^-(N+1)r) / (1 - e^-r) x (1 - e^-r).
        const double r = c.step / 10.0;
        const double closed = 2000.0 * (1.0 - std::exp(-(c.length + 1) * r));
        const int L = points - c.length;
        for (int i = 0; i < points; ++i) {
            if (i < L) {
                EXPECT_NEAR(base.smoothedCurve[i], closed, 1e-9) << c.tau << " point " << i;
                EXPECT_NEAR(element.smoothedCurve[i], 0.05, 1e-12) << c.tau << " point " << i;
            } else {
                EXPECT_EQ(base.smoothedCurve[i], 0.0);
                EXPECT_EQ(element.smoothedCurve[i], 0.05);
            }
        }
    }

    // A short kernel over a varying absorption: the smoothed absorption is
    // the one that turns the smoothed baseline into the smoothed transmitted
    // intensity, summed here directly.
    basis shaped = makeBasis(dir.write("shaped.csv", table({20}, {0.0}, points, 0.0, 0.1, 0.01)), 1.0, 0, 1, 10.0,
                             10.0);
    ASSERT_TRUE(shaped.loadBasisFunc());
    shaped.setPTTT(30, 20, 0, 10, 10);
    shaped.setPTTT(30, 20, 0, 10, 10);
    base.setPTTT(30, 20, 0, 10, 10);
    base.skewBaseline();
    ASSERT_EQ(shaped.kernelLength, 15);
    shaped.skewBasis(&base);
    const int N = shaped.kernelLength;
    const double r = 1.0;
    for (int i = 0; i + N < points; ++i) {
        double t = 0.0;
        for (int j = 0; j <= N; ++j) t += std::exp(-j * r) * 2000.0 / (1.0 + 0.01 * (i + j));
        t *= 1.0 - std::exp(-r);
        EXPECT_NEAR(shaped.smoothedCurve[i], base.smoothedCurve[i] / t - 1.0, 1e-12) << i;
    }
    EXPECT_NEAR(shaped.f(0.1 * 3), shaped.smoothedCurve[3], 1e-12);
}

TEST(BasisSmoothing, NoKernelFromAReferenceTimeOfZero) {
    ScratchDir dir;
    basis b = makeBasis(dir.write("b.csv", table({20}, {0.1}, 10)));
    ASSERT_TRUE(b.loadBasisFunc());
    testing::internal::CaptureStderr();
    for (double ref : {0.0, -3.0, std::nan("")}) {
        b.setPTTT(30, 20, 0, 10, ref);
        b.setPTTT(30, 20, 0, 10, ref);
        EXPECT_EQ(b.kernelLength, 0);
        EXPECT_TRUE(std::isfinite(b.effectiveStep));
        b.skewBasis(&b);
        for (double v : b.smoothedCurve) EXPECT_TRUE(std::isfinite(v));
    }
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("no smoothing kernel"), std::string::npos);
    EXPECT_EQ(err.find("no smoothing kernel"), err.rfind("no smoothing kernel"));  // said once
    // Time steps of 0 or below: no division by them.
    for (double step : {0.0, -2.0}) {
        basis flat = makeBasis(dir.file("b.csv"), 1.0, 0.0, 1.0, step, step);
        ASSERT_TRUE(flat.loadBasisFunc());
        testing::internal::CaptureStderr();
        flat.setPTTT(30, 20, 0, 10, 10);
        flat.setPTTT(30, 20, 0, 10, 10);
        EXPECT_NE(testing::internal::GetCapturedStderr().find("no smoothing kernel"), std::string::npos);
        EXPECT_EQ(flat.kernelLength, 0);
        flat.skewBasis(&flat);
        for (double v : flat.smoothedCurve) EXPECT_NEAR(v, 0.1, 1e-12);
    }
}

TEST(BasisParameters, TiesKeepOffsetAndRatioThroughSetParams) {
    basis master("m", 1.0, 0.1, 1.0, 0, 0, 0, 0, 1, 1, 1, true, "A", "A", {true, true, true});
    basis shiftSlave("s", 2.0, 0.3, 2.0, 0, 0, 0, 0, 1, 1, 1, true, "B", "B", {true, true, true});
    basis stretchSlave("t", 3.0, -0.5, 1.5, 0, 0, 0, 0, 1, 1, 1, true, "C", "C", {true, true, true});
    master.addShiftSlaveBasis(&shiftSlave);
    master.addStretchSlaveBasis(&shiftSlave);
    master.addStretchSlaveBasis(&stretchSlave);
    EXPECT_TRUE(shiftSlave.isShiftSlave && shiftSlave.isStretchSlave);
    EXPECT_TRUE(stretchSlave.isStretchSlave && !stretchSlave.isShiftSlave);

    master.setParams({1.2, 0.45, 1.1});
    EXPECT_NEAR(shiftSlave.params[BASIS_SHIFT], 0.45 + 0.2, 1e-15);
    EXPECT_NEAR(shiftSlave.params[BASIS_STRETCH], 1.1 * 2.0, 1e-15);
    EXPECT_NEAR(stretchSlave.params[BASIS_STRETCH], 1.1 * 1.5, 1e-15);
    EXPECT_EQ(stretchSlave.params[BASIS_SHIFT], -0.5);  // not tied
    // The fit cannot move a tied parameter of a slave.
    shiftSlave.setParams({5.0, 9.0, 9.0});
    EXPECT_EQ(shiftSlave.params[BASIS_AMPLITUDE], 5.0);
    EXPECT_NEAR(shiftSlave.params[BASIS_SHIFT], 0.65, 1e-15);
    EXPECT_NEAR(shiftSlave.params[BASIS_STRETCH], 2.2, 1e-15);
    stretchSlave.setParams({5.0, 9.0, 9.0});
    EXPECT_EQ(stretchSlave.params[BASIS_SHIFT], 9.0);
    // Resets bring the master and its slaves back.
    master.resetParams();
    EXPECT_EQ(master.params, master.origParams);
    EXPECT_NEAR(shiftSlave.params[BASIS_SHIFT], 0.3, 1e-15);
    EXPECT_NEAR(stretchSlave.params[BASIS_STRETCH], 1.5, 1e-15);
    // A master of reference stretch 0 hands its stretch on unchanged.
    basis flat("f", 1, 0, 0.0, 0, 0, 0, 0, 1, 1, 1, true, "F", "F", {});
    basis follower("g", 1, 0, 3.0, 0, 0, 0, 0, 1, 1, 1, true, "G", "G", {});
    flat.addStretchSlaveBasis(&follower);
    flat.setParams({1, 0, 0.7});
    EXPECT_EQ(follower.params[BASIS_STRETCH], 0.7);
    EXPECT_EQ(follower.getFitFlags(0), (std::vector<bool>{false, false, false}));
}

TEST(BasisParameters, NamesFlagsAndCalibrationTime) {
    basis b("p", 1, 0, 1, 0, 0, 0, 0, 1, 1, 1, false, "C13", "X", {true, false, true});
    for (const char* prefix : {"", "_3"})
        EXPECT_EQ(b.getParamNames(prefix), (std::vector<std::string>{"X_AMPT", "X_SHFF", "X_STRT"}));
    b.fitFlags = {false, true, false};
    EXPECT_EQ(b.getParamNames("_0"), (std::vector<std::string>{"X_AMPF", "X_SHFT", "X_STRF"}));
    b.setFitFlagsForLowSNR(0.1, 1, 2);
    EXPECT_EQ(b.getFitFlags(1), (std::vector<bool>{false, true, false}));
    b.resetFitFlags();
    EXPECT_EQ(b.getFitFlags(0), (std::vector<bool>{true, false, true}));
    EXPECT_EQ(b.getParam(7), 0.0);  // no such parameter: nothing read
    b.setParam(5.0, -1);
    EXPECT_EQ(b.params, (std::vector<double>{1, 0, 1}));

    for (int form : {0, 1, 2}) EXPECT_EQ(b.getLocalCalTimeStr(form), "");
    b.setCalTime(2156123648L);  // past 2038 (TZ=UTC, C locale)
    EXPECT_EQ(b.getCalTime(), 2156123648L);
    EXPECT_EQ(b.getLocalCalTimeStr(0), "Thu Apr 29 03:14:08 2038");
    EXPECT_EQ(b.getLocalCalTimeStr(1), "04/29/38");
    EXPECT_EQ(b.getLocalCalTimeStr(2), "");
    b.setScale(1.25);
    EXPECT_EQ(b.scale, 1.25);
}
