// The line fitter on synthetic spectra: recovery of known parameters, the
// frequency axis, the intake, the estimates on exact inputs, the stage
// sequence and the handling of spectra that cannot be fitted.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <string>

#include "fit/nrfitfactoryt.h"
#include "platform/system/clock.h"
#include "tests/fit/fit_rig.h"

using fittest::Line;
using fittest::Rig;
using fittest::RigSetup;

namespace {

constexpr const char* kWindow = "FIT_WINDOW_0 20 360\n";

RigSetup lineSetup(const std::vector<Line>& lines, const std::string& extra = kWindow, double conc = 2.0,
                double shift = 0.0) {
    RigSetup s;
    s.definition = fittest::definition(lines, extra, conc, shift);
    s.calibration = fittest::calibration(lines.size());
    return s;
}

// Standard deviation of fitted parameter k, from the covariance of the last
// stage scaled by its reduced chi-square.
double sigma(const nrFitFactoryT<peak>& f, int k, int freeParams) {
    const double dof = f.getStagePoints() - freeParams;
    return std::sqrt(f.getCovariance()[k][k] * f.getChiSquare() / dof);
}

}  // namespace

TEST(LineFitter, RecoversCentresAreasAndConcentrationsWithinTheirUncertainty) {
    // One line and three lines 0.8 GHz apart, moved and scaled away from
    // their configured values, on a changed baseline with noise: the fit
    // starts from the configuration and must land within 4 standard
    // deviations.
    std::vector<Line> three = fittest::spread(3, 1.6);
    for (Line& l : three) l.range = 0.3;
    struct Case {
        const char* name;
        std::vector<Line> lines;
        double shift, areaScale, zeroLineAt;
    };
    const Case cases[] = {
        {"one line", {Line{}}, 0.04, 1.3, 0.0},
        {"three lines", three, -0.03, 0.8, -0.8},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig(lineSetup(c.lines, kWindow, 2.0, c.zeroLineAt));
        const int n = static_cast<int>(c.lines.size());
        const std::vector<double> truth = rig.truthParams([&](std::vector<double>& p) {
            p[0] = 2100.0;
            p[1] = 40.0;
            for (int k = 0; k < n; ++k) {
                p[4 + 4 * k] += c.shift;
                p[5 + 4 * k] *= c.areaScale;
            }
        });
        rig.writeSpectrum(0.5, 7);
        rig.fit();
        ASSERT_TRUE(rig.fitter->fitValid());
        const std::vector<double> fitted = rig.fitter->getSTLParams(false);
        ASSERT_EQ(fitted.size(), truth.size());
        const std::vector<bool> flags = rig.model->getFitFlags();
        for (int k = 0; k < n; ++k) EXPECT_TRUE(flags[4u + 4u * k]) << "line " << k << " keeps its centre free";
        int freeParams = 0;
        for (bool b : flags) freeParams += b ? 1 : 0;
        for (int k = 0; k < n; ++k) {
            for (int q : {0, 1}) {
                const int idx = 4 + 4 * k + q;
                if (!flags[static_cast<std::size_t>(idx)]) continue;
                const double s = sigma(*rig.fitter, idx, freeParams);
                EXPECT_GT(s, 0.0);
                EXPECT_NEAR(fitted[static_cast<std::size_t>(idx)], truth[static_cast<std::size_t>(idx)], 4.0 * s)
                    << "line " << k << (q == 0 ? " centre" : " area");
            }
        }
        // Concentrations: the area's relative uncertainty carries over.
        const auto concs = rig.fitter->getConcentrations();
        EXPECT_FALSE(concs.empty());
        std::vector<peak*> lines;
        rig.model->getAllPeaks(lines);
        const double tauC = rig.setup.tau * rig.fitter->getTauCorrection();
        EXPECT_DOUBLE_EQ(rig.data.tauGA[0], tauC);
        for (int k = 0; k < n; ++k) {
            const peak& line = *lines[static_cast<std::size_t>(k)];
            if (!line.wantConc()) continue;
            const int idx = 5 + 4 * k;
            const double expected = gasConcT<peak>::gasConcentration_(
                truth[static_cast<std::size_t>(idx)], rig.setup.celsius + 273.15, line.getName(), line.getGroundState(),
                rig.setup.torr, tauC, line.getLineStrength(), line.getLSFudge());
            const double rel = sigma(*rig.fitter, idx, freeParams) / truth[static_cast<std::size_t>(idx)];
            EXPECT_NEAR(line.getFittedConc(), expected, 4.0 * rel * expected) << "line " << k;
        }
    }
}

