// The frequency-axis refit, its gates and screens, the history average, the
// lock-line offset and position, the etalon stretch and the run-away test,
// on a line fitter whose line centres are placed by hand.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <sstream>

#include "fit/nrfitfactoryt.h"
#include "tests/fit/fit_rig.h"

using fittest::Line;
using fittest::Rig;
using fittest::RigSetup;

namespace {

// The true axis: point i at -1.5 + 0.0075 i GHz (the rig's). The fitter
// starts from a perturbed axis; a line whose reference centre r sits at
// point p on the true axis is seen at the perturbed axis's value of p.
constexpr double kC0 = -1.5, kC1 = 0.0075;
// The perturbed axis the fitter starts from, written into every laser's coefficient row; an
// accepted refit should move row 0 from these back to kC0 and kC1. At point 100 the true axis
// gives -0.75 GHz and this one gives -0.72 GHz.
constexpr double kP0 = -1.48, kP1 = 0.0076;

// Builds a rig whose fitter starts from the perturbed axis, with its lines placed where that axis
// sees them and the history and reference set to the true axis, so an unchanged refit is accepted
// and recovers kC0 and kC1.
struct RefitRig {
    Rig rig;
    std::vector<peak*> lines;

    // The order matters. The axis rows must be set before getVRELStructData builds the fitter's
    // axis. That intake puts the lines back at their reference centres, so the lines are placed
    // only after it.
    RefitRig(std::vector<Line> lineList, const std::string& keys) : rig(setup(lineList)) {
        rig.dir.write("boot2", "IniDir " + rig.dir.path() + "\nFIT_TYPE PEAK\nNUM_LASERS 1\n" + keys);
        rig.bootstrap = std::make_unique<Bootstrap>(rig.dir.path() + "/boot2");
        rig.daq.bootstrap = rig.bootstrap.get();
        // Five axis coefficients and a sixth value that the refit must leave alone; the first test
        // checks it is still 7.0.
        for (int laser = 0; laser < kLasers; ++laser) rig.daq.axisCoefficients[laser] = {kP0, kP1, 0, 0, 0, 7.0};
        rig.fitter->getVRELStructData();  // the perturbed axis; lines at their reference centres
        rig.model->getAllPeaks(lines);
        prime(kC0, kC1);
        rig.daq.axisReference[0] = kC0;
        rig.daq.axisReference[1] = kC1;
        // The gate cases treat this value as the end of the warm-up; the cases named "in the
        // warm-up" set it to 0 or 3 instead.
        rig.daq.lockUpdateCount = -1;
        rig.daq.axisRecalibrated = true;
        for (peak* p : lines) place(*p, 0.0);
    }

    // The definition and calibration are sized to the given lines, so the same rig serves the
    // three-line and the changed-flag or zero-range line lists.
    static RigSetup setup(const std::vector<Line>& l) {
        RigSetup s;
        s.definition = fittest::definition(l, "FIT_WINDOW_0 20 360\n", 2.0, -1.0);
        s.calibration = fittest::calibration(l.size());
        return s;
    }

    // Thirty entries of c0 and c1 (and 0 for the others).
    void prime(double c0, double c1) {
        // The five history deques are filled in step with a length of 30, which is the length the
        // accepted cases expect to find after a refit.
        std::deque<double>* h[5] = {&rig.daq.axisHistory0, &rig.daq.axisHistory1, &rig.daq.axisHistory2,
                                    &rig.daq.axisHistory3, &rig.daq.axisHistory4};
        const double v[5] = {c0, c1, 0, 0, 0};
        for (int k = 0; k < 5; ++k) h[k]->assign(30, v[k]);
        rig.daq.axisHistoryLength = 30;
    }

    // Puts a line where the perturbed axis sees it, plus an extra move (GHz).
    static void place(peak& p, double extra) {
        // The point where the reference centre lies on the true axis, seen through the perturbed
        // axis. For r = -1 GHz the point is 0.5 / 0.0075 = 66.67, and the line is placed at -1.48
        // + 0.0076 * 66.67 = -0.9733 GHz.
        const double point = (p.getOrigParam(0) - kC0) / kC1;
        p.setParam(kP0 + kP1 * point + extra, 0);
    }

