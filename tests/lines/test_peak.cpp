// The absorption line: construction, pressure and temperature scaling,
// concentration dependence, ties, fit flags, calibration data, and its value
// and derivatives.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "lines/peak.h"
#include "platform/system/clock.h"

namespace {

constexpr double kPi = 3.14159265358979323846;

struct LineSetup {
    double center = 1.0;
    double area = 2e-3;
    double prefactor = 0.004;  // Doppler width at 1 K, GHz
    moleculeName molecule = MOL_12CH4;
    lineshape shape = LINESHAPE_HUMDEV;
    double gammaAir = 0.0020, gammaSelf = 0.0026, gammaH2O = 0.0030;  // GHz/Torr
    double exponent = 0.75;
    double gPpm = 0.0, waterPpm = 0.0;
    std::vector<bool> flags0{true, true, false, true};
    std::vector<bool> flags1{false, true, true, false};
};

peak makeLine(const LineSetup& s = LineSetup{}) {
    return peak(s.center, s.area, s.prefactor, 1.0, 0.3, s.molecule, "CH4a", s.shape, 104.8, 1.4e-21, 0.98, true,
                s.gammaAir, s.gammaSelf, s.gammaH2O, s.exponent, "CH4", s.gPpm, s.waterPpm, s.flags0, s.flags1,
                {0.5, 1.5});
}

// Mixture coefficient written out from its definition.
double mixture(const LineSetup& s) {
    return (1e6 - s.gPpm - s.waterPpm) * 1e-6 * s.gammaAir + s.gPpm * 1e-6 * s.gammaSelf +
           s.waterPpm * 1e-6 * s.gammaH2O;
}

}  // namespace

TEST(Line, ConstructionHoldsReferenceValues) {
    LineSetup setup;
    setup.gPpm = 2.0;
    setup.waterPpm = 15000.0;
    peak line = makeLine(setup);
    const std::vector<double> expected{1.0, 2e-3, 0.004, mixture(setup)};
    for (int i = 0; i < 4; ++i) {
        EXPECT_DOUBLE_EQ(line.getParam(i), expected[i]) << i;
        EXPECT_DOUBLE_EQ(line.getOrigParam(i), expected[i]) << i;
    }
    EXPECT_EQ(line.getCalCoeff(), 1.0);
    EXPECT_EQ(line.getCalConc(), 2000.0);
    EXPECT_EQ(line.getCalTime(), 0);
    EXPECT_EQ(line.getFittedConc(), 2.0);
    EXPECT_EQ(line.getName(), MOL_12CH4);
    EXPECT_EQ(line.getDesc(), "CH4a");
    EXPECT_EQ(line.getgConcKey(), "CH4");
    EXPECT_EQ(line.getLSFudge(), 0.98);
    EXPECT_TRUE(line.wantConc());
    EXPECT_FALSE(line.derivsValid);
}

TEST(Line, ShortFlagVectorsLeaveTheRestUnfitted) {
    LineSetup setup;
    setup.flags0 = {true};
    setup.flags1 = {};
    peak line = makeLine(setup);
    EXPECT_EQ(line.getFitFlags(0), (std::vector<bool>{true, false, false, false}));
    EXPECT_EQ(line.getFitFlags(1), (std::vector<bool>(4, false)));
}

TEST(Line, BroadeningCoefficientOfTheMixture) {
    struct Case {
        moleculeName molecule;
        double gPpm, waterPpm, expected;
    };
    const double ga = 0.0020, gs = 0.0026, gw = 0.0030;
    const Case cases[] = {
        {MOL_12CH4, 0.0, 0.0, ga},
        {MOL_12CH4, 2e5, 1e5, 0.7 * ga + 0.2 * gs + 0.1 * gw},
        {MOL_12CH4, 6e5, 4e5, ga},  // no foreign gas left
        {MOL_H2O, 2e5, 1e5, 0.8 * ga + 0.2 * gs},  // water ignores gwConc
        {MOL_H2O, 1e6, 0.0, ga},
    };
    for (const Case& c : cases) {
        LineSetup setup;
        setup.molecule = c.molecule;
        peak line = makeLine(setup);
        line.setgConc(c.gPpm);
        line.setgwConc(c.waterPpm);
        line.updateConcDependence();
        EXPECT_NEAR(line.getOrigParam(3), c.expected, 1e-15) << c.molecule << " " << c.gPpm << " " << c.waterPpm;
    }
}

