// The spectrum page drawn from a fitted simulated spectrum: the simulated
// instrument's line list and page file, a spectrum made from the model with
// noise and a ring-down decay after the ramp, fitted by the line fitter; the
// page is rendered at its real size for a person to look at, and the curves
// are checked to lie where the fit puts them.
#include <QLineSeries>

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <sstream>

#include "displays/spectraformcontroller.h"
#include "displays/vrelspect.h"
#include "logging/dataloggermanager.h"
#include "tests/fit/fit_rig.h"
#include "tests/qt_app.h"
#include "tests/screenshot.h"

namespace {

std::string readFile(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

fittest::RigSetup simSetup() {
    fittest::RigSetup s;
    const std::string dir = std::string(VREL_SOURCE_DIR) + "/config/sim/";
    s.definition = readFile(dir + "peaks0.ini");
    s.calibration = readFile(dir + "cal0.ini");
    s.points = 512;
    s.torr = 100.0;
    // The baseline regions of config/sim/spectrum.ini.
    s.region1Start = 55;
    s.region1Length = 40;
    s.region2Start = 400;
    s.region2Length = 40;
    return s;
}

TEST(SpectRender, FittedSimulatedSpectrum) {
    vrel::test::qtApp();
    fittest::Rig rig(simSetup());
    VRELDAQType& daq = rig.daq;
    VRELDataType& data = rig.data;
    daq.acquisitionMode = 1;
    daq.fitFactories = {rig.fitter.get()};

    rig.truthParams([](std::vector<double>&) {});
    rig.writeSpectrum(2.0);
    // The decay of the cavity after the ramp ends, on the detector trace.
    const double tau = 10.0, amplitude = 1900.0;
    const int x0 = static_cast<int>(std::trunc(static_cast<double>(daq.rampEnd) * daq.AI_SpectrumScanLength /
                                               (static_cast<double>(daq.dacPointsPerScan) * daq.NSparse)));
    const double dt = daq.NSparse * 1e6 / daq.aiSampleRate;
    ASSERT_GT(x0, 445);
    ASSERT_LT(x0, rig.setup.points - 5);
    for (int i = x0; i < rig.setup.points; ++i)
        data.measuredSpectra[0][static_cast<std::size_t>(i)] = amplitude * std::exp(-(i - x0) * dt / tau) + 30.0;

    // The cycle's steps for one laser: intake, fit with every curve kept,
    // the baseline of the fitted model for the page.
    rig.fitter->getVRELStructData();
    data.detectorSpectra[0] = data.measuredSpectra[0];
    rig.fitter->fitSpectra(data.baselineEstimateCurve[0], data.peakEstimateCurve[0], data.fitCurve[0], true, true,
                           true, 3, 20, 1, false);
    const std::map<std::string, double> conc = rig.fitter->getConcentrations();
    for (int i = 0; i < rig.setup.points; ++i) {
        const auto k = static_cast<std::size_t>(i);
        data.baselineCurve[0][k] = rig.model->baseline_f(data.frequencyAxis[0][k], i);
    }
    data.ringDownTime[0] = tau;
    data.ringDownAmplitude[0] = amplitude;
    data.ringDownOffset[0] = 0.0;
    data.detectorBackground = 30.0;

    // Loggers with what the cycle would have logged.
    const std::string loggerDir = rig.dir.path();
    rig.dir.write("loggers.ini", readFile(std::string(VREL_SOURCE_DIR) + "/config/sim/loggers.ini"));
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    DataLoggerManager loggers(loggerDir, "loggers.ini");
    daq.dataLoggerManager = &loggers;
    for (double t = 1; t <= 5; ++t) {
        loggers.setPrimaryData(REC_SIG, t, {{"12CH4", conc.count("12CH4") ? conc.at("12CH4") : 2.0},
                                            {"GAS_TORR", 100.0}, {"GAS_CELSIUS", 45.0}});
    }

    TSpectForm form(nullptr, &daq, &data);
    SpectraFormController page(std::string(VREL_SOURCE_DIR) + "/config/sim", "spectrapage.ini", &form, &daq, &data);
    const std::string out = testing::internal::GetCapturedStdout();
    const std::string errors = testing::internal::GetCapturedStderr();
    EXPECT_NE(out.find("Initializing spectra display controller.\n"), std::string::npos);
    EXPECT_EQ(errors.find("spectrapage.ini"), std::string::npos) << errors;  // the example page file is complete

    testing::internal::CaptureStderr();
    page.clearCharts();
    page.updatePanel(false, true, true, "Measuring", 5);
    page.updateDetectorPlot();
    page.updateFitPlot(true);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    form.RescaleAxes();

    // The fit follows the data: the residual of every point stays within a
    // few noise widths of the middle of the fitted curve's range.
    const double mid = 0.5 * (form.fitMin + form.fitMax);
    const double noise = 2.0 / 2000.0;
    ASSERT_GT(form.Residual->count(), 300);
    for (const QPointF& p : form.Residual->points()) EXPECT_NEAR(p.y(), mid, 2.0 * 5.0 * noise) << p.x();
    // The deepest absorption lies at the line's centre (0 GHz).
    QPointF deepest(0, -1);
    for (const QPointF& p : form.PeakFits->points())
        if (p.y() > deepest.y()) deepest = p;
    EXPECT_GT(deepest.x(), -0.05);
    EXPECT_LT(deepest.x(), 0.05);
    // A cross-hair at the line's centre, its range box, and the ring-down
    // decay after the ramp.
    int hairs = 0;
    for (QLineSeries* s : form.crossHairs) hairs += s->count() == 2;
    EXPECT_EQ(hairs, 1);
    EXPECT_EQ(form.rangeBoxes[0]->count(), 2);
    ASSERT_GT(form.RDFit->count(), 0);
    EXPECT_DOUBLE_EQ(form.RDFit->at(0).x(), x0);
    EXPECT_EQ(form.MsgPanel->Caption().substr(0, 24), "  SIMULATION   CH4 = 2.0");

    QApplication::processEvents();  // the charts lay out their new labels
    EXPECT_FALSE(vrel::test::saveScreenshot(form, "spectpage_fitted_sim").empty());

    // The same spectrum in manual-offset mode: point axis with the ramp target.
    page.setManualLaserOffset(true, 0.25);
    page.clearCharts();
    page.updatePanel(false, false, true, "Flushing", 5);
    page.updateDetectorPlot();
    page.updateFitPlot(true);
    form.RescaleAxes();
    // config/sim's ramp target: the point of its 12CH4 line.
    EXPECT_DOUBLE_EQ(0.5 * (form.crossHairs[0]->at(0).x() + form.crossHairs[0]->at(1).x()), 255.0);
    QApplication::processEvents();  // the charts lay out their new labels
    EXPECT_FALSE(vrel::test::saveScreenshot(form, "spectpage_manual_offset").empty());
}

}  // namespace
