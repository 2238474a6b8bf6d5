#include "displays/xyplot.h"
#include "displays/xyplotformcontroller.h"

#include "core/vreltypes.h"
#include "logging/dataloggermanager.h"
#include "tests/core/testutil.h"
#include "tests/qt_app.h"
#include "tests/screenshot.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

namespace {

using testing::internal::CaptureStderr;
using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStderr;
using testing::internal::GetCapturedStdout;

const char* kLoggers =
    "FIXED_RATE_SIZE 1000\nVARIABLE_RATE_SIZE 1000\n"
    "CH4 CH4 R Y PPM 0\n"
    "D13C d13C R Y DEL 0\n"
    "TORR GasP C Y TORR 0\n"
    "HZ FitRate H N UNDEF 0\n";

const char* kPage =
    "TITLE \"Keeling plot\"\n"
    "DATA_RANGE 2 500 50\n"
    "PLOT CH4 PPM 1 1/CH4\n"
    "PLOT D13C DEL 0 d13C\n"
    "PLOT CH4 PPM 2 CH4\n"
    "PLOT TORR TORR 0 Pressure\n";

class XYPlotPage : public ::testing::Test {
protected:
    void SetUp() override {
        vrel::test::qtApp();
        dir.write("loggers.ini", kLoggers);
        manager = std::make_unique<DataLoggerManager>(dir.path(), "loggers.ini");
        manager->resetLoggers(0.0);
        daq.dataLoggerManager = manager.get();
        form = std::make_unique<TXYPlotForm>(nullptr, &daq);
    }

    std::string open(const std::string& page) {
        dir.write("xyplot.ini", page);
        CaptureStdout();
        CaptureStderr();
        controller = std::make_unique<XYPlotFormController>(dir.path(), "xyplot.ini", form.get(), &daq, &data);
        const std::string errors = GetCapturedStderr();
        EXPECT_EQ(GetCapturedStdout(), "Initializing XY Plot display controller.\n");
        return errors;
    }

    void tick(bool recordSignal = true) {
        controller->clearPlots();
        controller->updateData(false, recordSignal, false, "Flushing");
    }

    // Values oldest first into the variable-rate logger, one second apart.
    void store(const std::string& key, const std::vector<double>& values, dataFlag flag = REC_SIG) {
        double at = times[key];
        for (double v : values) manager->dlvr(key)->setData(flag, at++, v);
        times[key] = at;
    }

    std::vector<QPointF> plotted() const {
        const QList<QPointF> p = form->DataPoints->points();
        return {p.begin(), p.end()};
    }