TEST(Line, ConcentrationClamps) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        double in, g, gw, fitted;
    };
    for (const Case& c : {Case{2e6, 0.0, 1e6, 1e6}, Case{-5.0, 0.0, 0.0, 0.0}, Case{nan, 0.0, 0.0, 0.0},
                          Case{1e6, 1e6, 1e6, 1e6}, Case{12.5, 12.5, 12.5, 12.5}}) {
        peak line = makeLine();
        line.setgConc(c.in);
        line.setgwConc(c.in);
        line.setFittedConc(c.in);
        EXPECT_EQ(line.getgConc(), c.g) << c.in;
        EXPECT_EQ(line.getgwConc(), c.gw) << c.in;
        EXPECT_EQ(line.getFittedConc(), c.fitted) << c.in;
    }
}

TEST(Line, PressureAndTemperatureScaling) {
    LineSetup setup;
    setup.waterPpm = 0.0;
    peak line = makeLine(setup);
    line.setParam(7e-3, 1);
    line.setPTTT(140.0, 45.0, 0.0, 0.0, 0.0);
    const double T = 318.15;
    EXPECT_DOUBLE_EQ(line.getParam(0), 1.0);
    EXPECT_DOUBLE_EQ(line.getParam(1), 2e-3);
    EXPECT_NEAR(line.getParam(2), 0.004 * std::sqrt(T), 1e-15);
    EXPECT_NEAR(line.getParam(3), 0.0020 * std::pow(296.0 / T, 0.75) * 140.0, 1e-15);

    // Feed-forward keeps the fitted area; a full reset takes the reference.
    line.setParams({1.01, 3e-3, 0.08, 0.3});
    line.resetParamsFeedForward();
    EXPECT_DOUBLE_EQ(line.getParam(1), 3e-3);
    EXPECT_DOUBLE_EQ(line.getParam(0), 1.0);
    line.resetParams();
    EXPECT_DOUBLE_EQ(line.getParam(1), 2e-3);
}

TEST(Line, WaterGivenWithPressureAppliesAfterUpdate) {
    peak line = makeLine();
    line.setPTTT(100.0, 23.0, 0.0, 0.0, 0.0);
    const double dry = line.getParam(3);
    line.setPTTT(100.0, 23.0, 2e4, 0.0, 0.0);  // water stored, coefficient not recomputed
    EXPECT_DOUBLE_EQ(line.getParam(3), dry);
    line.updateConcDependence();
    EXPECT_DOUBLE_EQ(line.getParam(3), dry);  // the width waits for the next reset
    line.resetParams();
    LineSetup wet;
    wet.waterPpm = 2e4;
    EXPECT_NEAR(line.getParam(3), mixture(wet) * std::pow(296.0 / 296.15, 0.75) * 100.0, 1e-15);
}

TEST(Line, BadPressureAndTemperatureGiveFiniteWidths) {
    struct Case {
        double torr, celsius;
    };
    for (const Case& c : {Case{-10.0, 25.0}, Case{0.0, 25.0}, Case{100.0, -273.15}, Case{100.0, -400.0},
                          Case{std::numeric_limits<double>::quiet_NaN(), 25.0}}) {
        peak line = makeLine();
        line.setPTTT(c.torr, c.celsius, 0.0, 0.0, 0.0);
        const double dw = line.getParam(2), pw = line.getParam(3);
        EXPECT_TRUE(std::isfinite(dw) && dw > 0.0) << c.torr << " " << c.celsius;
        EXPECT_TRUE(std::isfinite(pw) && pw >= 0.0) << c.torr << " " << c.celsius;
        EXPECT_TRUE(std::isfinite(line.f(1.0))) << c.torr << " " << c.celsius;
        // Without a pressure the air coefficient cannot come from the width:
        // the configured one is reported.
        const std::vector<double> p = line.getParams(true);
        EXPECT_TRUE(std::isfinite(p[3])) << c.torr << " " << c.celsius;
    }
    peak line = makeLine();
    line.setPTTT(0.0, 25.0, 0.0, 0.0, 0.0);
    EXPECT_DOUBLE_EQ(line.getParams(true)[3], 0.0020 * physicalConsts::cmGHz * 760);
}