    // Captures what the refit prints. In these tests an accepted refit prints one
    // "etalonfit-mean:" line and a refused one prints nothing.
    std::string refit(int n = 5) {
        testing::internal::CaptureStdout();
        rig.fitter->nrEtalonLoop(n);
        return testing::internal::GetCapturedStdout();
    }
    // A refused refit must leave row 0 on the perturbed axis, the fitter's own c0 on kP0 and the
    // history at its primed 30 entries; only the history's length is checked, not its contents.
    bool unchanged() const {
        const std::vector<double>& row = rig.daq.axisCoefficients[0];
        return row[0] == kP0 && row[1] == kP1 && rig.daq.axisHistory0.size() == 30 &&
               rig.fitter->axisCoeff_[0] == kP0;
    }
};

// Uses the stream's default formatting of six significant digits, so comparing against this text
// checks the printed mean only to that precision.
std::string meanLine(const double a[5]) {
    std::ostringstream out;
    out << "etalonfit-mean: " << a[0] << " " << a[1] << " " << a[2] << " " << a[3] << " " << a[4] << "\n";
    return out.str();
}

std::vector<Line> three() { return fittest::spread(3, 2.0); }

}  // namespace

// The newest entry goes to the front and the history is cut to 30, so the written mean is the new
// fit plus the 29 newest old entries: c0 = (-1.5 + 29 * -1.49) / 30 = -1.490333.
TEST(EtalonRefit, RecoversTheAxisAveragesOverTheHistoryAndWritesBack) {
    RefitRig r(three(), "INST_NAME Halvind\nETALON_FIT0 Y\nETALON_FIT1 Y\n");
    // Older entries 0.01 GHz and 1e-5 GHz/point away from the truth.
    r.prime(kC0 + 0.01, kC1 + 1e-5);
    const std::string out = r.refit();

    // The refit itself recovers the true axis exactly (the lines lie on it).
    ASSERT_EQ(r.rig.daq.axisHistory0.size(), 30u);  // at most the configured length
    EXPECT_NEAR(r.rig.daq.axisHistory0.front(), kC0, 1e-9);
    EXPECT_NEAR(r.rig.daq.axisHistory1.front(), kC1, 1e-12);
    EXPECT_EQ(r.rig.daq.axisHistory2.front(), 1e-10);  // not fitted, start 0: the floor

    // Written: the mean of the newest 30 entries (the new one and 29 old).
    const double a[5] = {(kC0 + 29 * (kC0 + 0.01)) / 30, (kC1 + 29 * (kC1 + 1e-5)) / 30, 1e-10, 1e-10, 1e-10};
    // The printed mean must match the averaged coefficients, including the 1e-10 floors of the
    // three unfitted ones.
    EXPECT_EQ(out, meanLine(a));
    const std::vector<double>& row = r.rig.daq.axisCoefficients[0];
    for (int k = 0; k < 5; ++k) {
        // The tolerance is relative, since c0 is near -1.5 while c1 and the floors are many orders
        // smaller.
        EXPECT_NEAR(row[k], a[k], 1e-12 * (1 + std::fabs(a[k]))) << k;
        EXPECT_EQ(r.rig.fitter->axisCoeff_[k], row[k]) << k;
    }
    EXPECT_EQ(row[5], 7.0);
    // The fitter is laser 0's, so laser 1's row keeps the perturbed c0.
    EXPECT_EQ(r.rig.daq.axisCoefficients[1][0], kP0);  // the other laser's row

    // The next intake builds its axis from them.
    r.rig.fitter->getVRELStructData();
    // The expected value holds the axis form the test relies on: c0 + c1 x plus the three floored
    // coefficients, each 1e-10, entering through x / ln x, ln x / x and 0.01, here at x = 100.
    EXPECT_NEAR(r.rig.fitter->pts2GHz0(100), a[0] + a[1] * 100 + 1e-10 * (100 / std::log(100.0) + std::log(100.0) / 100 + 0.01), 1e-12);
}