TEST(LineFitter, FrequencyAxisAndPointPositions) {
    // Rising and falling axes: points 0 and 1 are 0, point 2 the first
    // computed value; GHz2pts inverts the axis between points and gives 0
    // outside it.
    for (double step : {0.0075, -0.0075}) {
        SCOPED_TRACE(step);
        RigSetup s = lineSetup({Line{}});
        s.axisStep = step;
        s.axis0 = step > 0 ? -1.5 : 1.5;
        Rig rig(s);
        auto& f = *rig.fitter;
        EXPECT_EQ(f.getAxis().size(), 400u);
        EXPECT_EQ(f.getAxis()[0], 0.0);
        EXPECT_EQ(f.getAxis()[1], 0.0);
        EXPECT_DOUBLE_EQ(f.getAxis()[2], s.axis0 + 2 * step);
        EXPECT_DOUBLE_EQ(rig.data.frequencyAxis[0][137], f.getAxis()[137]);
        for (int k : {3, 100, 398}) {
            EXPECT_NEAR(f.GHz2pts(f.getAxis()[static_cast<std::size_t>(k)]), k, 1e-9);
            EXPECT_NEAR(f.GHz2pts(0.5 * (f.getAxis()[static_cast<std::size_t>(k)] + f.getAxis()[k + 1u])), k + 0.5, 1e-9);
            EXPECT_DOUBLE_EQ(f.pts2GHz0(k), f.getAxis()[static_cast<std::size_t>(k)]);
        }
        EXPECT_EQ(f.GHz2pts(s.axis0 + 450 * step), 0.0);
        EXPECT_EQ(f.GHz2pts(s.axis0 - 50 * step), 0.0);
    }
    // The five-term axis and the stretch.
    Rig rig(lineSetup({Line{}}));
    rig.daq.axisCoefficients[0] = {0.1, 0.002, 0.003, 0.4, 0.5, 99.0};
    rig.fitter->etalonStretch_ = 1.5;
    rig.fitter->getVRELStructData();
    const double i = 50.0;
    const double expected = 0.1 + 0.002 * i + 0.003 * i / std::log(i) + 0.4 * std::log(i) / i + 0.5 / i;
    EXPECT_DOUBLE_EQ(rig.fitter->pts2GHz0(50), expected);
    EXPECT_DOUBLE_EQ(rig.fitter->getAxis()[50], 1.5 * expected);
}

TEST(LineFitter, IntakeOverRangeRegionsAndRingDownFloor) {
    Rig rig(lineSetup({Line{}}));
    auto& f = *rig.fitter;
    // One volt per count: the extremes +-9.99 are inside, one count more is over.
    rig.daq.aiGain[0] = -9999;
    struct Case {
        double low, high;
        int overRange;
    };
    for (const Case& c : {Case{-9.99, 9.99, 0}, Case{-9.99, 10.99, 1}, Case{-10.99, 9.99, 1}, Case{0.0, 0.0, 0}}) {
        std::fill(rig.data.measuredSpectra[0].begin(), rig.data.measuredSpectra[0].begin() + 400, 1.0);
        rig.data.measuredSpectra[0][17] = c.low;
        rig.data.measuredSpectra[0][300] = c.high;
        EXPECT_EQ(f.getVRELStructData(), c.overRange) << c.low << " " << c.high;
        EXPECT_EQ(f.getSpectrum()[300], c.high);  // taken in either way
    }
    EXPECT_EQ(f.getBaselineRegionStart(), (std::vector<int>{10, 369}));
    EXPECT_EQ(f.getBaselineRegionLength(), (std::vector<int>{21, 21}));
    EXPECT_EQ(f.getSpectraStart(), 20);
    EXPECT_EQ(f.getSpectraLength(), 360);

    // Ring-down floor: below 0.1 becomes the control value, in the record too;
    // -10 equals the control value in size and stays.
    for (auto [in, out] : {std::pair{0.05, 10.0}, std::pair{-10.0, -10.0}, std::pair{7.0, 7.0}}) {
        rig.data.ringDownTime[0] = in;
        f.getVRELStructData();
        EXPECT_EQ(rig.data.ringDownTime[0], out);
        EXPECT_EQ(f.tau_, out);
        EXPECT_EQ(f.getTauCorrection(), 1.0);
    }
}

TEST(LineFitter, TwoWindowsChooseTheLongerAsFitRegion) {
    for (auto [w0, w1, start, length] : {std::tuple{300, 340, 40, 340}, std::tuple{340, 340, 20, 340}}) {
        const std::string extra = "TWO_FIT TRUE\nFIT_WINDOW_0 20 " + std::to_string(w0) + "\nFIT_WINDOW_1 40 " +
                                  std::to_string(w1) + "\n";
        Rig rig(lineSetup({Line{}}, extra));
        ASSERT_TRUE(rig.model->twoFit());
        EXPECT_EQ(rig.fitter->getSpectraStart(), start);
        EXPECT_EQ(rig.fitter->getSpectraLength(), length);
    }
}

