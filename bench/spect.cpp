// The spectrum page's refresh: a 2000-point spectrum with the detector
// trace, its baseline, the measured absorption and four model curves
// (baseline estimate, line estimate, fit, residuals), line-centre marks and
// range boxes, offscreen. The first benchmark times what the display tick
// does (clear, panel, detector plot, fit plot, axes); the second adds the
// drawing of the whole page into an image.
#include <QApplication>
#include <QImage>
#include <QPainter>
#include <QLineSeries>

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <sstream>

#include "core/inifileio.h"
#include "core/vreltypes.h"
#include "displays/spectraformcontroller.h"
#include "displays/vrelspect.h"
#include "tests/displays/spect_fakes.h"

namespace {

QApplication& app() {
    static int argc = 1;
    static char name[] = "bench_spect";
    static char* argv[] = {name, nullptr};
    // QT_QPA_PLATFORM is set before the QApplication is built, because the platform is chosen at
    // construction; a value already in the environment is left as it is.
    if (std::getenv("QT_QPA_PLATFORM") == nullptr) setenv("QT_QPA_PLATFORM", "offscreen", 1);
    // Created once and never deleted, so every Page and both benchmarks share one application;
    // argc and argv are static because QApplication keeps references to them.
    static QApplication* a = new QApplication(argc, argv);
    return *a;
}

// daq, data, fitter and model are declared before form and controller, so they are destroyed after
// the objects that were given their addresses.
struct Page {
    static constexpr int kPoints = 2000;
    VRELDAQType daq{};
    VRELDataType data{};
    spectfakes::FakeFitter fitter;
    spectfakes::ListModel model;
    std::unique_ptr<TSpectForm> form;
    std::unique_ptr<SpectraFormController> controller;

    Page() {
        app();
        DefaultSetup(&daq, &data);
        daq.spectrumPoints = kPoints;
        daq.fitEnabled = 1;
        daq.acquisitionMode = 1;
        // The fit window covers points 50 to 1949 of the 2000; with axis -3.0 and step 0.003,
        // point 50 is at x = -2.85 and point 1999 at 2.997.
        fitter.start = 50;
        fitter.length = 1900;
        fitter.axis0 = -3.0;
        fitter.step = 0.003;
        daq.fitFactories = {&fitter};
        daq.spectrumModels = {&model};
        // Marks are placed at the same five centres used for the synthetic absorption below.
        for (double c : {-1.0, -0.2, 0.4, 1.1, 2.0}) model.addLine(c, 0.1);
        data.detectorBackground = 30.0;
        data.ringDownTime[0] = 10.0;
        data.ringDownAmplitude[0] = 1800.0;
        for (int i = 0; i < kPoints; ++i) {
            const auto k = static_cast<std::size_t>(i);
            const double x = fitter.axis0 + fitter.step * i;
            double a = 0.0;
            // Each line contributes a Lorentzian of height 0.05 and half-width 0.08; at x = -1.0,
            // that line alone gives a = 0.05.
            for (double c : {-1.0, -0.2, 0.4, 1.1, 2.0}) a += 0.05 / (1.0 + std::pow((x - c) / 0.08, 2));
            const double b = 2000.0 + 50.0 * x;
            data.frequencyAxis[0][k] = x;
            data.baselineCurve[0][k] = b;
            data.fitCurve[0][k] = b * (1.0 - a);
            data.baselineEstimateCurve[0][k] = b * 1.01;
            data.peakEstimateCurve[0][k] = b * (1.0 - 0.9 * a);
            // The detector trace is the fit curve plus the 30-count background and a ripple of at
            // most ±2.
            data.detectorSpectra[0][k] = b * (1.0 - a) + 30.0 + std::sin(i * 1.7) * 2.0;
        }
        std::ostringstream quiet;
        // Anything the constructors print goes into quiet, and std::cout is restored afterwards,
        // so it does not mix with the benchmark report.
        std::streambuf* out = std::cout.rdbuf(quiet.rdbuf());
        form = std::make_unique<TSpectForm>(nullptr, &daq, &data);
        controller = std::make_unique<SpectraFormController>("", "", form.get(), &daq, &data);
        std::cout.rdbuf(out);
        // All four model curves are switched on, so each refresh draws every one.
        controller->plotInit = controller->plotEst = controller->plotFit = controller->plotResiduals = true;
    }

    void refresh() {
        controller->clearCharts();
        controller->updatePanel(false, false, true, "Measuring", 5);
        controller->updateDetectorPlot();
        controller->updateFitPlot(true);
        form->RescaleAxes();
    }
};

void BM_SpectPageRefresh(benchmark::State& state) {
    Page page;
    for (auto _ : state) {
        page.refresh();
        // Events queued by the refresh run inside the timed loop, so their cost is counted.
        QCoreApplication::processEvents();
    }
    state.counters["points"] = static_cast<double>(page.form->DataPeaks->count());
}
BENCHMARK(BM_SpectPageRefresh)->Unit(benchmark::kMillisecond);

void BM_SpectPageRefreshAndDraw(benchmark::State& state) {
    Page page;
    QImage image(page.form->size(), QImage::Format_ARGB32_Premultiplied);
    for (auto _ : state) {
        page.refresh();
        QCoreApplication::processEvents();
        // The painter is made in each pass, so it ends painting on the image before the next
        // refresh.
        QPainter painter(&image);
        page.form->render(&painter);
    }
}
BENCHMARK(BM_SpectPageRefreshAndDraw)->Unit(benchmark::kMillisecond);

}  // namespace