// Both fitters write into one shared history, so two refits leave two new entries at its front
// while its length stays at 30.
TEST(EtalonRefit, BothLasersPushIntoTheOneHistory) {
    RefitRig r(three(), "INST_NAME Halvind\nETALON_FIT0 Y\nETALON_FIT1 Y\n");
    // The factory shares the rig's daq, data and model but is built for laser 1, so its refit
    // writes row 1 and pushes into the same history deques.
    nrFitFactoryT<peak> second(&r.rig.daq, &r.rig.data, r.rig.model.get(), 1);
    for (peak* p : r.lines) RefitRig::place(*p, 0.0);  // the intake reset them
    r.refit();
    testing::internal::CaptureStdout();
    second.nrEtalonLoop(5);
    // Non-empty output shows laser 1's refit was accepted as well, with its lines still on the
    // true axis.
    EXPECT_NE(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(r.rig.daq.axisHistory0.size(), 30u);
    EXPECT_NEAR(r.rig.daq.axisHistory0[0], kC0, 1e-9);
    EXPECT_NEAR(r.rig.daq.axisHistory0[1], kC0, 1e-9);
    EXPECT_NEAR(r.rig.daq.axisCoefficients[1][0], kC0, 1e-9);
}

// Each case builds a fresh rig, applies an optional change and runs one refit. Accepted means a
// mean line was printed, the history is 30 long and row 0's c1 moved off kP1. Refused means no
// output and nothing changed.
TEST(EtalonRefit, GatesAndScreens) {
    struct Case {
        const char* what;
        std::string keys;
        std::function<void(RefitRig&)> change;
        bool accepted;
    };
    const std::string halvind = "INST_NAME Halvind\nETALON_FIT0 Y\nETALON_FIT1 Y\n";
    auto holdCentre = [](RefitRig& r, std::size_t i) {
        // Centre fixed: fit flags of set 0 with the area only.
        r.lines[i]->setFitFlagsForLowSNR(0.0, 1.0, 2.0);
    };
    // In the case of c1 twice the reference, the reference becomes kC1 / 2.03 = 0.003695, so the
    // fitted c1 is 2.03 times it. The c0 pair puts the limit between 1.9 and 2.1 GHz from the
    // reference.
    const std::vector<Case> cases = {
        {"peaks setting 0", halvind + "ETALON_FIT_PEAKS 0\n", nullptr, false},
        {"peaks setting 1", halvind + "ETALON_FIT_PEAKS 1\n", nullptr, false},
        {"peaks setting 7 reads as 2", halvind + "ETALON_FIT_PEAKS 7\n", nullptr, true},
        {"four lines required, three fitted", halvind + "ETALON_FIT_PEAKS 4\n", nullptr, false},
        {"three required, three fitted", halvind + "ETALON_FIT_PEAKS 3\n", nullptr, true},
        {"model without a refit", "INST_NAME SIM_CH4\nETALON_FIT0 Y\nETALON_FIT1 Y\n", nullptr, false},
        {"no model name", "ETALON_FIT0 Y\nETALON_FIT1 Y\n", nullptr, false},
        {"Gorvath, only element 0 fitted", "INST_NAME Gorvath\nETALON_FIT0 Y\nETALON_FIT1 Y\n",
         [&](RefitRig& r) { holdCentre(r, 1); holdCentre(r, 2); }, false},
        {"Gorvath, elements 0 and 2 fitted", "INST_NAME Gorvath\nETALON_FIT0 Y\nETALON_FIT1 Y\n",
         [&](RefitRig& r) { holdCentre(r, 1); }, true},
        {"Gorvath, element 0 held", "INST_NAME Gorvath\nETALON_FIT0 Y\nETALON_FIT1 Y\n",
         [&](RefitRig& r) { holdCentre(r, 0); }, false},
        {"warm-up not over", halvind, [](RefitRig& r) { r.rig.daq.axisRecalibrated = false; }, false},
        {"element 0 beyond its range", halvind, [](RefitRig& r) { RefitRig::place(*r.lines[0], 0.081); }, false},
        {"spread 0.16 after the warm-up", halvind, [](RefitRig& r) { RefitRig::place(*r.lines[1], 0.16); }, false},
        {"spread 0.16 in the warm-up", halvind,
         [](RefitRig& r) {
             RefitRig::place(*r.lines[1], 0.16);
             r.rig.daq.lockUpdateCount = 3;
         },
         true},
        {"c0 2.1 GHz from the reference", halvind, [](RefitRig& r) { r.rig.daq.axisReference[0] = kC0 + 2.1; }, false},
        {"c0 1.9 GHz from the reference", halvind, [](RefitRig& r) { r.rig.daq.axisReference[0] = kC0 + 1.9; }, true},
        {"c1 twice the reference", halvind, [](RefitRig& r) { r.rig.daq.axisReference[1] = kC1 / 2.03; }, false},
        {"c1 of the wrong sign", halvind, [](RefitRig& r) { r.rig.daq.axisReference[1] = -kC1; }, false},
        {"reference not a number", halvind,
         [](RefitRig& r) { r.rig.daq.axisReference[0] = std::numeric_limits<double>::quiet_NaN(); }, false},
        {"reference c1 zero", halvind, [](RefitRig& r) { r.rig.daq.axisReference[1] = 0.0; }, false},
        {"c0 11 sigma from the history", halvind,
         [](RefitRig& r) {
             // Fifteen entries sit at +0.012 and fifteen at +0.010 from kC0, so the mean is kC0 +
             // 0.011 and the deviation 0.001. The fitted kC0 then lies 11 deviations away; the
             // next case gives 9, which puts the limit between the two.
             for (std::size_t i = 0; i < 30; ++i) r.rig.daq.axisHistory0[i] = kC0 + 0.011 + (i % 2 ? 0.001 : -0.001);
         },
         false},
        {"c0 9 sigma from the history", halvind,
         [](RefitRig& r) {
             for (std::size_t i = 0; i < 30; ++i) r.rig.daq.axisHistory0[i] = kC0 + 0.009 + (i % 2 ? 0.001 : -0.001);
         },
         true},
        {"c0 11 sigma in the warm-up", halvind,
         [](RefitRig& r) {
             for (std::size_t i = 0; i < 30; ++i) r.rig.daq.axisHistory0[i] = kC0 + 0.011 + (i % 2 ? 0.001 : -0.001);
             // With the count at 0 the refit counts as in the warm-up, and the same 11-deviation
             // history is then let through.
             r.rig.daq.lockUpdateCount = 0;
         },
         true},
        {"history not a number", halvind,
         [](RefitRig& r) { r.rig.daq.axisHistory1[3] = std::numeric_limits<double>::quiet_NaN(); }, false},
        {"c2 not screened", halvind + "ETALON_FIT2 Y\n",
         [](RefitRig& r) {
             // The c2 history sits near 5 with a spread of 1e-6, far from anything c2 can fit, yet
             // the refit is accepted, so no deviation test is made on c2.
             for (std::size_t i = 0; i < 30; ++i) r.rig.daq.axisHistory2[i] = 5.0 + (i % 2 ? 1e-6 : -1e-6);
         },
         true},
        {"a line off the axis is left out", halvind,
         [](RefitRig& r) { r.lines[2]->setParam(50.0, 0); }, true},
        {"Nimbrel", "INST_NAME Nimbrel\n", nullptr, true},
    };
    // A fresh rig per case keeps one case's change from reaching the next.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        RefitRig r(three(), c.keys);
        // Changes run after the constructor, so they override its placing, priming and reference.
        if (c.change) c.change(r);
        const std::string out = r.refit();
        if (c.accepted) {
            EXPECT_EQ(out.rfind("etalonfit-mean: ", 0), 0u) << out;
            EXPECT_EQ(r.rig.daq.axisHistory0.size(), 30u);
            EXPECT_TRUE(std::isfinite(r.rig.daq.axisCoefficients[0][0]));
            // The written row must have moved off the perturbed slope, not just been rewritten
            // with its old value.
            EXPECT_NE(r.rig.daq.axisCoefficients[0][1], kP1);
        } else {
            EXPECT_EQ(out, "");
            EXPECT_TRUE(r.unchanged());
        }
    }
}

