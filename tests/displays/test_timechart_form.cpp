/*
 * Tests the time-chart form on its own, with no controller and no DAQ. It covers the panel text
 * and its font size, the one- and two-chart layouts, and the conversion and ordering of points
 * from InitData. It also covers the cut to the shortest list, the period-five average on chart 0,
 * and the click that hides the warning. InitData takes newest-first lists for one chart and
 * PlotTimeCharts turns them into oldest-first series, so each test fills the lists, plots, and
 * reads the series back.
 */
#include "displays/vrelchart.h"
#include "tests/qt_app.h"
#include "tests/screenshot.h"

#include <QFontMetrics>
#include <QMouseEvent>
#include <QTest>

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace {

// Starts the Qt application in a base class; bases are constructed before members, so the
// application exists before the fixture's form is built.
struct WithApp {
    WithApp() { vrel::test::qtApp(); }
};

class TimeChartForm : public ::testing::Test, protected WithApp {
protected:
    // No parent and no DAQ, so only the form's own drawing is tested.
    TTimeChartForm form{nullptr, nullptr};
};

// Copies a series into a vector for element-by-element checks.
std::vector<QPointF> pointsOf(const QLineSeries* s) {
    const QList<QPointF> p = s->points();
    return {p.begin(), p.end()};
}

TEST_F(TimeChartForm, StartsWithTheChartsHiddenAndTheInitialMessage) {
    EXPECT_EQ(form.MsgPanel->Caption(), "Initializing System");
    EXPECT_TRUE(form.Chart0->isHidden());
    EXPECT_TRUE(form.Chart1->isHidden());
    EXPECT_TRUE(form.RepRateWarning->isHidden());
    EXPECT_EQ(form.chartCount(), 1);
    EXPECT_EQ(form.width(), 800);
    EXPECT_EQ(form.height(), 518);
}

TEST_F(TimeChartForm, DataPanelPutsTheFirstTwoRowsOnTheFirstLine) {
    struct Case {
        std::vector<std::string> labels, values;
        const char* caption;
        int pointSize;
    };
    // One row keeps the 14-point font, two or more rows drop to 13, and no rows give an empty
    // caption at 14. The first two rows share the first line and the rest go on the second.
    const std::vector<Case> cases = {
        {{"A ="}, {"1 PPM"}, "A = 1 PPM", 14},
        {{" ", "A ="}, {"SIMULATION", "1 PPM"}, "  SIMULATION   A = 1 PPM\n", 13},
        {{"A =", "B =", "C =", "N ="}, {"1", "2", "3", "7"}, "A = 1   B = 2   \nC = 3   N = 7", 13},
        {{}, {}, "", 14},
    };
    for (const Case& c : cases) {
        form.UpdateDataPanel(c.labels, c.values);
        EXPECT_EQ(form.MsgPanel->Caption(), c.caption);
        EXPECT_EQ(form.MsgPanel->font().pointSize(), c.pointSize) << c.caption;
    }
    // A plain message brings back the 14-point font after the smaller row font.
    form.UpdateMsgPanel("Flushing");
    EXPECT_EQ(form.MsgPanel->Caption(), "Flushing");
    EXPECT_EQ(form.MsgPanel->font().pointSize(), 14);
}

// Four rows on two lines with the lower chart's selector lying on the
// panel: every line stays left of the selector and inside the panel.
TEST_F(TimeChartForm, FourPanelRowsStayClearOfTheLowerSelector) {
    // The lower selector is shown by hand so that it lies over the panel as it does for a
    // multi-panel page.
    form.show2Charts();
    form.PlotSelComboBox1->show();
    form.UpdateDataPanel({"CH4 =", "D13C =", "TORR =", "H2O ="},
                         {"1953.123 PPB", "-47.123 PP_MIL", "140.000 TORR", "12345.678 PPM"});
    const clx::TPanel& panel = *form.MsgPanel;
    const QRect area = panel.contentsRect();
    // Measures the box that the wrapped text needs inside the panel with its current font and
    // alignment.
    const QRect need = QFontMetrics(panel.font()).boundingRect(area, int(panel.alignment()), panel.text());
    EXPECT_TRUE(area.contains(need)) << "needs " << need.width() << " x " << need.height();
    EXPECT_LT(need.right(), form.PlotSelComboBox1->x());
    EXPECT_GE(need.top(), 0);
    EXPECT_LE(need.bottom(), panel.height());
}

TEST_F(TimeChartForm, OneTallChartOrTwoShortOnes) {
    form.show1Chart();
    EXPECT_EQ(form.chartCount(), 1);
    EXPECT_FALSE(form.Chart0->isHidden());
    EXPECT_EQ(form.Chart0->height(), 400);
    EXPECT_EQ(form.PlotSelComboBox0->y(), 410);
    EXPECT_TRUE(form.Chart1->isHidden());
    EXPECT_TRUE(form.PlotSelComboBox1->isHidden());

    form.show2Charts();
    EXPECT_EQ(form.chartCount(), 2);
    EXPECT_EQ(form.Chart0->height(), 200);
    EXPECT_FALSE(form.Chart1->isHidden());
    EXPECT_EQ(form.Chart1->height(), 200);
    EXPECT_EQ(form.Chart1->y(), 252);
}

// Newest-first lists as the loggers give them.
TEST_F(TimeChartForm, EachChartIsDrawnAtItsOwnTimesInDisplayUnits) {
    form.show2Charts();
    // Chart 0 is in ppb: 0.001 becomes 1 at time 10 once the lists are put oldest first, and the
    // newest average 0.0025 becomes 2.5.
    form.InitData(0, {40, 30, 20, 10}, {0.004, 0.003, 0.002, 0.001}, {0.0025, 0.002, 0.0015, 0.001}, "ppb");
    // Chart 1 is in kelvin: -41.0 + 273.15 = 232.15 at time 25, and its newest average -40.5 gives
    // 232.65.
    form.InitData(1, {35, 25}, {-40.0, -41.0}, {-40.5, -41.0}, "KELVIN");
    form.PlotTimeCharts();

    // Values and averages converted (ppb: times 1000, kelvin: plus 273.15); times untouched.
    const std::vector<QPointF> data0 = pointsOf(form.Chart0Data);
    const std::vector<QPointF> expected0 = {{10, 1}, {20, 2}, {30, 3}, {40, 4}};
    ASSERT_EQ(data0.size(), expected0.size());
    for (std::size_t i = 0; i < data0.size(); ++i) {
        EXPECT_DOUBLE_EQ(data0[i].x(), expected0[i].x());
        EXPECT_NEAR(data0[i].y(), expected0[i].y(), 1e-12);
    }
    const std::vector<QPointF> avg0 = pointsOf(form.Chart0Avg);
    ASSERT_EQ(avg0.size(), 4u);
    EXPECT_NEAR(avg0.back().y(), 2.5, 1e-12);

    // Chart 1 at its own two times, not at chart 0's.
    const std::vector<QPointF> data1 = pointsOf(form.Chart1Data);
    ASSERT_EQ(data1.size(), 2u);
    EXPECT_DOUBLE_EQ(data1[0].x(), 25);
    EXPECT_NEAR(data1[0].y(), 232.15, 1e-9);
    EXPECT_DOUBLE_EQ(data1[1].x(), 35);
    ASSERT_EQ(form.Chart1Avg->count(), 2);
    EXPECT_NEAR(form.Chart1Avg->at(1).y(), 232.65, 1e-9);
}

TEST_F(TimeChartForm, ShortListsCutThePlotAndSaySo) {
    form.show1Chart();
    // Five times, three values and four averages: the plot keeps the newest three of each, so the
    // first charted time is 3, and prints a line ending in that count.
    form.InitData(0, {5, 4, 3, 2, 1}, {50, 40, 30}, {50, 40, 30, 20}, "PPM");
    testing::internal::CaptureStdout();
    form.PlotTimeCharts();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "00: 3\n");
    EXPECT_EQ(form.Chart0Data->count(), 3);
    EXPECT_EQ(form.Chart0Data->at(0).x(), 3);  // the three newest times

    form.ClearTimeCharts();
    // Here the averages are the shortest list, so two points are kept.
    form.InitData(0, {5, 4, 3}, {50, 40, 30}, {50, 40}, "PPM");
    testing::internal::CaptureStdout();
    form.PlotTimeCharts();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "01: 2\n");
    EXPECT_EQ(form.Chart0Avg->count(), 2);

    // A single chart never draws chart 1's lists.
    form.InitData(1, {1, 2}, {1, 2}, {1, 2}, "PPM");
    form.PlotTimeCharts();
    EXPECT_EQ(form.Chart1Data->count(), 0);
}