TEST(Line, AirBroadeningReplacesPressureWidthUntilNextWrite) {
    LineSetup setup;
    setup.gPpm = 1.9;
    setup.waterPpm = 1e4;
    for (moleculeName m : {MOL_12CH4, MOL_H2O}) {
        setup.molecule = m;
        peak line = makeLine(setup);
        line.setPTTT(140.0, 45.0, setup.waterPpm, 0.0, 0.0);
        const double pw = line.getParam(3);
        // The width was built from the mixture; read back, it gives the air value.
        const std::vector<double> p = line.getParams(true);
        EXPECT_NEAR(p[3], 0.0020 * physicalConsts::cmGHz * 760, 1e-14) << m;
        EXPECT_DOUBLE_EQ(line.getParam(3), p[3]);
        EXPECT_DOUBLE_EQ(line.getParams(false)[3], p[3]);
        line.resetParams();
        EXPECT_DOUBLE_EQ(line.getParam(3), pw);
    }
}

TEST(Line, WaterLineIgnoresWaterConcentration) {
    LineSetup setup;
    setup.molecule = MOL_H2O;
    setup.gPpm = 1e4;
    peak line = makeLine(setup);
    line.setPTTT(100.0, 30.0, 0.0, 0.0, 0.0);
    line.updateConcDependence();
    const double coeff = line.getOrigParam(3);
    const double air = line.getParams(true)[3];
    line.setPTTT(100.0, 30.0, 5e4, 0.0, 0.0);
    line.updateConcDependence();
    EXPECT_DOUBLE_EQ(line.getOrigParam(3), coeff);
    EXPECT_DOUBLE_EQ(line.getParams(true)[3], air);
}

TEST(Line, TiesFollowTheMaster) {
    LineSetup ms;
    peak master = makeLine(ms);
    LineSetup ss;
    ss.center = 1.3;
    ss.area = 5e-4;
    ss.prefactor = 0.0035;
    ss.gammaAir = 0.0025;
    peak slave = makeLine(ss);
    master.addXSlavePeak(&slave);
    master.addAreaSlavePeak(&slave);
    master.addDWSlavePeak(&slave);
    master.addPWSlavePeak(&slave);

    // Whatever the order of the two resets, the master's values stand.
    for (bool masterFirst : {true, false}) {
        if (masterFirst) {
            master.setPTTT(100.0, 40.0, 0.0, 0.0, 0.0);
            slave.setPTTT(100.0, 40.0, 0.0, 0.0, 0.0);
        } else {
            slave.setPTTT(100.0, 40.0, 0.0, 0.0, 0.0);
            master.setPTTT(100.0, 40.0, 0.0, 0.0, 0.0);
        }
        EXPECT_NEAR(slave.getParam(2), (0.0035 / 0.004) * master.getParam(2), 1e-15);
        EXPECT_NEAR(slave.getParam(3), (0.0025 / 0.0020) * master.getParam(3), 1e-15);
        EXPECT_NEAR(slave.getParam(1), 0.25 * master.getParam(1), 1e-18);
    }

    master.setParams({1.02, 4e-3, 0.07, 0.2});
    EXPECT_NEAR(slave.getParam(0), 1.32, 1e-14);  // keeps its 0.3 GHz spacing
    EXPECT_NEAR(slave.getParam(1), 1e-3, 1e-18);
    EXPECT_NEAR(slave.getParam(2), 0.07 * 0.875, 1e-15);
    EXPECT_NEAR(slave.getParam(3), 0.2 * 1.25, 1e-15);

    // A slave's own write does not move its tied parameters.
    slave.setParams({9.0, 9.0, 9.0, 9.0});
    EXPECT_NEAR(slave.getParam(0), 1.32, 1e-14);
    EXPECT_NEAR(slave.getParam(3), 0.25, 1e-15);

    // A new mixture changes the PW ratio along with both coefficients.
    master.setgConc(5e5);
    slave.setgConc(5e5);
    master.updateConcDependence();
    EXPECT_NEAR(slave.getOrigParam(3), 0.5 * 0.0025 + 0.5 * 0.0026, 1e-15);
    master.setParams({1.02, 4e-3, 0.07, 0.2});
    EXPECT_NEAR(slave.getParam(3), 0.2 * (0.5 * 0.0025 + 0.5 * 0.0026) / (0.5 * 0.0020 + 0.5 * 0.0026), 1e-15);
}

