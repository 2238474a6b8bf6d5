// A page file as the numeric, time-chart and XY-plot pages take it: each
// page's controller reads the input as its own page file and fills its form,
// one display refresh runs on a small set of loggers, and each form is drawn
// offscreen. Whatever the file holds, reading, refreshing and drawing end in
// bounded time and memory (libFuzzer's -timeout and -rss_limit_mb), and the
// charts are never handed a text longer than they can show.
#include <QAbstractAxis>
#include <QApplication>
#include <QChart>
#include <QChartView>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <iostream>
#include <memory>

#include "core/vreltypes.h"
#include "displays/numericformcontroller.h"
#include "displays/timechartformcontroller.h"
#include "displays/vrelchart.h"
#include "displays/vrelnum.h"
#include "displays/xyplot.h"
#include "displays/xyplotformcontroller.h"
#include "logging/dataloggermanager.h"
#include "platform/clx/clx.h"
#include "support.h"

// Qt's own caches (fonts, styles) live for the whole process.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libQt6\nleak:libfontconfig\nleak:libfreetype\nleak:libglib\n";
}

namespace {

const char* const kLoggers =
    "FIXED_RATE_SIZE 100\nVARIABLE_RATE_SIZE 100\n"
    "12CH4 12CH4 R Y PPM 0\n"
    "GAS_TORR GasP C Y TORR 0\n"
    "GAS_CELSIUS GasT C Y CELSIUS 0\n"
    "HZ FitRate H N UNDEF 0\n";

struct Pages {
    VRELDAQType daq{};
    VRELDataType data{};
    std::unique_ptr<DataLoggerManager> loggers;
    std::unique_ptr<TNumForm> numeric;
    std::unique_ptr<TTimeChartForm> timeChart;
    std::unique_ptr<TXYPlotForm> xyPlot;
};

Pages* pages = nullptr;

void checkChart(const QChart* chart, const char* page) {
    if (chart->title().size() > clx::kChartTextLength) vrel::fuzz::fail(std::string(page) + ": chart title not cut");
    for (const QAbstractAxis* axis : chart->axes()) {
        if (axis->titleText().size() > clx::kChartTextLength) vrel::fuzz::fail(std::string(page) + ": axis title not cut");
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    static int argc = 1;
    static char name[] = "fuzz_pageforms";
    static char* argv[] = {name, nullptr};
    new QApplication(argc, argv);
    pages = new Pages;
    vrel::fuzz::writeText("loggers.ini", kLoggers);
    std::cout.setstate(std::ios::failbit);
    pages->loggers = std::make_unique<DataLoggerManager>(vrel::fuzz::folder(), "loggers.ini");
    pages->loggers->resetLoggers(0.0);
    for (int i = 0; i < 5; ++i) {
        pages->loggers->dlvr("12CH4")->setData(REC_SIG, i, 2.0 + 0.01 * i);
        pages->loggers->dlvr("GAS_TORR")->setData(REC_SIG, i, 100.0 - i);
        pages->loggers->dlfr("12CH4")->setData(REC_SIG, i, 2.0 + 0.01 * i);
    }
    std::cout.clear();
    pages->daq.dataLoggerManager = pages->loggers.get();
    pages->daq.acquisitionMode = 1;
    pages->numeric = std::make_unique<TNumForm>(nullptr, &pages->daq);
    pages->timeChart = std::make_unique<TTimeChartForm>(nullptr, &pages->daq);
    pages->xyPlot = std::make_unique<TXYPlotForm>(nullptr, &pages->daq);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace vrel::fuzz;
    writeInput("page.ini", data, size);
    const std::string& dir = folder();
    std::cout.setstate(std::ios::failbit);
    std::cerr.setstate(std::ios::failbit);
    {
        NumericFormController numeric(dir, "page.ini", pages->numeric.get(), &pages->daq);
        numeric.updatePanel(false, true, false, "Measure", false, "", 3);
        numeric.updatePanel(true, false, true, "Flush", true, "Sparge", 3);
    }
    {
        TimeChartFormController timeChart(dir, "page.ini", pages->timeChart.get(), &pages->daq, &pages->data);
        timeChart.clearCharts();
        timeChart.updatePanel(false, true, true, "Measure", 3);
        timeChart.updateCharts(false);
    }
    {
        XYPlotFormController xyPlot(dir, "page.ini", pages->xyPlot.get(), &pages->daq, &pages->data);
        xyPlot.clearPlots();
        xyPlot.updateData(false, true, false, "Measure");
    }
    std::cout.clear();
    std::cerr.clear();

    checkChart(pages->xyPlot->Chart0->chart(), "XY plot");
    for (QWidget* form : std::initializer_list<QWidget*>{pages->numeric.get(), pages->timeChart.get(), pages->xyPlot.get()}) {
        if (form->grab().isNull()) fail("a page could not be drawn");
    }
    return 0;
}
