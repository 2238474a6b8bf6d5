/*
 * Drives the time-chart page controller end to end over a scratch folder. Each test writes a
 * logger definition and a page file, stores timed values into the fixed-rate and variable-rate
 * loggers, builds the controller over a form and runs the display tick. It then reads back the
 * form's series, selectors and panel caption and the controller's rows. store advances one clock
 * shared by every key. The controller is given its form when it is built, so a test that opens a
 * second page first builds a fresh form.
 */
#include "displays/timechartformcontroller.h"
#include "displays/vrelchart.h"

#include "core/vreltypes.h"
#include "logging/dataloggermanager.h"
#include "tests/core/testutil.h"
#include "tests/qt_app.h"
#include "tests/screenshot.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

namespace {

using testing::internal::CaptureStderr;
using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStderr;
using testing::internal::GetCapturedStdout;

// Four keys for the pages below. HZ is the only one marked N in its fourth field, and a later test
// expects it to have no variable-rate logger to chart.
const char* kLoggers =
    "FIXED_RATE_SIZE 1000\nVARIABLE_RATE_SIZE 1000\n"
    "CH4 CH4 R Y PPM 0\n"
    "TORR GasP C Y TORR 0\n"
    "D13C d13C R Y DEL 0\n"
    "HZ FitRate H N UNDEF 0\n";

// A page with its loggers, form and controller over a scratch folder.
class TimeChartPage : public ::testing::Test {
protected:
    void SetUp() override {
        vrel::test::qtApp();
        dir.write("loggers.ini", kLoggers);
        manager = std::make_unique<DataLoggerManager>(dir.path(), "loggers.ini");
        manager->resetLoggers(0.0);  // times are stored as given
        daq.dataLoggerManager = manager.get();
        form = std::make_unique<TTimeChartForm>(nullptr, &daq);
    }

    void open(const std::string& page) {
        dir.write("timechart.ini", page);
        CaptureStdout();
        // The controller reads the page file when it is built, so the file must already be
        // written. Stdout is captured to check that building it prints exactly one initialisation
        // line.
        controller = std::make_unique<TimeChartFormController>(dir.path(), "timechart.ini", form.get(), &daq, &data);
        EXPECT_EQ(GetCapturedStdout(), "Initializing time chart display controller.\n");
    }

    // The main window's display tick.
    void tick(bool batch, bool recordSignal = true, int nFits = 5) {
        // The order is clear, fill the panel, then redraw the charts. nFits is how many of the
        // newest fixed-rate entries the non-batch rows average: with 2, the CH4 entries 2 and 3
        // give 2500.0 PPB.
        controller->clearCharts();
        controller->updatePanel(batch, recordSignal, true, "Flushing", nFits);
        controller->updateCharts(batch);
    }

    // Stores values in both loggers of a key, oldest first, one second apart.
    void store(const std::string& key, dataFlag flag, const std::vector<double>& values) {
        for (double v : values) {
            manager->dlfr(key)->setData(flag, t, v);
            // dlvr gives null for a key without a variable-rate logger, so such a key gets only
            // the fixed-rate entry.
            if (DataLogger* vr = manager->dlvr(key)) vr->setData(flag, t, v);
            // All keys share this clock, so after four CH4 values from t = 100 the next key starts
            // at 104.
            t += 1.0;
        }
    }