TEST(Line, ParameterIndexOutsideRangeIsRefused) {
    peak line = makeLine();
    testing::internal::CaptureStderr();
    EXPECT_EQ(line.getParam(4), 0.0);
    EXPECT_EQ(line.getOrigParam(-1), 0.0);
    line.setParam(5.0, 7);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Param type undefined.Param type undefined.Param type undefined.");
    for (int i = 0; i < 4; ++i) EXPECT_EQ(line.getParam(i), line.getOrigParam(i));
}

TEST(Line, FitFlagsAndParameterNames) {
    peak line = makeLine();
    EXPECT_EQ(line.getParamNames("_3"),
              (std::vector<std::string>{"CH4a_3_CT", "CH4a_3_AT", "CH4a_3_DF", "CH4a_3_PT"}));
    EXPECT_EQ(line.getFitFlags(5), (std::vector<bool>{false, true, true, false}));

    struct Case {
        double snr;
        std::vector<bool> expected;
    };
    for (const Case& c : {Case{10.0, {true, true, false, false}}, Case{9.995, {true, true, false, false}},
                          Case{9.99, {false, true, false, false}}, Case{50.0, {false, true, false, false}}}) {
        line.setFitFlagsForLowSNR(c.snr, 9.99, 10.0);
        EXPECT_EQ(line.getFitFlags(0), c.expected) << c.snr;
        EXPECT_EQ(line.getFitFlags(1), (std::vector<bool>{false, true, true, false}));
    }
    EXPECT_EQ(line.getParamNames("_0")[0], "CH4a_0_CF");
    line.setFitFlags({true, true, true, true}, 1);
    line.resetFitFlags();
    EXPECT_EQ(line.getFitFlags(0), (std::vector<bool>{true, true, false, true}));
    EXPECT_EQ(line.getFitFlags(1), (std::vector<bool>{false, true, true, false}));
}

TEST(Line, CalibrationTime) {
    peak line = makeLine();
    for (int mode : {0, 1, 2}) EXPECT_EQ(line.getLocalCalTimeStr(mode), "") << mode;
    line.setCalTime(1000000000L);  // 2001-09-09 01:46:40 UTC, a Sunday (tests run with TZ=UTC)
    EXPECT_EQ(line.getCalTime(), 1000000000L);
    EXPECT_EQ(line.getLocalCalTimeStr(0), "Sun Sep  9 01:46:40 2001");
    EXPECT_EQ(line.getLocalCalTimeStr(1), "09/09/01");
    EXPECT_EQ(line.getLocalCalTimeStr(3), "");

    vrel::clock::VirtualClock clock(1234567890.75);
    vrel::clock::set(&clock);
    EXPECT_EQ(line.setCalTime(), 1234567890);
    EXPECT_EQ(line.getCalTime(), 1234567890L);
    vrel::clock::set(nullptr);
}

TEST(LineValue, DerivativesAgreeWithCentralDifferences) {
    // Lines at 40 C and several pressures (Y from 0.02 to 12), swept across
    // the line into the far wing.
    double worst = 0.0;
    for (double torr : {5.0, 140.0, 2500.0}) {
        peak line = makeLine();
        line.setPTTT(torr, 40.0, 0.0, 0.0, 0.0);
        const double dw = line.getParam(2);
        const std::vector<double> base = line.getParams(false);
        for (double u : {0.0, 0.013, -0.05, 0.11, 0.3, -0.9, 4.0}) {
            const double x = base[0] + u;
            line.derivsValid = false;
            const double value = line.df(x);
            EXPECT_DOUBLE_EQ(value, line.f(x));
            const double analytic[4] = {line.getdVdx(), line.getdVda(), line.getdVddw(), line.getdVdpw()};
            double scale = 0.0;
            double numeric[4];
            for (int i = 0; i < 4; ++i) {
                const double h = 1e-6 * (i == 0 ? dw : std::fabs(base[i]));
                std::vector<double> p = base;
                p[i] = base[i] + h;
                line.setParams(p);
                const double up = line.f(x);
                p[i] = base[i] - h;
                line.setParams(p);
                const double down = line.f(x);
                line.setParams(base);
                numeric[i] = (up - down) / (2 * h);
                // Derivatives in relative form, d value / d ln(parameter).
                scale = std::max(scale, std::fabs(numeric[i] * (i == 0 ? dw : base[i])));
            }
            for (int i = 0; i < 4; ++i) {
                const double w = i == 0 ? dw : base[i];
                const double err = std::fabs(analytic[i] - numeric[i]) * w / scale;
                worst = std::max(worst, err);
                EXPECT_LT(err, 1e-3) << "torr " << torr << " u " << u << " parameter " << i << ": " << analytic[i]
                                     << " vs " << numeric[i];
            }
        }
    }
    std::printf("line derivatives: largest deviation %.3g of the largest relative derivative\n", worst);
}

