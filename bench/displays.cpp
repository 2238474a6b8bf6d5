// One display refresh of the time-chart and XY-plot pages, as the main
// window's once-a-second tick runs it, with 1000-point histories: the time
// chart with two charts (moving average outside batch, running average in
// batch), the XY plot with the spinner at 1000 pairs. "refresh" is the
// controllers' work up to the series handed to the charts; "drawn" adds the
// painting of the whole page offscreen.
//
// Counter: pct_of_goal is the time of one refresh as a percentage of the
// 20 ms goal.
#include <benchmark/benchmark.h>

#include <QApplication>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "core/vreltypes.h"
#include "displays/timechartformcontroller.h"
#include "displays/vrelchart.h"
#include "displays/xyplot.h"
#include "displays/xyplotformcontroller.h"
#include "logging/dataloggermanager.h"

namespace {

constexpr double kGoalSeconds = 0.020;
constexpr int kHistory = 1001;  // the oldest entry never takes part: 1000 points

QApplication& app() {
    static int argc = 1;
    static char name[] = "bench_displays";
    static char* argv[] = {name, nullptr};
    if (std::getenv("QT_QPA_PLATFORM") == nullptr) setenv("QT_QPA_PLATFORM", "offscreen", 1);
    static QApplication application(argc, argv);
    return application;
}

// Loggers with full histories and both pages' files in a scratch folder.
struct Pages {
    std::string dir;
    std::unique_ptr<DataLoggerManager> manager;
    VRELDAQType daq{};
    VRELDataType data{};
    std::unique_ptr<TTimeChartForm> timeChart;
    std::unique_ptr<TimeChartFormController> timeChartController;
    std::unique_ptr<TXYPlotForm> xyPlot;
    std::unique_ptr<XYPlotFormController> xyController;

    Pages() {
        app();
        dir = (std::filesystem::temp_directory_path() / "vrel_bench_displays_XXXXXX").string();
        if (::mkdtemp(dir.data()) == nullptr) std::abort();
        write("loggers.ini", "FIXED_RATE_SIZE " + std::to_string(kHistory) + "\nVARIABLE_RATE_SIZE " +
                                 std::to_string(kHistory) +
                                 "\nCH4 CH4 R Y PPM 0\nD13C d13C R Y DEL 0\nTORR GasP C Y TORR 0\n");
        write("timechart.ini",
              "PANEL CH4 PPB N 1 CH4\nPANEL D13C PP_MIL N 2 d13C\nPANEL TORR TORR N 2 P\nNUM_CHARTS 2\n");
        write("xyplot.ini",
              "TITLE Keeling\nDATA_RANGE 1 10000 1000\nPLOT CH4 PPM 1 1/CH4\nPLOT D13C PP_MIL 0 d13C\n"
              "PANEL a X N 2 a\nPANEL num X N 0 n\nPANEL time X N 0 t\n");
        manager = std::make_unique<DataLoggerManager>(dir, "loggers.ini");
        manager->resetLoggers(0.0);
        daq.dataLoggerManager = manager.get();
        daq.acquisitionMode = 1;
        for (int i = 0; i < kHistory; ++i) {
            const double ch4 = 1.9 + 0.3 * (0.5 + 0.5 * std::sin(i * 0.01)) + 0.001 * std::sin(i * 7.3);
            const std::map<std::string, double> values = {
                {"CH4", ch4}, {"D13C", -60.0 + 24.7 / ch4 + 0.1 * std::cos(i * 3.1)}, {"TORR", 140.0}};
            manager->setPrimaryData(REC_SIG, i, values);
        }
        timeChart = std::make_unique<TTimeChartForm>(nullptr, &daq);
        timeChartController =
            std::make_unique<TimeChartFormController>(dir, "timechart.ini", timeChart.get(), &daq, &data);
        xyPlot = std::make_unique<TXYPlotForm>(nullptr, &daq);
        xyController = std::make_unique<XYPlotFormController>(dir, "xyplot.ini", xyPlot.get(), &daq, &data);
    }
    ~Pages() {
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }
    void write(const std::string& name, const std::string& text) { std::ofstream(dir + "/" + name) << text; }

    void refreshTimeChart(bool batch) {
        timeChartController->clearCharts();
        timeChartController->updatePanel(batch, true, true, "", 5);
        timeChartController->updateCharts(batch);
    }
    void refreshXYPlot() {
        xyController->clearPlots();
        xyController->updateData(false, true, true, "");
    }
};

// Times the loop body of every iteration and gives it as a percentage of
// the goal.
template <typename Body>
void run(benchmark::State& state, Body body) {
    std::chrono::duration<double> elapsed{0};
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        body();
        elapsed += std::chrono::steady_clock::now() - start;
    }
    if (state.iterations() > 0)
        state.counters["pct_of_goal"] =
            100.0 * elapsed.count() / static_cast<double>(state.iterations()) / kGoalSeconds;
}

void BM_TimeChartRefresh(benchmark::State& state) {
    Pages pages;
    const bool batch = state.range(0) != 0;
    run(state, [&] { pages.refreshTimeChart(batch); });
    if (pages.timeChart->Chart0Data->count() != kHistory - 1) state.SkipWithError("not 1000 points");
}
BENCHMARK(BM_TimeChartRefresh)->ArgName("batch")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_TimeChartRefreshDrawn(benchmark::State& state) {
    Pages pages;
    pages.timeChart->Show();
    run(state, [&] {
        pages.refreshTimeChart(false);
        benchmark::DoNotOptimize(pages.timeChart->grab());
    });
}
BENCHMARK(BM_TimeChartRefreshDrawn)->Unit(benchmark::kMillisecond);

void BM_XYPlotRefresh(benchmark::State& state) {
    Pages pages;
    run(state, [&] { pages.refreshXYPlot(); });
    if (pages.xyPlot->DataPoints->count() != kHistory - 1) state.SkipWithError("not 1000 pairs");
}
BENCHMARK(BM_XYPlotRefresh)->Unit(benchmark::kMillisecond);

void BM_XYPlotRefreshDrawn(benchmark::State& state) {
    Pages pages;
    pages.xyPlot->Show();
    run(state, [&] {
        pages.refreshXYPlot();
        benchmark::DoNotOptimize(pages.xyPlot->grab());
    });
}
BENCHMARK(BM_XYPlotRefreshDrawn)->Unit(benchmark::kMillisecond);

}  // namespace