    ScratchDir dir;
    std::unique_ptr<DataLoggerManager> manager;
    VRELDAQType daq{};
    VRELDataType data{};
    std::unique_ptr<TTimeChartForm> form;
    std::unique_ptr<TimeChartFormController> controller;
    double t = 100.0;
};

// Copies a series into a vector so that whole point lists can be compared with EXPECT_EQ.
std::vector<QPointF> pointsOf(const QLineSeries* s) {
    const QList<QPointF> p = s->points();
    return {p.begin(), p.end()};
}

// The number after N matches the decimals of each row (2500.0 PPB, 141.00 TORR, -40.50 PP_MIL).
// CH4 is logged in PPM and shown in PPB, and the quoted label appears without its quotes in the
// selector.
const char* kThreePanels =
    "PANEL CH4 PPB N 1 Methane\n"
    "PANEL TORR TORR N 2 Pressure\n"
    "PANEL D13C PP_MIL N 2 \"d13C\"\n";

TEST_F(TimeChartPage, SelectorsFollowThePanelCountAndTheChartCount) {
    struct Case {
        std::string page;
        bool selector0, selector1;
        int items0, items1, index1;
        int chartCount;
    };
    const std::string three = kThreePanels;
    // A single panel gets no selectors whatever the chart count, and the count keyword is matched
    // in any case. A count of 3 falls back to two charts, with the second selector shown but empty
    // at index -1.
    const std::vector<Case> cases = {
        {"PANEL CH4 PPM N 3 Methane\nNUM_CHARTS 2\n", false, false, 0, 0, -1, 2},
        {three + "NUM_CHARTS 1\n", true, false, 3, 0, -1, 1},
        {three + "num_charts 2\n", true, true, 3, 3, 1, 2},
        {three + "NUM_CHARTS 3\n", true, true, 3, 0, -1, 2},
        {three, true, false, 3, 0, -1, 1},  // one chart by default
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.page);
        // Each case gets a fresh form, since open builds a new controller over the current one.
        form = std::make_unique<TTimeChartForm>(nullptr, &daq);
        open(c.page);
        tick(false);
        EXPECT_EQ(!form->PlotSelComboBox0->isHidden(), c.selector0);
        EXPECT_EQ(!form->PlotSelComboBox1->isHidden(), c.selector1 && c.chartCount == 2);
        EXPECT_EQ(form->PlotSelComboBox0->count(), c.items0);
        EXPECT_EQ(form->PlotSelComboBox1->count(), c.items1);
        EXPECT_EQ(form->PlotSelComboBox1->currentIndex(), c.index1);
        EXPECT_EQ(form->chartCount(), c.chartCount);
        EXPECT_EQ(form->Chart1->isHidden(), c.chartCount == 1);
        EXPECT_EQ(form->Chart0->height(), c.chartCount == 1 ? 400 : 200);
        if (c.items0 > 0) {
            EXPECT_EQ(form->PlotSelComboBox0->currentIndex(), 0);
            EXPECT_EQ(form->PlotSelComboBox0->itemText(2).toStdString(), "d13C");
        }
        if (c.chartCount == 1 && c.selector0) {
            EXPECT_EQ(form->PlotSelComboBox0->y(), 410);
        }
    }
}

TEST_F(TimeChartPage, OnePanelIsChartedInBothChartsAndAThirdChartCountChartsTheFirstEntry) {
    store("CH4", REC_SIG, {1.0, 2.0, 3.0, 4.0});
    store("TORR", REC_SIG, {140.0, 141.0, 142.0, 143.0});
    open("PANEL CH4 PPM N 3 Methane\nNUM_CHARTS 2\n");
    tick(false);
    EXPECT_EQ(pointsOf(form->Chart0Data), pointsOf(form->Chart1Data));
    EXPECT_EQ(form->Chart0Data->count(), 3);  // the oldest entry never takes part

    form = std::make_unique<TTimeChartForm>(nullptr, &daq);
    open(std::string(kThreePanels) + "NUM_CHARTS 3\n");
    // Choosing TORR in the upper selector puts it on chart 0; 141 is its first charted value
    // because 140 is dropped. Chart 1 stays on entry 0, CH4, where 2.0 PPM shows as 2000 PPB.
    form->PlotSelComboBox0->setCurrentIndex(1);
    tick(false);
    EXPECT_EQ(controller->getChoice0(), 1);
    EXPECT_EQ(controller->getChoice1(), 0);
    ASSERT_EQ(form->Chart0Data->count(), 3);
    EXPECT_EQ(form->Chart0Data->at(0).y(), 141.0);
    ASSERT_EQ(form->Chart1Data->count(), 3);
    EXPECT_NEAR(form->Chart1Data->at(0).y(), 2000.0, 1e-9);  // CH4 in PPB
}

// The newest recorded run: a NORMAL entry breaks the run, so only what
// follows it is charted, at the logger's times, newest last on the chart.
struct Series {
    std::vector<double> times, values;  // oldest first
};

TEST_F(TimeChartPage, ChartsTheNewestRunWithAMovingAverageOfTenOrARunningAverageInBatch) {
    // These three values lie before the NORMAL break and must not appear; all 25 values stored
    // after it are charted.
    store("CH4", REC_SIG, {9.0, 9.0, 9.0});
    store("CH4", NORMAL, {5.0});
    Series run;
    for (int i = 0; i < 25; ++i) {
        run.times.push_back(t);
        // A slow rise with a small repeating ripple. For i = 1 the value is 1.8 + 0.01 + 0.003 * 2
        // = 1.816, charted as 1816 PPB.
        run.values.push_back(1.8 + 0.01 * i + 0.003 * ((i * 7) % 5));
        store("CH4", REC_SIG, {run.values.back()});
    }
    open(kThreePanels);

    for (const bool batch : {false, true}) {
        SCOPED_TRACE(batch ? "batch" : "not batch");
        tick(batch);
        const std::vector<QPointF> data = pointsOf(form->Chart0Data);
        const std::vector<QPointF> avg = pointsOf(form->Chart0Avg);
        ASSERT_EQ(data.size(), run.values.size());
        ASSERT_EQ(avg.size(), run.values.size());
        for (std::size_t k = 0; k < run.values.size(); ++k) {
            // Times as stored; values and averages in PPB.
            EXPECT_EQ(data[k].x(), run.times[k]);
            EXPECT_EQ(avg[k].x(), run.times[k]);
            EXPECT_NEAR(data[k].y(), run.values[k] * 1000.0, 1e-9);
            // Outside batch each point averages up to the last ten values, so k = 12 averages run
            // values 3 to 12. In batch it is the running mean from the run's first value.
            const std::size_t from = batch ? 0 : (k >= 9 ? k - 9 : 0);
            double sum = 0;
            for (std::size_t j = from; j <= k; ++j) sum += run.values[j];
            EXPECT_NEAR(avg[k].y(), 1000.0 * sum / static_cast<double>(k - from + 1), 1e-9) << k;
        }
    }
    // The axis shows the units of the charted entry.
    EXPECT_EQ(form->Chart0->chart()->axes(Qt::Vertical).front()->titleText().toStdString(), "PPB");
}