TEST(LineValue, DerivativeCacheProtocol) {
    peak line = makeLine();
    line.setPTTT(100.0, 30.0, 0.0, 0.0, 0.0);
    const double v1 = line.df(1.0);
    const double d1[4] = {line.getdVdx(), line.getdVda(), line.getdVddw(), line.getdVdpw()};
    EXPECT_TRUE(line.derivsValid);
    // A second point without clearing the flag: the first value, untouched
    // derivatives; f neither reads nor writes the cache.
    EXPECT_EQ(line.df(1.05), v1);
    EXPECT_NE(line.f(1.05), v1);
    EXPECT_EQ(line.df(1.05), v1);
    EXPECT_EQ(line.getdVdx(), d1[0]);
    EXPECT_EQ(line.getdVdpw(), d1[3]);
    line.derivsValid = false;
    EXPECT_EQ(line.df(1.05), line.f(1.05));
    EXPECT_NE(line.getdVdx(), d1[0]);
    EXPECT_NEAR(line.getdVda(), line.f(1.05) / line.getParam(1), 1e-12 * line.getdVda());
}

TEST(LineValue, ShapeOutsideTheKnownOnesBecomesLorentz) {
    LineSetup setup;
    setup.shape = static_cast<lineshape>(7);
    peak line = makeLine(setup);
    line.setPTTT(100.0, 25.0, 0.0, 0.0, 0.0);
    const double x = 1.02;
    const double value = line.f(x);
    EXPECT_EQ(line.getShape(), LINESHAPE_LORENTZ);
    // The Lorentz variant in the line's own coordinates.
    const double dw = line.getParam(2), pw = line.getParam(3);
    const double X = 0.02 * 0.8325545 / dw, Y = 0.8325545 * pw / dw;
    EXPECT_NEAR(value, 0.4697186 * 2e-3 / dw * (Y / (X * X + Y * Y)) / std::sqrt(kPi), 1e-12 * value);
}

TEST(LineValue, NoDopplerWidthGivesTheLorentzLimit) {
    // A molecule without a mass has no Doppler prefactor.
    LineSetup setup;
    setup.prefactor = 0.0;
    peak line = makeLine(setup);
    line.setPTTT(100.0, 25.0, 0.0, 0.0, 0.0);
    const double pw = line.getParam(3);
    for (double u : {0.0, 0.05, -0.4}) {
        const double lorentz = 2e-3 / kPi * pw / (pw * pw + u * u);
        EXPECT_NEAR(line.f(1.0 + u), lorentz, 1e-12 * lorentz) << u;
        line.derivsValid = false;
        EXPECT_NEAR(line.df(1.0 + u), lorentz, 1e-12 * lorentz) << u;
        EXPECT_TRUE(std::isfinite(line.getdVdx()) && std::isfinite(line.getdVdpw()));
    }
}

// ---- passes over the axis ---------------------------------------------------
//
// A line serves a fit's repeated passes over the same points from values it
// computes for the whole pass at once; whatever the order of the calls, every
// point must give what the line gives at that point on its own.