// A line moved to 50 GHz lies far off the axis; the refit must leave it out and still recover the
// true axis from the other two lines.
TEST(EtalonRefit, OffAxisLineDoesNotSpoilTheFit) {
    RefitRig r(three(), "INST_NAME Halvind\nETALON_FIT0 Y\nETALON_FIT1 Y\n");
    r.lines[2]->setParam(50.0, 0);
    // With a history of length 1 the mean is the new fit alone, so the row can be compared with
    // kC0 and kC1 directly, and the history is cut to one entry.
    r.rig.daq.axisHistoryLength = 1;  // the written value is the fitted one
    r.refit();
    EXPECT_NEAR(r.rig.daq.axisCoefficients[0][0], kC0, 1e-9);
    EXPECT_NEAR(r.rig.daq.axisCoefficients[0][1], kC1, 1e-12);
    EXPECT_EQ(r.rig.daq.axisHistory0.size(), 1u);
}

// With this model name and key, c0 stays at its start value kP0 and c1 is fitted. The written c1
// equals the fit even though the primed c1 history is 1e-5 away, so c1 is not averaged here.
TEST(EtalonRefit, MardovanHoldingC0FitsAndWritesC1Unaveraged) {
    RefitRig r(three(), "INST_NAME Mardovan\nADJUST_ETALON Y1\n");
    r.prime(kC0, kC1 + 1e-5);
    const std::string out = r.refit();
    // c0 held at its start value; the least-squares slope through elements
    // 0 and 1 with that intercept.
    double sxy = 0, sxx = 0;
    for (int i = 0; i < 2; ++i) {
        const double x = r.rig.fitter->GHz2pts(r.lines[static_cast<std::size_t>(i)]->getCenter());
        const double y = r.lines[static_cast<std::size_t>(i)]->getOrigParam(0);
        sxy += x * (y - kP0);
        sxx += x * x;
    }
    const double a[5] = {kP0, sxy / sxx, 1e-10, 1e-10, 1e-10};
    EXPECT_EQ(out, meanLine(a));
    EXPECT_NEAR(r.rig.daq.axisCoefficients[0][1], sxy / sxx, 1e-12);
    EXPECT_EQ(r.rig.daq.axisCoefficients[0][0], kP0);
}