TEST(LineFitterEstimates, StraightBaselineAndPooledNoise) {
    Rig rig(lineSetup({Line{}}));
    auto& f = *rig.fitter;
    // A straight spectrum: the estimate returns its line, in GHz and in points.
    for (int i = 0; i < 400; ++i) rig.data.measuredSpectra[0][static_cast<std::size_t>(i)] = 30.0 + 1800.0 + 70.0 * rig.axisAt(i);
    f.getVRELStructData();
    std::vector<double> c = f.baselineEst_(false);
    EXPECT_NEAR(c[0], 1800.0, 1e-9);
    EXPECT_NEAR(c[1], 70.0, 1e-9);
    c = f.baselineEst_(true);  // in points: slope per point, offset at point 0
    EXPECT_NEAR(c[1], 70.0 * 0.0075, 1e-9);
    EXPECT_NEAR(c[0], 1800.0 + 70.0 * -1.5, 1e-9);

    // Coinciding regions: slope 0, offset the mean of the two means.
    f.setBaselineRegions(100, 21, 100, 21);
    c = f.baselineEst_(false);
    EXPECT_EQ(c[1], 0.0);
    EXPECT_NEAR(c[0], 1800.0 + 70.0 * rig.axisAt(110), 1e-9);

    // Pooled noise: each region alternates +-d about its own absorption level.
    f.setBaselineRegions(10, 20, 360, 20);
    const double d = 1e-3;
    for (int k = 0; k < 2; ++k) {
        const int start = k == 0 ? 10 : 360;
        const double level = k == 0 ? 0.0 : 0.02;
        for (int p = start; p < start + 20; ++p) {
            const double b = rig.model->baseline_f(rig.axisAt(p), p);
            const double r = level + ((p % 2) != 0 ? d : -d);
            rig.data.measuredSpectra[0][static_cast<std::size_t>(p)] = 30.0 + b * (1.0 - r);
        }
    }
    f.getVRELStructData();
    f.setBaselineRegions(10, 20, 360, 20);
    f.estNoise_();
    EXPECT_NEAR(f.getNoise(), d, 1e-12);
}

TEST(LineFitterEstimates, DisplacedLineIsFoundAndWrongAreaRestoredInOnePass) {
    // A weak line (for a nearly linear absorption) displaced by 0.1 GHz, on
    // a flat baseline (the estimate compares the spectrum at the nearest
    // point with the model at the centre itself).
    RigSetup s = lineSetup({Line{}});
    s.definition = fittest::definition({Line{}}, kWindow, 0.05, 0.0, "BASELINE 0 2000 0 0 0 T T F F T T F F\n");
    Rig rig(s);
    auto& f = *rig.fitter;
    const std::vector<double> truth = rig.truthParams([](std::vector<double>& p) { p[4] += 0.1; });
    rig.writeSpectrum(0.0);
    f.getVRELStructData();
    rig.model->resetSpectra();
    std::vector<peak*> lines;
    rig.model->getAllPeaks(lines);
    const double configured = lines[0]->getCenter();
    // Noise for the SNR test, as if measured.
    f.estPeakPosition_();
    EXPECT_NEAR(lines[0]->getCenter(), configured + 0.1, 0.0075);
    EXPECT_GE(f.getNoise(), 1e-10);

    // The area: from half the truth back to it in one pass.
    lines[0]->setParam(truth[4], 0);
    lines[0]->setArea(0.5 * truth[5]);
    f.noise_ = 1e-5;
    f.estPeakAmplitudes_(1);
    EXPECT_NEAR(lines[0]->getArea(), truth[5], 0.01 * truth[5]);

    // No noise: the area shrinks to a hundredth per pass.
    const double before = lines[0]->getArea();
    f.noise_ = 0.0;
    f.estPeakAmplitudes_(2);
    EXPECT_NEAR(lines[0]->getArea(), 1e-4 * before, 1e-12 * before);
}

TEST(LineFitterEstimates, SearchNeverReadsOutsideTheSpectrum) {
    // A movable line whose search window ends two points before the end of
    // the spectrum, with the absorption rising to the last point (the line
    // lies beyond it): the
    // neighbour test of the points near the end would look beyond the
    // spectrum, so no maximum is taken there and the line keeps only its
    // area free. A window that leaves the axis is reported and handled alike;
    // the report, a line of its own, names the laser, the line, its window
    // and the axis's frequencies, once however many spectra follow. Both
    // lines lie beyond the fit region (it ends at 1.34 GHz): what is fitted
    // there is a far wing, and the concentration is not a number.
    for (auto [centre, range, outOfBounds] : {std::tuple{1.445, 0.045, false}, std::tuple{1.4, 0.3, true}}) {
        SCOPED_TRACE(centre);
        Line l;
        l.range = range;
        Rig rig(lineSetup({l}, kWindow, 2.0, centre));
        rig.truthParams([](std::vector<double>& p) { p[4] = 1.65; });
        rig.writeSpectrum(0.01);
        testing::internal::CaptureStderr();
        for (int k = 0; k < 3; ++k) rig.fit();
        const std::string err = testing::internal::GetCapturedStderr();
        const std::string said = "peak  0   Center range window out of bounds! Laser 0: the 12CH4 line's window, 1.1 to "
                                 "1.7 GHz, reaches beyond the frequencies of the spectrum's axis, ";
        const std::size_t at = err.find(said);
        EXPECT_EQ(at != std::string::npos, outOfBounds) << err;
        EXPECT_EQ(err.find("Center range window", at == std::string::npos ? 0 : at + said.size()), std::string::npos) << err;
        if (outOfBounds && at != std::string::npos) {
            const std::string line = err.substr(at, err.find('\n', at) - at);
            EXPECT_NE(line.find(" GHz: it is not searched, and only its amplitude is fitted."), std::string::npos) << err;
        }
        EXPECT_TRUE(rig.fitter->fitValid());
        const std::vector<bool> flags = rig.model->getFitFlags();
        EXPECT_FALSE(flags[4]);  // centre fixed
        EXPECT_TRUE(flags[5]);   // area free
        rig.fitter->CorrectTauForGA();
        EXPECT_TRUE(std::isnan(rig.fitter->getConcentrations().at("12CH4")));
    }
}