    ScratchDir dir;
    std::unique_ptr<DataLoggerManager> manager;
    VRELDAQType daq{};
    VRELDataType data{};
    std::unique_ptr<TXYPlotForm> form;
    std::unique_ptr<XYPlotFormController> controller;
    std::map<std::string, double> times;
};

TEST_F(XYPlotPage, ThePageFileSetsTitleSpinnerAndSelectors) {
    EXPECT_EQ(open(kPage), "");
    EXPECT_EQ(form->Chart0->chart()->title().toStdString(), "Keeling plot");
    EXPECT_EQ(form->NumPtsSE->minimum(), 2);
    EXPECT_EQ(form->NumPtsSE->maximum(), 500);
    EXPECT_EQ(form->GetNumPts(), 50);
    ASSERT_EQ(form->XAxisCB->count(), 4);
    EXPECT_EQ(form->XAxisCB->itemText(0).toStdString(), "1/CH4");
    EXPECT_EQ(form->GetXAxisCBIndex(), 0);
    EXPECT_EQ(form->GetYAxisCBIndex(), 1);
}

TEST_F(XYPlotPage, AMissingDataRangeGetsTheStatedDefaultWithAMessage) {
    const std::string errors = open("PLOT CH4 PPM 0 CH4\nPLOT D13C DEL 0 d13C\n");
    EXPECT_EQ(errors, dir.file("xyplot.ini") + ": TITLE not given; empty used.\n" + dir.file("xyplot.ini") +
                          ": DATA_RANGE not given; 1 10000 100 used.\n");
    EXPECT_EQ(form->NumPtsSE->minimum(), 1);
    EXPECT_EQ(form->NumPtsSE->maximum(), 10000);
    EXPECT_EQ(form->GetNumPts(), 100);
    EXPECT_EQ(controller->getChartTitle(), "");
}

// The reciprocal switch 1 plots 1/x, and a value too small to invert becomes
// NaN: its pair is neither drawn nor fitted. Any other switch plots x.
TEST_F(XYPlotPage, ReciprocalSwitchAndItsGuard) {
    store("CH4", {0.0, 2.0, 4.0, 5e-11, 8.0, 10.0});  // the first, oldest entry never takes part
    store("D13C", {0.0, -30.0, -35.0, -99.0, -37.5, -38.0});
    open(kPage);
    tick();
    const std::vector<QPointF> p = plotted();
    ASSERT_EQ(p.size(), 4u);
    EXPECT_EQ(p[0], QPointF(0.1, -38.0));
    EXPECT_EQ(p[1], QPointF(0.125, -37.5));
    EXPECT_EQ(p[2], QPointF(0.25, -35.0));
    EXPECT_EQ(p[3], QPointF(0.5, -30.0));
    // The four pairs lie on y = -40 + 20 x: the NaN pair did not pull the line.
    ASSERT_EQ(form->Regression->count(), 2);
    EXPECT_NEAR(form->Regression->at(0).x(), 0.1, 1e-15);
    EXPECT_NEAR(form->Regression->at(0).y(), -38.0, 1e-9);
    EXPECT_NEAR(form->Regression->at(1).x(), 0.5, 1e-15);
    EXPECT_NEAR(form->Regression->at(1).y(), -30.0, 1e-9);

    form->XAxisCB->setCurrentIndex(2);  // CH4 with switch 2: plotted as it is
    tick();
    const std::vector<QPointF> q = plotted();
    ASSERT_EQ(q.size(), 5u);
    EXPECT_EQ(q[0], QPointF(5e-11, -99.0));
    EXPECT_EQ(q[4], QPointF(10.0, -38.0));
    EXPECT_EQ(form->Chart0->chart()->axes(Qt::Horizontal).front()->titleText().toStdString(), "CH4");
    EXPECT_EQ(form->Chart0->chart()->axes(Qt::Vertical).front()->titleText().toStdString(), "d13C");
}

// Least squares by the normal equations in long double, independent of the
// numerics' routine.
void normalEquations(const std::vector<double>& x, const std::vector<double>& y, double& a, double& b) {
    long double n = 0, sx = 0, sy = 0, sxx = 0, sxy = 0;
    for (std::size_t i = 0; i < x.size(); ++i) {
        if (std::isnan(x[i]) || std::isnan(y[i])) continue;
        n += 1;
        sx += x[i];
        sy += y[i];
        sxx += static_cast<long double>(x[i]) * x[i];
        sxy += static_cast<long double>(x[i]) * y[i];
    }
    const long double d = n * sxx - sx * sx;
    b = static_cast<double>((n * sxy - sx * sy) / d);
    a = static_cast<double>((sy - b * sx) / n);
}

TEST(XYPlotRegression, AgreesWithTheNormalEquationsAndRecoversAKnownLine) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    std::vector<double> x, y;
    unsigned seed = 7;
    for (int i = 0; i < 200; ++i) {
        seed = seed * 1103515245u + 12345u;
        x.push_back(0.4 + 0.2 * ((seed >> 8) % 1000) / 1000.0);
        y.push_back(-45.0 + 12.0 * x.back() + 0.3 * (((seed >> 4) % 101) / 50.0 - 1.0));
    }
    x[17] = nan;  // a guarded reciprocal
    y[42] = nan;
    double a = 0, b = 0, chi2 = 0, ea = 0, eb = 0;
    XYPlotFormController::linearRegression_(x, y, a, b, chi2);
    normalEquations(x, y, ea, eb);
    EXPECT_NEAR(a, ea, 1e-9);
    EXPECT_NEAR(b, eb, 1e-9);
    double residuals = 0;
    for (std::size_t i = 0; i < x.size(); ++i) {
        if (!std::isnan(x[i]) && !std::isnan(y[i])) residuals += std::pow(y[i] - ea - eb * x[i], 2);
    }
    EXPECT_NEAR(chi2, residuals, 1e-9 * residuals);