TEST_F(TimeChartForm, ChartComputesAPeriodFiveMovingAverageOfChartZero) {
    form.show1Chart();
    std::vector<double> t, v;
    // Times 18 down to 0 with values i * i / 2, handed in newest first as the loggers give them.
    for (int i = 9; i >= 0; --i) {  // newest first
        t.push_back(i * 2.0);
        v.push_back(i * i * 0.5);
    }
    form.InitData(0, t, v, v, "PPM");
    form.PlotTimeCharts();
    // Point k (oldest first) from the fifth on is the mean of the five values up to it.
    ASSERT_EQ(form.Gas0ConcAvg->count(), 6);
    // The first point, k = 4, averages 0, 0.5, 2, 4.5 and 8 to 3.0 at time 8. Ten points give six
    // averages.
    for (int k = 4; k < 10; ++k) {
        double sum = 0;
        for (int j = k - 4; j <= k; ++j) sum += j * j * 0.5;
        const QPointF p = form.Gas0ConcAvg->at(k - 4);
        EXPECT_DOUBLE_EQ(p.x(), k * 2.0);
        EXPECT_NEAR(p.y(), sum / 5, 1e-12);
    }

    form.ClearTimeCharts();
    for (const QLineSeries* s : {form.Chart0Data, form.Chart0Avg, form.Gas0ConcAvg, form.Chart1Data, form.Chart1Avg})
        EXPECT_EQ(s->count(), 0);
}

TEST_F(TimeChartForm, ClickOnTheRepRateWarningHidesIt) {
    form.Show();
    form.RepRateWarning->show();
    QTest::mouseClick(form.RepRateWarning, Qt::LeftButton);
    EXPECT_TRUE(form.RepRateWarning->isHidden());
}

}  // namespace