TEST(LineFitterStages, CallsPerWindowRunawayAndDisabledFit) {
    struct Case {
        const char* name;
        std::string extra;
        int fitEnabled;
        bool runaway;
        long expectedCalls;  // with 5 iterations
    };
    const Case cases[] = {
        {"one window", kWindow, 1, false, 7},
        {"two windows", "TWO_FIT TRUE\nFIT_WINDOW_0 20 200\nFIT_WINDOW_1 200 180\n", 1, false, 14},
        {"runaway line", kWindow, 1, true, 14},
        {"fit disabled", kWindow, 0, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<Line> lines{Line{}};
        if (c.runaway) {
            // Line 1 searches only +-0.05 GHz: the common shift found by
            // line 0 carries it 0.25 GHz, beyond its range.
            Line second = Line{};
            second.microns = 1.650958839;
            second.range = 0.05;
            second.strength = 5e-22;
            lines.push_back(second);
        }
        RigSetup s = lineSetup(lines, c.extra);
        Rig rig(s);
        rig.daq.fitEnabled = c.fitEnabled;
        rig.truthParams([&](std::vector<double>& p) {
            for (std::size_t k = 0; k < lines.size(); ++k) p[4 + 4 * k] += c.runaway ? 0.25 : 0.02;
        });
        rig.writeSpectrum(0.5);
        rig.fitter->getVRELStructData();
        rig.fitter->fitSpectra(rig.curve1, rig.curve2, rig.curve3, true, true, true, 2, 5, 1, false);
        EXPECT_EQ(rig.fitter->getSolverCalls(), c.expectedCalls);
        EXPECT_EQ(rig.curve1.size(), 400u);
        if (c.fitEnabled == 0) {
            EXPECT_EQ(rig.curve3, rig.curve2);
        }
        if (c.runaway) {
            std::vector<peak*> all;
            rig.model->getAllPeaks(all);
            const double offset0 = all[0]->getCenter() - all[0]->getOrigParam(0);
            // Re-placed at its configured centre plus line 0's offset, area only.
            EXPECT_NEAR(all[1]->getCenter() - all[1]->getOrigParam(0), offset0, 0.02);
            EXPECT_FALSE(rig.model->getFitFlags()[8]);
        }
    }
}

TEST(LineFitterStages, BaselineEstimateDueFollowsTheBaselineFlags) {
    // Constant and slope fitted: every spectrum gets a fresh estimate. With
    // the slope fixed, spectra start from the previous fit.
    for (auto [flags, due] : {std::pair{"T T F F", true}, std::pair{"T F F F", false}}) {
        RigSetup s = lineSetup({Line{}});
        s.definition = fittest::definition({Line{}}, kWindow, 2.0, 0.0,
                                           std::string("BASELINE 0 2000 50 0 0 ") + flags + " T T F F\n");
        Rig rig(s);
        rig.truthParams([](std::vector<double>&) {});
        rig.writeSpectrum(0.5);
        rig.fit();
        rig.fit();
        EXPECT_EQ(rig.fitter->isBaselineEstimateDue(), due) << flags;
        EXPECT_TRUE(rig.fitter->fitValid());
    }
}

TEST(LineFitterStages, WithTheFitOffAnAmplitudeNoEstimateMeasuredIsNoMeasurement) {
    // The gas is 1.3 times the definition file's. With the fit off the
    // concentration is the amplitude estimate's: the gas where it measured
    // the line, not a number where it left the start value (a dark tail
    // without noise, a line without a search range, no estimate pass). With
    // the fit on the fit measures, whatever the estimate did.
    struct Case {
        const char* name;
        int fitEnabled;
        double tailNoise;  // counts on the dark tail at the end of the spectrum
        double range;
        int estimates;
        bool measured;
    };
    const Case cases[] = {
        {"noisy tail", 0, 0.5, 0.3, 3, true},
        {"noise-free tail", 0, 0.0, 0.3, 3, false},
        {"no search range", 0, 0.5, 0.0, 3, false},
        {"no estimate pass", 0, 0.5, 0.3, 0, false},
        {"noise-free tail, fit on", 1, 0.0, 0.3, 3, true},
        {"no search range, fit on", 1, 0.5, 0.0, 3, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Line line;
        line.range = c.range;
        RigSetup s = lineSetup({line});
        s.region2Start = 360;  // the baseline regions end before the dark tail
        Rig rig(s);
        rig.daq.fitEnabled = c.fitEnabled;
        rig.truthParams([](std::vector<double>& p) { p[5] *= 1.3; });
        rig.writeSpectrum(0.5, 3);
        // The light is off after the ramp: the last twelve points are the
        // zero level, with the tail's noise.
        std::mt19937 gen(5);
        std::normal_distribution<double> dist(0.0, c.tailNoise > 0.0 ? c.tailNoise : 1.0);
        for (int i = s.points - 12; i < s.points; ++i)
            rig.data.measuredSpectra[0][static_cast<std::size_t>(i)] =
                s.zeroLevel + (c.tailNoise > 0.0 ? dist(gen) : 0.0);
        testing::internal::CaptureStderr();
        rig.fit(c.estimates);
        rig.fitter->CorrectTauForGA();
        const double ppm = rig.fitter->getConcentrations().at("12CH4");
        const std::string said = testing::internal::GetCapturedStderr();
        if (c.measured) {
            EXPECT_NEAR(ppm, 2.6, 0.02 * 2.6);
            EXPECT_EQ(said, "");
        } else {
            EXPECT_TRUE(std::isnan(ppm)) << ppm;
            EXPECT_NE(said.find("with the spectral fit off, the estimate did not measure the 12CH4 line"),
                      std::string::npos)
                << said;
        }
    }
}

TEST(LineFitterBadInput, ReportedOnceWithADefinedResultAndTheNextSpectrumFits) {
    struct Case {
        const char* name;
        std::function<void(Rig&)> spoil;
    };
    const Case cases[] = {
        {"NaN points", [](Rig& r) { r.data.measuredSpectra[0][150] = std::numeric_limits<double>::quiet_NaN(); }},
        {"NaN pressure", [](Rig& r) { r.sensors->setSimPressure(0, std::numeric_limits<double>::quiet_NaN()); }},
        {"NaN ring-down time", [](Rig& r) { r.data.ringDownTime[0] = std::numeric_limits<double>::quiet_NaN(); }},
        {"fit window beyond the spectrum", [](Rig& r) { r.daq.spectrumPoints = 300; }},
        {"empty baseline regions", [](Rig& r) { r.daq.region1Length[0] = 0; r.daq.region2Length[0] = 0; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig(lineSetup({Line{}}));
        rig.truthParams([](std::vector<double>& p) { p[5] *= 1.2; });
        rig.writeSpectrum(0.5);
        const int savedPoints = rig.daq.spectrumPoints;
        const auto savedRegion1 = rig.daq.region1Length;
        const auto savedRegion2 = rig.daq.region2Length;
        c.spoil(rig);
        testing::internal::CaptureStderr();
        for (int cycle = 0; cycle < 2; ++cycle) {
            rig.fit();
            rig.fitter->CorrectTauForGA();
            const auto concs = rig.fitter->getConcentrations();
            for (double p : rig.fitter->getSTLParams(false)) EXPECT_TRUE(std::isfinite(p));
            if (std::string(c.name) != "empty baseline regions") {
                ASSERT_EQ(concs.count("12CH4"), 1u);
                EXPECT_TRUE(std::isnan(concs.at("12CH4")));
            }
        }
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_FALSE(err.empty());
        // Reported once over the two cycles.
        const std::size_t firstLine = err.find('\n');
        EXPECT_EQ(err.find(err.substr(0, firstLine), firstLine), std::string::npos) << err;

        // Sound input again: the next spectrum fits.
        rig.daq.spectrumPoints = savedPoints;
        rig.daq.region1Length = savedRegion1;
        rig.daq.region2Length = savedRegion2;
        rig.sensors->setSimPressure(0, rig.setup.torr);
        rig.data.ringDownTime[0] = rig.setup.tau;
        rig.writeSpectrum(0.5);
        rig.fit();
        rig.fitter->CorrectTauForGA();
        const auto concs = rig.fitter->getConcentrations();
        EXPECT_TRUE(rig.fitter->fitValid());
        EXPECT_GT(concs.at("12CH4"), 0.0);
    }
}

TEST(LineFitter, ParameterPassThroughAndConcentrationFeedback) {
    Rig rig(lineSetup(fittest::triplet()));
    auto& f = *rig.fitter;
    // (A line's air-broadening form replaces its width until the next reset.)
    rig.model->resetSpectra();
    const std::vector<double> airForm = f.getSTLParams(true);
    rig.model->resetSpectra();
    EXPECT_EQ(airForm, rig.model->getParams(true));
    rig.model->resetSpectra();
    EXPECT_EQ(f.getSTLParams(false), rig.model->getParams(false));
    NRVec<double> a = f.getParams(false);
    a[5] *= 2.0;
    f.setParams(a);
    EXPECT_DOUBLE_EQ(rig.model->getParams(false)[5], a[5]);

    std::vector<peak*> lines;
    rig.model->getAllPeaks(lines);
    f.setConcMap({{"CH4", 1900.0}});
    f.setWaterConc(12000.0);
    EXPECT_EQ(lines[0]->getgConc(), 2.0);  // only stored so far
    f.updateAllConcDependence();
    EXPECT_EQ(lines[0]->getgConc(), 1900.0);
    EXPECT_EQ(lines[0]->getgwConc(), 12000.0);
}

TEST(LineFitterBadInput, ModelWithoutLinesIsReportedOnceAndFitsItsBaseline) {
    RigSetup s = lineSetup({});
    s.definition = fittest::definition({}, kWindow, 2.0, 0.0, "BASELINE 0 2000 50 0 0 T T F F T T F F\n");
    s.calibration = fittest::calibration(0);
    testing::internal::CaptureStderr();
    Rig rig(s);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("has no element"), std::string::npos);
    rig.truthParams([](std::vector<double>& p) {
        p[0] = 1900.0;
        p[1] = -20.0;
    });
    rig.writeSpectrum(0.5);
    rig.fit();
    rig.fitter->CorrectTauForGA();
    EXPECT_TRUE(rig.fitter->fitValid());
    EXPECT_TRUE(rig.fitter->getConcentrations().empty());
    EXPECT_EQ(rig.fitter->getTauCorrection(), 1.0);
    const std::vector<double> p = rig.fitter->getSTLParams(false);
    ASSERT_EQ(p.size(), 4u);
    EXPECT_NEAR(p[0], 1900.0, 0.2);
    EXPECT_NEAR(p[1], -20.0, 0.2);
}

// The fitter reads the time from the program's clock: a virtual one here,
// which the light tests move on by hand.
namespace {

struct VirtualTime {
    vrel::clock::VirtualClock clock;
    VirtualTime() { vrel::clock::set(&clock); }
    ~VirtualTime() { vrel::clock::set(nullptr); }
    VirtualTime(const VirtualTime&) = delete;
    VirtualTime& operator=(const VirtualTime&) = delete;
};

std::size_t occurrences(const std::string& text, const std::string& what) {
    std::size_t n = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

}  // namespace

TEST(LineFitterLight, ASpectrumWithoutLightIsNoMeasurementAndTheChangeIsSaidOnceEachWay) {
    VirtualTime time;
    Rig rig(lineSetup({Line{}}));
    rig.data.darkNoise = 5.0;  // the dark tail's noise about its trend, as the cycle measures it
    auto spectrum = [&rig](double lightScale, double noise, unsigned seed) {
        rig.truthParams([lightScale](std::vector<double>& p) {
            p[0] *= lightScale;  // the baseline carries the light: the absorption scales with it
            p[1] *= lightScale;
        });
        rig.writeSpectrum(noise, seed);
    };
    auto measure = [&rig] {
        rig.fit();
        rig.fitter->CorrectTauForGA();
        return rig.fitter->getConcentrations().at("12CH4");
    };
    testing::internal::CaptureStderr();
    spectrum(1.0, 0.5, 1);
    const double lit = measure();
    EXPECT_TRUE(rig.fitter->fitValid());
    EXPECT_NEAR(lit, 2.0, 0.02);
    const std::vector<double> fitted = rig.fitter->getSTLParams(false);

    // The detector at its zero level, with its noise or without any: no fit,
    // no concentration, and the baseline of the last fit stays for the
    // spectra after it to start from.
    for (double noise : {0.5, 0.0}) {
        spectrum(0.0, noise, 2);
        EXPECT_TRUE(std::isnan(measure())) << "noise " << noise;
        EXPECT_FALSE(rig.fitter->fitValid());
        const std::vector<double> kept = rig.fitter->getSTLParams(false);
        EXPECT_EQ(kept[0], fitted[0]);
        EXPECT_EQ(kept[1], fitted[1]);
    }

    // A laser at 5 % of its light still measures, from its first spectrum
    // on; its return is said once the light has held for a minute.
    spectrum(0.05, 0.5, 3);
    EXPECT_NEAR(measure(), 2.0, 0.1);
    EXPECT_TRUE(rig.fitter->fitValid());
    const std::string first = testing::internal::GetCapturedStderr();
    EXPECT_EQ(occurrences(first, "Laser 0: no light on the detector: the fit region lies "), 1u) << first;
    EXPECT_EQ(occurrences(first, "counts (10 times the dark tail's noise of 5 counts); its spectra are not measured"),
              1u)
        << first;
    EXPECT_EQ(occurrences(first, "light on the detector again"), 0u) << first;
    testing::internal::CaptureStderr();
    time.clock.advance(60.0);
    spectrum(0.05, 0.5, 4);
    measure();

    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(occurrences(err, "Laser 0: light on the detector again: it has held for 60 s, the fit region lying "), 1u)
        << err;
    EXPECT_EQ(occurrences(err, "no light"), 0u) << err;
}

// Light to measure lies above 2 % of the laser's usual light. Once the laser
// has eight measured spectra (lit and within the converter's range), that is
// the highest the median of its latest (up to 32) has been: a median, so one
// bright spectrum does not raise it; the highest, so a laser that fades out
// does not lower it and a dark detector's offset never passes as light. Until
// then it is the light its configuration expects (the definition file's
// baseline over the fit region, 2000 counts here), never more than the
// converter reads above the zero level. A spectrum refused for want of light
// never counts toward it, so a detector that is dark from the start, or goes
// dark, stays refused.
namespace {

struct LightStep {
    int spectra;
    double light;   // the light's share of the configured light
    double offset;  // a flat offset over the spectrum (counts above the zero level)
    bool measured;
    const char* what;
};

// Runs the steps on a rig whose truth baseline gives 2000 + 50 x counts at
// full light, a second apart on the virtual clock; returns what the fitter
// said.
std::string runLight(Rig& rig, VirtualTime& time, const std::vector<LightStep>& steps) {
    rig.data.darkNoise = 0.2;
    testing::internal::CaptureStderr();
    unsigned seed = 1;
    for (const LightStep& step : steps) {
        for (int k = 0; k < step.spectra; ++k) {
            SCOPED_TRACE(std::string(step.what) + ", spectrum " + std::to_string(k + 1));
            rig.truthParams([&step](std::vector<double>& p) {
                p[0] = 2000.0 * step.light;
                p[1] = 50.0 * step.light;
            });
            rig.writeSpectrum(0.2, seed++);
            for (double& y : rig.data.measuredSpectra[0]) y += step.offset;
            rig.fit();
            rig.fitter->CorrectTauForGA();
            const double ppm = rig.fitter->getConcentrations().at("12CH4");
            EXPECT_EQ(rig.fitter->fitValid(), step.measured);
            if (step.measured) {
                EXPECT_NEAR(ppm, 2.0, 0.12);
            } else {
                EXPECT_TRUE(std::isnan(ppm)) << ppm;
            }
            time.clock.advance(1.0);
        }
    }
    return testing::internal::GetCapturedStderr();
}

// A spectrum a step, the light falling by a share per spectrum from `from`
// while it stays at `least` or more.
std::vector<LightStep> fade(double from, double perSpectrum, double least, const char* what) {
    std::vector<LightStep> steps;
    for (double share = from * perSpectrum; share >= least; share *= perSpectrum)
        steps.push_back({1, share, 0.0, true, what});
    return steps;
}

std::vector<LightStep> operator+(std::vector<LightStep> a, const std::vector<LightStep>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

}  // namespace

TEST(LineFitterLight, JudgedAgainstTheLightTheLaserHolds) {
    VirtualTime time;
    Rig rig(lineSetup({Line{}}));
    const std::string err = runLight(
        rig, time,
        {
            {10, 0.0, 5.0, false, "a dark detector with an offset of 0.25 % of the configured light"},
            {10, 0.0, 20.0, false, "and of 1 %"},
            {1, 1.8, 0.0, true, "a first lit spectrum at 1.8 times the configured light"},
            {10, 0.03, 0.0, true, "3 % of the configured light (60 counts)"},
            {1, 1.8, 0.0, true, "one spectrum at 1.8 times among them"},
            {10, 0.03, 0.0, true, "3 % again: the bright spectra set no bar"},
            {40, 1.0, 0.0, true, "the full light"},
            {40, 0.0, 20.0, false, "a laser gone dark, an offset of 1 % of its light"},
            {1, 0.05, 0.0, true, "5 % of its light"},
        });
    // The light came back for a minute once (from the first bright spectrum
    // to the 39th of the full light), and went twice.
    EXPECT_EQ(occurrences(err, "Laser 0: no light on the detector: the fit region lies "), 2u) << err;
    EXPECT_EQ(occurrences(err, "Laser 0: light on the detector again"), 1u) << err;
    EXPECT_EQ(occurrences(err, "counts (2 % of the laser's usual light of 2e+03 counts, what its definition file's "
                               "baseline gives over the fit region); its spectra are not measured"),
              1u)
        << err;
    EXPECT_EQ(occurrences(err, "counts, the highest the median of its latest measured spectra has been, which a "
                               "light that fades away does not lower (its last 32 now give 1.98e+03 counts)); its "
                               "spectra are not measured"),
              1u)
        << err;
}

// A laser whose light fades away, spectrum by spectrum, keeps the bar of the
// light it held: a dark detector with an offset of 1 % of that light is no
// light however slowly the laser went (the median of the latest spectra
// followed the fade down, and the offset passed for light), and the message
// names that light and the median the latest spectra give. A laser that fades
// to 3 % and stays there, or one that warms up from 3 % over its first eight
// spectra, measures throughout.
TEST(LineFitterLight, ALaserThatFadesOutDoesNotLowerTheBar) {
    struct Case {
        const char* what;
        std::vector<LightStep> steps;
        std::size_t noLight;
    };
    const std::vector<LightStep> full{{10, 1.0, 0.0, true, "the full light"}};
    std::vector<LightStep> warmUp;
    for (int k = 0; k < 8; ++k) warmUp.push_back({1, 0.03 + 0.97 * k / 8.0, 0.0, true, "warming up"});
    const Case cases[] = {
        {"a fade by 15 % a spectrum to dark",
         full + fade(1.0, 0.85, 0.025, "fading by 15 % a spectrum") +
             std::vector<LightStep>{{20, 0.0, 20.0, false, "dark, an offset of 1 % of the light it held"},
                                    {10, 1.0, 0.0, true, "the light back"}},
         1},
        {"a fade by 5 % a spectrum to 3 %",
         full + fade(1.0, 0.95, 0.03, "fading by 5 % a spectrum") +
             std::vector<LightStep>{{40, 0.03, 0.0, true, "held at 3 %"}},
         0},
        {"a warm-up from 3 %", warmUp + std::vector<LightStep>{{40, 0.03, 0.0, true, "3 % after it"}}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        VirtualTime time;
        Rig rig(lineSetup({Line{}}));
        const std::string err = runLight(rig, time, c.steps);
        EXPECT_EQ(occurrences(err, "no light"), c.noLight) << err;
        if (c.noLight == 0) continue;
        EXPECT_EQ(occurrences(err, "counts (2 % of the laser's usual light of 1.98e+03 counts, the highest the median "
                                   "of its latest measured spectra has been, which a light that fades away does not "
                                   "lower (its last 32 now give "),
                  1u)
            << err;
    }
}

// A light that comes and goes at every spectrum (a signal sitting at the
// bar) is said once when it goes; its return only once it has held for a
// minute, and then once; a loss after that is said again.
TEST(LineFitterLight, ALightThatComesAndGoesIsSaidOnceAndItsReturnAfterAMinute) {
    VirtualTime time;
    Rig rig(lineSetup({Line{}}));
    std::vector<LightStep> flicker{{10, 1.0, 0.0, true, "the full light"}};
    for (int k = 0; k < 20; ++k) {
        flicker.push_back({1, 0.0, 0.0, false, "flickering: dark"});
        flicker.push_back({1, 1.0, 0.0, true, "flickering: lit"});
    }
    std::string err = runLight(rig, time, flicker);
    EXPECT_EQ(occurrences(err, "Laser 0: no light on the detector"), 1u) << err;
    EXPECT_EQ(occurrences(err, "light on the detector again"), 0u) << err;
    // The last lit spectrum of the flicker and 59 more, a second apart.
    err = runLight(rig, time, {{59, 1.0, 0.0, true, "lit for 59 s"}});
    EXPECT_EQ(err, "");
    err = runLight(rig, time, {{1, 1.0, 0.0, true, "lit for 60 s"}});
    EXPECT_EQ(occurrences(err, "Laser 0: light on the detector again: it has held for 60 s"), 1u) << err;
    EXPECT_EQ(occurrences(err, "no light"), 0u) << err;
    err = runLight(rig, time, {{1, 0.0, 0.0, false, "dark again"}, {1, 1.0, 0.0, true, "lit"}});
    EXPECT_EQ(occurrences(err, "Laser 0: no light on the detector"), 1u) << err;
    EXPECT_EQ(occurrences(err, "light on the detector again"), 0u) << err;
}

// A configured baseline far above what the converter can read (a start value
// of 120000 counts) judges with what the converter reads above the zero level
// in its place: the full light measures, a dark detector with an offset of
// 20 counts does not.
TEST(LineFitterLight, AConfiguredLightBeyondTheConverterJudgesWithTheConverterLimit) {
    VirtualTime time;
    RigSetup s = lineSetup({Line{}});
    s.definition = fittest::definition({Line{}}, kWindow, 2.0, 0.0, "BASELINE 0 120000 50 0 0 T T F F T T F F\n");
    Rig high(s);
    const std::string err = runLight(high, time,
                                     {
                                         {1, 0.0, 20.0, false, "a dark detector with an offset"},
                                         {3, 1.0, 0.0, true, "the full light"},
                                     });
    // 9.99 V at 10/4095 V per count, less the zero level of 30 counts.
    EXPECT_EQ(occurrences(err, "counts (2 % of the laser's usual light of 4.06e+03 counts, the most the converter "
                               "reads above the zero level (its definition file's baseline gives 1.2e+05 counts over "
                               "the fit region)); its spectra are not measured"),
              1u)
        << err;
    EXPECT_EQ(occurrences(err, "Laser 0: light on the detector again"), 0u) << err;  // lit for 3 s only
}