    // Exact data give back their line; a longer Y list is paired index by index.
    XYPlotFormController::linearRegression_({1, 2, 4}, {7, 5, 1, 100}, a, b, chi2);
    EXPECT_NEAR(a, 9.0, 1e-12);
    EXPECT_NEAR(b, -2.0, 1e-12);
    EXPECT_NEAR(chi2, 0.0, 1e-20);

    // No line: fewer than two pairs, or every pair at one x.
    XYPlotFormController::linearRegression_({1, nan, 3}, {1, 2, nan}, a, b, chi2);
    EXPECT_FALSE(std::isfinite(a));
    XYPlotFormController::linearRegression_({2, 2, 2}, {1, 2, 3}, a, b, chi2);
    EXPECT_FALSE(std::isfinite(a) && std::isfinite(b));
}

TEST_F(XYPlotPage, ThreeXValuesGiveALineAndRowsTwoGiveNoLine) {
    daq.acquisitionMode = 1;
    open(std::string(kPage) +
         "PANEL a PPM N 3 Intercept\n"
         "PANEL num PPM N 0 Points\n"
         "PANEL time SEC N 1 Span\n"
         "PANEL A PPM N 3 Capital\n"
         "PANEL CH4 PPM N 3 Logger\n");
    // X 1/CH4: 1/4 1/2 (newest first); Y: -35 -30.
    store("CH4", {0.0, 2.0, 4.0});
    store("D13C", {0.0, -30.0, -35.0});
    tick();
    EXPECT_EQ(form->DataPoints->count(), 2);
    EXPECT_EQ(form->Regression->count(), 0);
    EXPECT_EQ(controller->getRowValues(), (std::vector<std::string>{"SIMULATION", "\u2013", "2", "1.0"}));

    store("CH4", {8.0});
    store("D13C", {-37.5});
    tick();
    EXPECT_EQ(form->Regression->count(), 2);
    EXPECT_EQ(controller->getRowLabels(), (std::vector<std::string>{" ", "Intercept =", "Points =", "Span ="}));
    EXPECT_EQ(controller->getRowValues(), (std::vector<std::string>{"SIMULATION", "-40.000", "3", "2.0"}));
    EXPECT_EQ(form->MsgPanel->Caption(), "  SIMULATION   Intercept = -40.000   Points = 3   Span = 2.0");

    // Back to two pairs: the intercept is not carried over.
    form->NumPtsSE->setValue(2);
    tick();
    EXPECT_EQ(form->Regression->count(), 0);
    EXPECT_EQ(controller->getRowValues()[1], "\u2013");
}

TEST_F(XYPlotPage, TimeRowIsTheYQuantitysNewestMinusOldestTime) {
    open(std::string(kPage) + "PANEL time SEC Y 2 Span\nPANEL num X N 0 N\n");
    store("CH4", {1.0, 1.0, 1.0, 1.0, 1.0});  // X: five entries
    times["D13C"] = 1000.0;
    store("D13C", {0.0});
    for (double at : {1010.0, 1070.0, 1130.0}) manager->dlvr("D13C")->setData(REC_SIG, at, -40.0);
    tick();
    // Y's run 1010..1130; four X values (the oldest entry never counts), three pairs.
    EXPECT_EQ(controller->getRowValues(), (std::vector<std::string>{"1.20e+02", "4"}));
    EXPECT_EQ(form->DataPoints->count(), 3);
}