// AvgStdev averages the first axisHistoryLength entries from the front of the deque and divides
// the squared spread by that count.
TEST(AxisHistory, MeanAndDeviationOverTheConfiguredLength) {
    RefitRig r(three(), "");
    std::deque<double> h;
    for (int i = 0; i < 40; ++i) h.push_back(i);
    double mean = -1, dev = -1;
    r.rig.daq.axisHistoryLength = 30;
    // The entries used are 0 to 29. Their mean is 14.5 and their variance is (30 * 30 - 1) / 12 =
    // 74.92.
    r.rig.fitter->AvgStdev(h, mean, dev);
    EXPECT_DOUBLE_EQ(mean, 14.5);
    EXPECT_NEAR(dev, std::sqrt((30.0 * 30.0 - 1.0) / 12.0), 1e-12);  // divided by L, not L - 1

    r.rig.daq.axisHistoryLength = 2;
    // Length 2 takes only the entries 0 and 1.
    r.rig.fitter->AvgStdev(h, mean, dev);
    EXPECT_DOUBLE_EQ(mean, 0.5);
    EXPECT_EQ(dev, 0.0);

    std::deque<double> same(30, 4.25);
    r.rig.daq.axisHistoryLength = 30;
    r.rig.fitter->AvgStdev(same, mean, dev);
    EXPECT_EQ(mean, 4.25);
    EXPECT_EQ(dev, 0.0);

    // A history shorter than the length is averaged over what it holds.
    std::deque<double> shortOne = {1.0, 2.0, 6.0};
    // Here the deviations are -2, -1 and 3, whose squares add up to 14, divided by the three
    // entries held.
    r.rig.fitter->AvgStdev(shortOne, mean, dev);
    EXPECT_DOUBLE_EQ(mean, 3.0);
    EXPECT_NEAR(dev, std::sqrt(14.0 / 3.0), 1e-12);
}