namespace {

struct LinePoint {
    double value, dx, da, ddw, dpw;
    bool operator==(const LinePoint&) const = default;
};

LinePoint evaluateAt(peak& line, double x) {
    line.derivsValid = false;
    const double v = line.df(x);
    const LinePoint p{v, line.getdVdx(), line.getdVda(), line.getdVddw(), line.getdVdpw()};
    line.derivsValid = false;
    return p;
}

// One pass: the parameter set it runs at and the axis points it asks for.
struct Pass {
    int params;
    std::vector<int> points;
};

std::vector<int> indexRange(int from, int to, int step = 1) {
    std::vector<int> v;
    for (int i = from; i < to; i += step) v.push_back(i);
    return v;
}

// Parameter sets near the line's own: centre, area and widths moved.
std::vector<std::vector<double>> parameterSets(peak& line) {
    const std::vector<double> base = line.getParams(false);
    std::vector<std::vector<double>> sets;
    for (int k = 0; k < 4; ++k)
        sets.push_back({base[0] + 0.01 * k, base[1] * (1 + 0.1 * k), base[2] * (1 + 0.05 * k),
                        base[3] * (1 - 0.03 * k)});
    return sets;
}

}  // namespace

TEST(LineValue, PassesOverTheAxisGiveThePointByPointValues) {
    constexpr int kAxis = 301;
    const std::vector<int> all = indexRange(0, kAxis);
    const std::vector<int> firstHalf = indexRange(0, 150), secondHalf = indexRange(150, kAxis);
    std::vector<int> repeated = indexRange(0, 60);
    repeated.insert(repeated.begin() + 30, 0);
    struct Sequence {
        const char* name;
        std::vector<Pass> passes;
    };
    const std::vector<Sequence> sequences = {
        {"same points on every pass", {{0, all}, {1, all}, {2, all}, {3, all}, {0, all}}},
        {"every second point", {{0, indexRange(0, kAxis, 2)}, {1, indexRange(0, kAxis, 2)}, {2, indexRange(0, kAxis, 2)}}},
        {"two windows in turn",
         {{0, firstHalf}, {1, firstHalf}, {2, secondHalf}, {3, secondHalf}, {0, firstHalf}, {1, firstHalf}}},
        {"a pass that stops early", {{0, all}, {1, indexRange(0, 100)}, {2, all}, {3, all}}},
        {"a point asked for twice", {{0, repeated}, {1, repeated}, {2, repeated}}},
        {"the same parameters twice", {{0, all}, {1, all}, {1, all}, {1, indexRange(0, kAxis, 3)}}},
        {"points in reverse", {{0, all}, {1, indexRange(0, kAxis)}, {2, std::vector<int>(all.rbegin(), all.rend())}}},
    };
    // 140 Torr puts most points in CPF12 region I, 5 Torr in region II.
    for (double torr : {140.0, 5.0}) {
        peak prototype = makeLine();
        prototype.setPTTT(torr, 40.0, 0.0, 0.0, 0.0);
        const auto sets = parameterSets(prototype);
        std::vector<double> axis(kAxis);
        const double span = 12.0 * prototype.getParam(2);
        for (int i = 0; i < kAxis; ++i) axis[i] = prototype.getParam(0) - span + 2.0 * span * i / (kAxis - 1);
        // What a line that never saw a pass gives at each point.
        std::vector<std::vector<LinePoint>> expected(sets.size());
        for (std::size_t s = 0; s < sets.size(); ++s)
            for (double x : axis) {
                peak fresh = prototype;
                fresh.setParams(sets[s]);
                expected[s].push_back(evaluateAt(fresh, x));
            }
        for (const Sequence& seq : sequences) {
            peak line = prototype;
            for (std::size_t p = 0; p < seq.passes.size(); ++p) {
                const Pass& pass = seq.passes[p];
                line.setParams(sets[pass.params]);
                int mismatches = 0;
                for (int i : pass.points) {
                    if (!(evaluateAt(line, axis[i]) == expected[pass.params][i])) ++mismatches;
                    // f is not part of the pass and gives the same value.
                    if (i % 50 == 0) {
                        EXPECT_EQ(line.f(axis[i]), expected[pass.params][i].value);
                    }
                }
                EXPECT_EQ(mismatches, 0) << seq.name << ", pass " << p << ", " << torr << " Torr";
            }
        }
        // Parameters changed within a pass: the rest of the pass takes the new ones.
        peak line = prototype;
        for (int round = 0; round < 3; ++round) {
            line.setParams(sets[0]);
            for (int i = 0; i < 100; ++i) EXPECT_EQ(evaluateAt(line, axis[i]), expected[0][i]) << i;
            line.setParams(sets[1 + round]);
            for (int i = 100; i < kAxis; ++i) EXPECT_EQ(evaluateAt(line, axis[i]), expected[1 + round][i]) << i;
        }
    }
}

