/*
 * Tests the XY-plot form on its own, with no controller or acquisition record. It covers adding
 * data pairs, drawing a regression line between two x values, the two axis selectors, the
 * point-count spinner and the one-line message panel. Each test builds a fresh form.
 */
#include "displays/xyplot.h"
#include "tests/qt_app.h"
#include "tests/screenshot.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace {

// As a base class, this runs its constructor before the form member below is built.
struct WithApp {
    WithApp() { vrel::test::qtApp(); }
};

class XYPlotForm : public ::testing::Test, protected WithApp {
protected:
    TXYPlotForm form{nullptr, nullptr};
};

// Copies a series' points into a vector so they compare with vector literals.
std::vector<QPointF> pointsOf(const QXYSeries* s) {
    const QList<QPointF> p = s->points();
    return {p.begin(), p.end()};
}

TEST_F(XYPlotForm, PairsAreAddedInAscendingXUpToTheShorterList) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // Pairs by index give (3,30), (1,10), (NaN,5) and (2,20), while 9 has no partner. The NaN pair
    // is dropped and the rest are sorted by x.
    form.AddData({3, 1, nan, 2, 9}, {30, 10, 5, 20});
    const std::vector<QPointF> p = pointsOf(form.DataPoints);
    ASSERT_EQ(p.size(), 3u);  // the NaN pair cannot be drawn, 9 has no partner
    EXPECT_EQ(p[0], QPointF(1, 10));
    EXPECT_EQ(p[1], QPointF(2, 20));
    EXPECT_EQ(p[2], QPointF(3, 30));
    // The new point is added to the earlier ones and sorts to the front.
    form.AddData({0}, {0});
    EXPECT_EQ(form.DataPoints->count(), 4);
    EXPECT_EQ(form.DataPoints->at(0), QPointF(0, 0));

    // This draws y = 1.5 - 2x from x = -1 to 4, giving the two end points (-1, 3.5) and (4, -6.5).
    form.LineParams(1.5, -2.0, -1.0, 4.0);
    EXPECT_EQ(pointsOf(form.Regression), (std::vector<QPointF>{{-1.0, 3.5}, {4.0, -6.5}}));

    form.ClearPlots();
    EXPECT_EQ(form.DataPoints->count(), 0);
    EXPECT_EQ(form.Regression->count(), 0);
}

TEST_F(XYPlotForm, SelectorsStartOnTheFirstAndSecondNames) {
    // The index is -1 until names are given.
    EXPECT_EQ(form.GetXAxisCBIndex(), -1);
    form.InitXAxisCB({"CH4", "1/CH4", "d13C"});
    form.InitYAxisCB({"CH4", "1/CH4", "d13C"});
    EXPECT_EQ(form.XAxisCB->count(), 3);
    EXPECT_EQ(form.GetXAxisCBIndex(), 0);
    EXPECT_EQ(form.GetYAxisCBIndex(), 1);
    EXPECT_EQ(form.YAxisCB->itemText(2).toStdString(), "d13C");
    form.InitYAxisCB({"CH4"});  // no second name to start on
    EXPECT_EQ(form.YAxisCB->count(), 1);
    EXPECT_EQ(form.GetYAxisCBIndex(), 0);
}

TEST_F(XYPlotForm, SpinnerTakesMinimumMaximumAndValue) {
    EXPECT_EQ(form.GetNumPts(), 100);
    form.SetNumPtsSpinner(5, 50, 20);
    EXPECT_EQ(form.NumPtsSE->minimum(), 5);
    EXPECT_EQ(form.NumPtsSE->maximum(), 50);
    EXPECT_EQ(form.GetNumPts(), 20);
    // A minimum above the previous maximum of 50 still lets the value 300 stand.
    form.SetNumPtsSpinner(200, 400, 300);  // a minimum above the old maximum
    EXPECT_EQ(form.GetNumPts(), 300);
}

TEST_F(XYPlotForm, PanelRowsStandOnOneLine) {
    // Each row appears as its label, a space and its value, with rows joined by three spaces. The
    // label " " therefore gives the two leading spaces.
    form.UpdateDataPanel({" ", "a =", "num ="}, {"SIMULATION", "-40.1", "12"});
    EXPECT_EQ(form.MsgPanel->Caption(), "  SIMULATION   a = -40.1   num = 12");
    // The message replaces the whole row caption.
    form.UpdateMsgPanel("Flushing");
    EXPECT_EQ(form.MsgPanel->Caption(), "Flushing");
    form.ChartTitle("Keeling");
    EXPECT_EQ(form.Chart0->chart()->title().toStdString(), "Keeling");
}

}  // namespace