TEST(LockLine, OffsetTable) {
    std::vector<Line> held = three();
    held[0].flags = "A";  // centre of line 0 held
    std::vector<Line> noRange = three();
    for (Line& l : noRange) l.range = 0.0;
    struct Case {
        const char* what;
        std::vector<Line> lines;
        std::vector<double> moves;  // GHz, per line, from the reference centre
        std::vector<int> targets;
        double expected;  // NaN: the ramp-target form, computed below
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const std::vector<Case> cases = {
        {"no line with a range", noRange, {0.01, 0.02, 0.03}, {}, 0.0},
        {"sum of the counted displacements", three(), {0.01, 0.02, -0.005}, {}, 0.025},
        {"a fitted line beyond its range does not count", three(), {0.01, 0.09, 0.02}, {}, 0.03},
        {"every line beyond its range", three(), {0.09, -0.09, 0.1}, {}, 0.0},
        {"a held centre counts however far it moved", held, {0.5, 0.02, 0.0}, {}, 0.52},
        {"ramp target", three(), {0.01, 0.02, 0.0}, {120}, nan},
        {"ramp target, first line not counted", three(), {0.2, 0.02, 0.0}, {120, 5}, nan},
        {"ramp target but nothing counts", three(), {0.2, 0.2, 0.2}, {120}, 0.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        RefitRig r(c.lines, "");
        for (std::size_t i = 0; i < r.lines.size(); ++i)
            r.lines[i]->setParam(r.lines[i]->getOrigParam(0) + c.moves[i], 0);
        const std::vector<int> targets = c.targets;
        // The lambda holds its own copy of the targets; an empty list selects the sum form.
        r.rig.fitter->setRampTargetSource([targets] { return targets; });
        const double got = r.rig.fitter->getSpectraOffset();
        if (std::isnan(c.expected)) {
            // The target point is read on the perturbed axis the fitter still uses: target 120 is
            // -1.48 + 0.0076 * 120 = -0.568 GHz.
            const double target = kP0 + kP1 * c.targets[0];
            EXPECT_NEAR(got, r.lines[0]->getCenter() - target, 1e-12);
        } else {
            EXPECT_NEAR(got, c.expected, 1e-12);
        }
    }
}

TEST(LockLine, PositionOfTheFirstLine) {
    RefitRig r(three(), "");
    // Line 0 at reference -1 GHz: point 66.67 of the true axis, where the
    // perturbed axis sees it.
    EXPECT_NEAR(r.rig.fitter->getLockPeakPos(), (r.lines[0]->getOrigParam(0) - kC0) / kC1, 1e-9);
}

// Each adjustEtalon call divides the current stretch by its argument: 1 / 0.5 = 2, then 2 / 4 =
// 0.5. resetEtalon returns it to 1.
TEST(EtalonStretch, AdjustResetDeviationAndRunAway) {
    {
        RefitRig r(three(), "");
        r.rig.fitter->adjustEtalon(0.5);
        EXPECT_EQ(r.rig.fitter->getEtalonStretch(), 2.0);
        r.rig.fitter->adjustEtalon(4.0);
        EXPECT_EQ(r.rig.fitter->getEtalonStretch(), 0.5);
        r.rig.fitter->resetEtalon();
        EXPECT_EQ(r.rig.fitter->getEtalonStretch(), 1.0);
    }
    {
        std::vector<Line> held = three();
        held[0].flags = "A";
        RefitRig r(held, "");
        r.rig.fitter->adjustEtalon(0.5);
        EXPECT_EQ(r.rig.fitter->getEtalonStretch(), 1.0);
    }
    {
        RefitRig r(three(), "");
        const double r0 = r.lines[0]->getOrigParam(0), r1 = r.lines[1]->getOrigParam(0);
        r.lines[0]->setParam(r0 + 0.01, 0);
        r.lines[1]->setParam(r1 + 0.03, 0);
        EXPECT_NEAR(r.rig.fitter->etalonDeviation(), (r1 + 0.03 - r0 - 0.01) / (r1 - r0), 1e-12);
        EXPECT_FALSE(r.rig.fitter->XRunAway(0));
        r.lines[2]->setParam(r.lines[2]->getOrigParam(0) + 0.081, 0);
        EXPECT_TRUE(r.rig.fitter->XRunAway(0));
    }
    {
        std::vector<Line> noRange = three();
        for (Line& l : noRange) l.range = 0.0;
        RefitRig r(noRange, "");
        for (peak* p : r.lines) p->setParam(p->getOrigParam(0), 0);
        EXPECT_FALSE(r.rig.fitter->XRunAway(0));
        r.lines[1]->setParam(r.lines[1]->getOrigParam(0) + 1e-9, 0);
        // With every range 0, lines exactly at their reference are fine, but a 1e-9 GHz move
        // already counts as running away.
        EXPECT_TRUE(r.rig.fitter->XRunAway(0));
    }
}