TEST(LineValue, LinesOfDifferentWidthsInterleavedGiveTheirOwnValues) {
    // Two lines evaluated point by point in turn, as a model evaluates its
    // lines, give what each gives evaluated alone.
    LineSetup narrowSetup, broadSetup;
    broadSetup.gammaAir = 0.02;
    broadSetup.center = 1.2;
    peak narrow = makeLine(narrowSetup), broad = makeLine(broadSetup);
    narrow.setPTTT(20.0, 40.0, 0.0, 0.0, 0.0);
    broad.setPTTT(300.0, 40.0, 0.0, 0.0, 0.0);
    ASSERT_GT(broad.getParam(3) / broad.getParam(2), 10.0 * narrow.getParam(3) / narrow.getParam(2));
    peak narrowAlone = narrow, broadAlone = broad;
    const auto narrowSets = parameterSets(narrow), broadSets = parameterSets(broad);
    std::vector<double> axis;
    for (int i = 0; i < 200; ++i) axis.push_back(0.4 + 1.2 * i / 199);

    std::vector<LinePoint> aloneValues, mixedValues;
    for (int pass = 0; pass < 4; ++pass) {
        narrowAlone.setParams(narrowSets[pass]);
        for (double x : axis) aloneValues.push_back(evaluateAt(narrowAlone, x));
        broadAlone.setParams(broadSets[pass]);
        for (double x : axis) aloneValues.push_back(evaluateAt(broadAlone, x));
    }
    for (int pass = 0; pass < 4; ++pass) {
        narrow.setParams(narrowSets[pass]);
        broad.setParams(broadSets[pass]);
        std::vector<LinePoint> n, b;
        for (double x : axis) {
            n.push_back(evaluateAt(narrow, x));
            b.push_back(evaluateAt(broad, x));
        }
        mixedValues.insert(mixedValues.end(), n.begin(), n.end());
        mixedValues.insert(mixedValues.end(), b.begin(), b.end());
    }
    ASSERT_EQ(aloneValues.size(), mixedValues.size());
    for (std::size_t i = 0; i < aloneValues.size(); ++i) EXPECT_EQ(aloneValues[i], mixedValues[i]) << i;
}

// ---- blocks of a pass ------------------------------------------------------
//
// A line keeps the shape of the blocks a fit asks for and serves later passes
// at the same centre and widths from it; every block must give, number for
// number, what a line that never saw a block gives, in the columns asked
// for and no others.

namespace {

// One pass of blocks: its parameter set, its points, the block length and
// whether the width derivatives are asked for.
struct BlockPass {
    int params;
    std::vector<int> points;
    int block = 128;
    bool widths = false;
};

// Parameter sets: the line's own; its area moved twice; its centre moved;
// its widths moved.
std::vector<std::vector<double>> blockParameterSets(peak& line) {
    const std::vector<double> b = line.getParams(false);
    return {b,
            {b[0], b[1] * 1.1, b[2], b[3]},
            {b[0], b[1] * 0.7, b[2], b[3]},
            {b[0] + 0.013, b[1], b[2], b[3]},
            {b[0], b[1], b[2] * 1.04, b[3] * 0.97}};
}

// n points evenly over six Doppler widths either side of the line's centre.
std::vector<double> axisAbout(const peak& line, int n) {
    std::vector<double> axis(static_cast<std::size_t>(n));
    const double span = 12.0 * line.getParam(2);
    for (int i = 0; i < n; ++i) axis[i] = line.getParam(0) - span + 2.0 * span * i / (n - 1);
    return axis;
}

// Mismatching points of one pass of line (summed into columns, as a model
// asks) against a fresh copy of prototype (evaluated point by point).
int passMismatches(peak& line, const peak& prototype, const std::vector<double>& params,
                   const std::vector<double>& axis, const BlockPass& pass) {
    line.setParams(params);
    peak fresh = prototype;
    fresh.setParams(params);
    int mismatches = 0;
    const int n = static_cast<int>(pass.points.size());
    // Columns dx, da (and ddw, dpw) of rows of five, the fifth a guard.
    const int widthCols[4] = {0, 1, 2, 3}, leanCols[4] = {1, 0, -1, -1};
    const int* col = pass.widths ? widthCols : leanCols;
    for (int r0 = 0; r0 < n; r0 += pass.block) {
        const int count = std::min(pass.block, n - r0);
        std::vector<double> x(static_cast<std::size_t>(count)), S(x.size(), 0.5), g(5 * x.size(), -7.0);
        std::vector<vrel::voigt::LinePoint> scratch(x.size()), want(x.size());
        for (int r = 0; r < count; ++r) {
            x[r] = axis[pass.points[r0 + r]];
            want[r] = {x[r], 0, 0, 0, 0, 0};
        }
        line.dfBlockColumns(x.data(), count, S.data(), g.data(), 5, col, scratch.data());
        fresh.dfBlock(want.data(), count, pass.widths);
        for (int r = 0; r < count; ++r) {
            const double* row = g.data() + 5 * r;
            const auto& w = want[r];
            bool same = S[r] == 0.5 + w.value && row[col[0]] == w.dx && row[col[1]] == w.da && row[4] == -7.0;
            if (pass.widths)
                same = same && row[col[2]] == w.ddw && row[col[3]] == w.dpw;
            else
                same = same && row[2] == -7.0 && row[3] == -7.0;
            if (!same) ++mismatches;
        }
    }
    return mismatches;
}

}  // namespace

