#include "platform/clx/axisrange.h"
#include "platform/clx/charts.h"
#include "tests/qt_app.h"

#include <QChart>
#include <QChartView>
#include <QEvent>
#include <QLineSeries>
#include <QValueAxis>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

bool roundStep(double step) {
    const double m = step / std::pow(10.0, std::floor(std::log10(step) + 1e-12));
    return std::fabs(m - 1) < 1e-9 || std::fabs(m - 2) < 1e-9 || std::fabs(m - 5) < 1e-9;
}

TEST(AxisRange, CoversTheDataOnWholeRoundSteps) {
    struct Case { double lo, hi, minStep; };
    for (const Case& c : {Case{1.8876, 1.9129, 0.001}, Case{1000, 1099, 0}, Case{-41.2, -38.9, 0.1},
                          Case{0.5000001, 0.5000002, 0}, Case{-3e-7, 8e-6, 0}, Case{12345, 98765, 0}}) {
        const clx::AxisRange r = clx::niceAxisRange(c.lo, c.hi, c.minStep);
        EXPECT_LE(r.min, c.lo);
        EXPECT_GE(r.max, c.hi);
        EXPECT_TRUE(roundStep(r.step)) << r.step;
        EXPECT_GE(r.step, c.minStep);
        const double steps = (r.max - r.min) / r.step;
        EXPECT_NEAR(steps, std::round(steps), 1e-6);
        EXPECT_LE(steps, 12) << c.lo << " " << c.hi;
        EXPECT_NEAR(r.min / r.step, std::round(r.min / r.step), 1e-6);
        // Neighbouring labels differ at the decimals given.
        EXPECT_GE(r.step * std::pow(10.0, r.decimals), 1.0 - 1e-9);
        if (r.decimals > 0) {
            EXPECT_LT(r.step * std::pow(10.0, r.decimals), 10.0);  // and no more
        }
    }
}

TEST(AxisRange, SmallestStepWidensAFlatSeries) {
    const clx::AxisRange r = clx::niceAxisRange(1.90001, 1.90003, 0.001);
    EXPECT_DOUBLE_EQ(r.step, 0.001);
    EXPECT_EQ(r.decimals, 3);
    const clx::AxisRange flat = clx::niceAxisRange(5.0, 5.0);
    EXPECT_LT(flat.min, 5.0);
    EXPECT_GT(flat.max, 5.0);
    const clx::AxisRange zero = clx::niceAxisRange(0.0, 0.0);
    EXPECT_LT(zero.min, 0.0);
    EXPECT_GT(zero.max, 0.0);
    // A constant read back with rounding noise is flat too: the axis shows the
    // value with a sensible margin, not the noise stretched over the plot.
    const clx::AxisRange noisy = clx::niceAxisRange(100.0 - 4e-12, 100.0 + 4e-12);
    EXPECT_LE(noisy.min, 99.0);
    EXPECT_GE(noisy.max, 101.0);
    EXPECT_LE(noisy.decimals, 1);
    // A real, small spread keeps its own scale.
    const clx::AxisRange small = clx::niceAxisRange(100.0, 100.0001);
    EXPECT_GT(small.min, 99.99);
    EXPECT_LT(small.max, 100.01);
    const clx::AxisRange none = clx::niceAxisRange(std::numeric_limits<double>::quiet_NaN(), 1.0);
    EXPECT_EQ(none.min, 0.0);
    EXPECT_EQ(none.max, 1.0);
}

// Counts the layout requests that reach an object.
class LayoutRequests : public QObject {
public:
    int count = 0;

protected:
    bool eventFilter(QObject*, QEvent* event) override {
        count += event->type() == QEvent::LayoutRequest;
        return false;
    }
};

// On a chart on screen: a range with other ticks asks for a layout of the
// chart, applying the same range again (a refresh that keeps the ticks) asks
// for none, and whichever range ends the axis with ticks on its steps.
TEST(AxisRange, ARefreshThatKeepsTheTicksDoesNotLayTheChartOutAgain) {
    vrel::test::qtApp();
    auto* chart = new QChart();
    auto* axis = new QValueAxis();
    chart->addAxis(axis, Qt::AlignLeft);
    auto* series = new QLineSeries();
    chart->addSeries(series);
    series->attachAxis(axis);
    QChartView* view = clx::makeChartView(chart, nullptr);
    view->resize(400, 300);
    view->show();
    LayoutRequests requests;
    chart->installEventFilter(&requests);
    auto apply = [&](double lo, double hi) {
        clx::applyAxisRange(axis, clx::niceAxisRange(lo, hi), 3);
        clx::layOutAxes(chart);
        QCoreApplication::processEvents();
        const int count = requests.count;
        requests.count = 0;
        return count;
    };
    apply(0.0, 1.0);
    EXPECT_GT(apply(-38.9, -38.2), 0);
    EXPECT_EQ(apply(-38.9, -38.2), 0);
    EXPECT_EQ(axis->tickType(), QValueAxis::TicksDynamic);
    EXPECT_DOUBLE_EQ(axis->tickInterval(), 0.2);
    EXPECT_NEAR(axis->tickAnchor(), -39.0, 1e-9);
    EXPECT_EQ(axis->labelFormat(), "%.3f");
    delete view;  // and the chart with it
}

}  // namespace