TEST_F(TimeChartPage, ASinglePointRunIsItsOwnAverage) {
    store("CH4", NORMAL, {5.0});
    store("CH4", REC_SIG, {1.9});
    open(kThreePanels);
    for (const bool batch : {false, true}) {
        tick(batch);
        ASSERT_EQ(form->Chart0Data->count(), 1);
        EXPECT_EQ(form->Chart0Avg->at(0), form->Chart0Data->at(0));
        EXPECT_EQ(form->Gas0ConcAvg->count(), 0);  // fewer points than its period
    }
}

TEST_F(TimeChartPage, EachOfTwoChartsStandsAtItsOwnQuantitysTimes) {
    store("CH4", REC_SIG, {1.0, 1.1, 1.2, 1.3, 1.4, 1.5});  // t 100..105
    store("D13C", REC_SIG, {-40.0, -41.0, -42.0});           // t 106..108
    open(std::string(kThreePanels) + "NUM_CHARTS 2\n");
    form->PlotSelComboBox1->setCurrentIndex(2);
    tick(false);
    const std::vector<QPointF> ch4 = pointsOf(form->Chart0Data);
    // CH4's oldest entry at t = 100 is left out, leaving 101 to 105. D13C likewise drops 106,
    // leaving only 107 and 108 on chart 1.
    ASSERT_EQ(ch4.size(), 5u);
    EXPECT_EQ(ch4.front().x(), 101.0);
    EXPECT_EQ(ch4.back().x(), 105.0);
    const std::vector<QPointF> del = pointsOf(form->Chart1Data);
    ASSERT_EQ(del.size(), 2u);
    EXPECT_EQ(del.front(), QPointF(107.0, -41.0));
    EXPECT_EQ(del.back(), QPointF(108.0, -42.0));
}

TEST_F(TimeChartPage, RowsUseTheFixedRateLoggerOrInBatchTheVariableRateOne) {
    store("CH4", REC_SIG, {0.0, 1.0, 2.0, 3.0});
    store("TORR", REC_SIG, {0.0, 140.0, 142.0});
    store("D13C", REC_SIG, {-40.0, -41.0});
    // The variable-rate loggers hold their own averages.
    manager->dlvr("D13C")->setData(REC_SIG, t++, -44.0);
    // Mode 1 adds the leading blank-labelled SIMULATION row.
    daq.acquisitionMode = 1;
    open(kThreePanels);

    CaptureStderr();
    // With nFits = 2 each row averages the two newest fixed-rate entries: CH4 (2 + 3) / 2 = 2500.0
    // PPB, TORR (140 + 142) / 2, D13C (-40 - 41) / 2. The -44 stored only in the variable-rate
    // logger plays no part.
    tick(false, true, 2);
    EXPECT_EQ(GetCapturedStderr(), "");
    EXPECT_EQ(controller->getRowLabels(), (std::vector<std::string>{" ", "Methane =", "Pressure =", "d13C ="}));
    EXPECT_EQ(controller->getRowValues(),
              (std::vector<std::string>{"SIMULATION", "2500.0 PPB", "141.00 TORR", "-40.50 PP_MIL"}));
    EXPECT_EQ(form->MsgPanel->Caption(),
              "  SIMULATION   Methane = 2500.0 PPB   \nPressure = 141.00 TORR   d13C = -40.50 PP_MIL");

    // In batch the rows come from the variable-rate logger, carry a spread after +/-, and gain an
    // N row with the number of entries averaged.
    tick(true);
    ASSERT_EQ(controller->getRowLabels().size(), 5u);
    // -40 -41 -44: the whole run of the variable-rate logger.
    EXPECT_EQ(controller->getRowValues()[3].substr(0, 11), "-41.67 +/- ");
    EXPECT_EQ(controller->getRowValues()[3].substr(controller->getRowValues()[3].size() - 7), " PP_MIL");
    EXPECT_EQ(controller->getRowLabels()[4], "N =");
    EXPECT_EQ(controller->getRowValues()[4], "3");

    // While the signal is not recorded the message stands in the panel and
    // the charts are still drawn.
    controller->clearCharts();
    // With recordSignal false the panel shows the message instead of the rows.
    controller->updatePanel(false, false, false, "Flushing", 5);
    controller->updateCharts(false);
    EXPECT_EQ(form->MsgPanel->Caption(), "Flushing");
    EXPECT_EQ(form->Chart0Data->count(), 3);
}