TEST(LineValue, BlocksServedFromTheRecordedShapeGiveTheFreshLinesNumbers) {
    constexpr int kAxis = 1000;
    const std::vector<int> all = indexRange(0, kAxis);
    const std::vector<int> firstPart = indexRange(0, 400), lastPart = indexRange(380, kAxis);
    struct Sequence {
        const char* name;
        std::vector<BlockPass> passes;
    };
    const std::vector<Sequence> sequences = {
        {"only the area moves", {{0, all}, {1, all}, {2, all}, {0, all}}},
        {"the centre and widths move", {{0, all}, {1, all}, {3, all}, {1, all}, {4, all}, {2, all}, {0, all}}},
        {"widths asked for on some passes",
         {{0, all, 128, false}, {1, all, 128, true}, {2, all, 128, false}, {1, all, 128, true}}},
        {"two windows in turn", {{0, firstPart}, {1, firstPart}, {2, lastPart}, {0, lastPart}, {1, firstPart}}},
        {"a pass that stops early", {{0, all}, {1, indexRange(0, 300)}, {2, all}, {0, all}}},
        {"a pass that goes further", {{0, indexRange(0, 300)}, {1, all}, {2, all}}},
        {"other blocks and strides",
         {{0, all}, {1, all, 100}, {2, all, 100}, {0, indexRange(0, kAxis, 2)}, {1, indexRange(0, kAxis, 2)}}},
    };
    // 140 Torr puts most points in CPF12 region I, 5 Torr in region II.
    for (double torr : {140.0, 5.0}) {
        peak prototype = makeLine();
        prototype.setPTTT(torr, 40.0, 0.0, 0.0, 0.0);
        const auto sets = blockParameterSets(prototype);
        const std::vector<double> axis = axisAbout(prototype, kAxis);
        for (const Sequence& seq : sequences) {
            peak line = prototype;
            for (std::size_t p = 0; p < seq.passes.size(); ++p) {
                const BlockPass& pass = seq.passes[p];
                EXPECT_EQ(passMismatches(line, prototype, sets[pass.params], axis, pass), 0)
                    << seq.name << ", pass " << p << ", " << torr << " Torr";
            }
        }
    }
}

TEST(LineValue, PassLongerThanTheRecordGivesTheFreshLinesNumbers) {
    // Past the record's length a pass is evaluated; the next pass is served
    // as far as the record reaches and evaluated on from there.
    constexpr int kAxis = 70000;
    peak prototype = makeLine();
    prototype.setPTTT(40.0, 40.0, 0.0, 0.0, 0.0);
    const auto sets = blockParameterSets(prototype);
    const std::vector<double> axis = axisAbout(prototype, kAxis);
    const std::vector<int> all = indexRange(0, kAxis), shorter = indexRange(0, 5000);
    peak line = prototype;
    for (const BlockPass& pass : {BlockPass{0, all}, BlockPass{1, all}, BlockPass{2, shorter}, BlockPass{0, all},
                                  BlockPass{1, all, 128, true}})
        EXPECT_EQ(passMismatches(line, prototype, sets[pass.params], axis, pass), 0) << pass.params;
}