TEST_F(XYPlotPage, WhileTheSignalIsNotRecordedOnlyTheMessageIsShown) {
    open(std::string(kPage) + "PANEL num X N 0 N\n");
    store("CH4", {1.0, 2.0, 3.0, 4.0});
    store("D13C", {1.0, 2.0, 3.0, 4.0});
    tick();
    EXPECT_EQ(form->MsgPanel->Caption(), "N = 3");
    tick(false);
    EXPECT_EQ(form->MsgPanel->Caption(), "Flushing");
    EXPECT_EQ(form->DataPoints->count(), 0);
    EXPECT_EQ(form->Regression->count(), 0);
}

TEST_F(XYPlotPage, AQuantityWithoutVariableRateLoggerOrChoicePlotsNothing) {
    open("DATA_RANGE 1 100 10\nPLOT HZ UNDEF 0 Rate\nPLOT CH4 PPM 0 CH4\nPANEL num X N 0 N\nPANEL a X N 0 a\n");
    store("CH4", {1.0, 2.0, 3.0, 4.0});
    CaptureStderr();
    tick();
    tick();
    EXPECT_EQ(GetCapturedStderr(), "Map key HZ in XYPlotFormController has no variable-rate logger to plot.\n");
    EXPECT_EQ(form->DataPoints->count(), 0);
    EXPECT_EQ(controller->getRowValues(), (std::vector<std::string>{"0", "\u2013"}));

    // A page without PLOT lines has no choice to plot.
    form = std::make_unique<TXYPlotForm>(nullptr, &daq);
    open("DATA_RANGE 1 100 10\nPANEL num X N 0 N\n");
    tick();
    EXPECT_EQ(form->DataPoints->count(), 0);
    EXPECT_EQ(controller->getRowValues(), (std::vector<std::string>{"0"}));
}

// A simulated run of a Keeling mixing line: methane from 1.9 to 2.4 ppm with
// a source of -60 per mil into background air of -47 per mil.
TEST_F(XYPlotPage, RendersASimulatedRun) {
    unsigned seed = 99;
    auto noise = [&seed] {
        seed = seed * 1103515245u + 12345u;
        return ((seed >> 8) % 2001) / 1000.0 - 1.0;
    };
    std::vector<double> ch4, del;
    for (int i = 0; i < 200; ++i) {
        const double c = 1.9 + 0.5 * (0.5 + 0.5 * std::sin(i * 0.07)) + 0.002 * noise();
        ch4.push_back(c);
        del.push_back(-60.0 + (1.9 * 13.0) / c + 0.15 * noise());
    }
    store("CH4", ch4);
    store("D13C", del);
    daq.acquisitionMode = 1;
    open(std::string(kPage) + "PANEL a PP_MIL N 2 Intercept\nPANEL num X N 0 Points\nPANEL time SEC N 1 Span\n");
    form->NumPtsSE->setValue(150);
    tick();
    form->Show();
    EXPECT_FALSE(vrel::test::saveScreenshot(*form, "xyplot_keeling").empty());
}

// A page file's 100 000-character title and plot label reach the chart cut to
// what a chart can show, so drawing the page takes the time of any other
// title (a chart elides a too-wide text at every length it could cut it to).
TEST_F(XYPlotPage, AnEndlessTitleOrLabelIsCutBeforeItReachesTheChart) {
    const std::string endless(100000, 'W');
    store("CH4", {1.0, 2.0, 3.0, 4.0});
    store("D13C", {1.0, 2.0, 3.0, 4.0});
    open("TITLE " + endless + "\nPLOT CH4 PPM 0 " + endless + "\nPLOT D13C DEL 0 " + endless + "\n");
    tick();
    form->Show();
    EXPECT_FALSE(form->grab().isNull());
    const QChart* chart = form->Chart0->chart();
    EXPECT_EQ(chart->title().size(), clx::kChartTextLength);
    for (const QAbstractAxis* axis : chart->axes()) EXPECT_EQ(axis->titleText().size(), clx::kChartTextLength);
    // What the file says is kept: only the chart's copy is cut.
    EXPECT_GE(controller->getChartTitle().size(), endless.size() - 1);
}

}  // namespace