TEST_F(TimeChartPage, AKeyWithoutAVariableRateLoggerIsReportedOnceAndLeavesItsChartEmpty) {
    store("HZ", REC_SIG, {12.0, 12.5, 12.4});
    open("PANEL HZ UNDEF N 1 Rate\nPANEL NOPE PPM N 1 Nothing\nNUM_CHARTS 2\n");
    CaptureStderr();
    // Over two ticks the doesn't-exist line for NOPE appears each time, while the two
    // variable-rate lines appear only once, in the order expected below.
    tick(false);
    tick(false);
    const std::string errors = GetCapturedStderr();
    EXPECT_EQ(form->Chart0Data->count(), 0);
    EXPECT_EQ(form->Chart1Data->count(), 0);
    EXPECT_EQ(errors,
              "Map key NOPE in TimeChartFormController doesn't exist.\n"
              "Map key HZ in TimeChartFormController has no variable-rate logger to chart.\n"
              "Map key NOPE in TimeChartFormController has no variable-rate logger to chart.\n"
              "Map key NOPE in TimeChartFormController doesn't exist.\n");
    // HZ's row still comes from its fixed-rate logger: (12 + 12.5 + 12.4) / 3 = 12.3 with one
    // decimal. NOPE yields no row.
    EXPECT_EQ(controller->getRowValues(), (std::vector<std::string>{"12.3 UNDEF"}));
}

TEST_F(TimeChartPage, AMissingPageFileGivesEmptyChartsWithoutSelectors) {
    CaptureStdout();
    controller = std::make_unique<TimeChartFormController>(dir.path(), "absent.ini", form.get(), &daq, &data);
    // The construction output is discarded; only the page's state is checked.
    GetCapturedStdout();
    store("CH4", REC_SIG, {1.0, 2.0});
    tick(false);
    EXPECT_TRUE(form->PlotSelComboBox0->isHidden());
    EXPECT_EQ(form->Chart0Data->count(), 0);
    EXPECT_EQ(form->MsgPanel->Caption(), "");
}

// A simulated run: methane slowly rising with noise, the pressure held near
// its set point, rendered in both layouts.
TEST_F(TimeChartPage, RendersASimulatedRun) {
    store("CH4", NORMAL, {1.9});
    // A fixed seed makes the rendered noise the same on every run; the unsigned arithmetic wraps
    // modulo 2^32.
    unsigned seed = 12345;
    auto noise = [&seed] {
        seed = seed * 1103515245u + 12345u;
        // Drops the low eight bits, then maps a remainder from 0 to 2000 onto -1.0 to 1.0 in steps
        // of 0.001.
        return ((seed >> 8) % 2001) / 1000.0 - 1.0;
    };
    for (int i = 0; i < 300; ++i) {
        // Only the variable-rate loggers carry noise, so it shows on the charts, while the
        // non-batch rows average the smooth fixed-rate values.
        manager->dlvr("CH4")->setData(REC_SIG, t, 1.9 + 0.00004 * i + 0.0015 * noise());
        manager->dlfr("CH4")->setData(REC_SIG, t, 1.9 + 0.00004 * i);
        manager->dlvr("TORR")->setData(REC_SIG, t, 140.0 + 0.05 * noise());
        manager->dlfr("TORR")->setData(REC_SIG, t, 140.0);
        t += 2.0;
    }
    daq.acquisitionMode = 1;
    open("PANEL CH4 PPM N 4 12CH4\nPANEL TORR TORR N 2 Pressure\nNUM_CHARTS 2\n");
    tick(false);
    form->Show();
    EXPECT_FALSE(vrel::test::saveScreenshot(*form, "timechart_two_charts").empty());

    form = std::make_unique<TTimeChartForm>(nullptr, &daq);
    open("PANEL CH4 PPM N 4 12CH4\nPANEL TORR TORR N 2 Pressure\n");
    // The same data in the one-chart batch layout, where the rows carry spreads and an N count.
    tick(true, true);
    form->Show();
    EXPECT_FALSE(vrel::test::saveScreenshot(*form, "timechart_one_chart_batch").empty());
}

}  // namespace
