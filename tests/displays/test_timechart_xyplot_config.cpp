// The example configurations' time-chart and XY-plot pages: their files
// read without a refused line, and every key they chart or plot has the
// variable-rate logger the pages read.
#include "displays/timechartformcontroller.h"
#include "displays/vrelchart.h"
#include "displays/xyplot.h"
#include "displays/xyplotformcontroller.h"

#include "core/bootstrap.h"
#include "core/vreltypes.h"
#include "logging/dataloggermanager.h"
#include "tests/qt_app.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace {

using testing::internal::CaptureStderr;
using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStderr;
using testing::internal::GetCapturedStdout;

TEST(ExampleConfigurations, PagesReadCleanlyAndFindTheirLoggers) {
    // Called before any form is built in this test, as the fixture in the form tests does.
    vrel::test::qtApp();
    // Each example configuration is read in turn, and SCOPED_TRACE names the one whose check
    // failed.
    for (const char* name : {"sim", "sim2", "sim-basis"}) {
        SCOPED_TRACE(name);
        const std::string root = VREL_SOURCE_DIR;
        // Output is captured while the boot file, loggers and both pages are read. Standard output
        // is then dropped, and standard error must stay empty, so any line a reader refuses and
        // reports fails the test.
        CaptureStdout();
        CaptureStderr();
        Bootstrap boot(root + "/config/" + name + "/vrel.boot");
        const std::string dir = root + "/" + boot.get("IniDir");
        DataLoggerManager manager(dir, boot.get("DataLoggerManager"));
        ASSERT_TRUE(manager.isRead());
        manager.resetLoggers(0.0);
        VRELDAQType daq{};
        daq.dataLoggerManager = &manager;
        daq.acquisitionMode = 1;
        VRELDataType data{};

        // Both pages must be named in the boot file before their controllers are built from those
        // names.
        ASSERT_FALSE(boot.get("timeChartFormController").empty());
        ASSERT_FALSE(boot.get("xyPlotFormController").empty());
        TTimeChartForm timeChart(nullptr, &daq);
        TimeChartFormController chartController(dir, boot.get("timeChartFormController"), &timeChart, &daq, &data);
        TXYPlotForm xyPlot(nullptr, &daq);
        XYPlotFormController xyController(dir, boot.get("xyPlotFormController"), &xyPlot, &daq, &data);
        GetCapturedStdout();
        EXPECT_EQ(GetCapturedStderr(), "");

        // Every offered quantity charted and plotted, with data in all of them.
        for (const auto& [key, logger] : manager.dlmfr()) {
            // Each key is given five entries at times 0 to 4, valued 1 to 5. They go into its
            // fixed-rate logger and, if the key has one, into its variable-rate logger as well.
            for (int i = 0; i < 5; ++i) {
                logger->setData(REC_SIG, i, 1.0 + i);
                if (DataLogger* vr = manager.dlvr(key)) vr->setData(REC_SIG, i, 1.0 + i);
            }
        }
        CaptureStdout();
        CaptureStderr();
        // Both chart selectors are set to the same index, and the first flag alternates with k.
        for (int k = 0; k < timeChart.PlotSelComboBox0->count(); ++k) {
            timeChart.PlotSelComboBox0->setCurrentIndex(k);
            timeChart.PlotSelComboBox1->setCurrentIndex(k);
            chartController.clearCharts();
            chartController.updatePanel(k % 2 == 0, true, true, "", 5);
            chartController.updateCharts(k % 2 == 0);
            // Five stored entries give four points, because the oldest entry never takes part, as
            // the XY-plot page tests show.
            EXPECT_EQ(timeChart.Chart0Data->count(), 4);
        }
        for (int k = 0; k < xyPlot.XAxisCB->count(); ++k) {
            xyPlot.XAxisCB->setCurrentIndex(k);
            xyPlot.YAxisCB->setCurrentIndex(k);
            xyController.clearPlots();
            // The second argument is the record-signal flag. With it true, points are drawn rather
            // than only the message.
            xyController.updateData(false, true, true, "");
            EXPECT_EQ(xyPlot.DataPoints->count(), 4);
        }
        // An empty standard error here means no key lacked the variable-rate logger the plot
        // reads. Otherwise the controller would print its "has no variable-rate logger to plot"
        // line.
        GetCapturedStdout();
        EXPECT_EQ(GetCapturedStderr(), "");
        EXPECT_EQ(timeChart.Chart1->isHidden(), false);
        EXPECT_GE(xyController.getRowLabels().size(), 3u);
    }
}

}  // namespace
