// The spectrum page controller: its page file, the panel rows, the detector
// and absorption plots it asks of the form, the line-centre marks of line
// and basis models, the manual laser offset and the ring-down gate.
#include "displays/spectraformcontroller.h"

#include <QComboBox>
#include <QLineSeries>
#include <QSpinBox>

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "core/inifileio.h"
#include "core/vreltypes.h"
#include "displays/vrelspect.h"
#include "io/rtdacquisition.h"
#include "logging/dataloggermanager.h"
#include "tests/core/testutil.h"
#include "tests/displays/spect_fakes.h"
#include "tests/fit/fit_rig.h"
#include "tests/qt_app.h"

namespace {

using testing::internal::CaptureStderr;
using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStderr;
using testing::internal::GetCapturedStdout;

using spectfakes::FakeFitter;
using spectfakes::ListModel;

// Fixture for one laser with a 60-point spectrum, a fake fitter and a list model. Laser 0 is the
// only laser that has either, because each list below holds a single entry. The form is built last
// and bound to daq and data. Each test writes its own page file and builds its controller through
// load.
class SpectPage : public ::testing::Test {
protected:
    static constexpr int kPoints = 60;

    // The Qt application must exist before any widget is made. DefaultSetup fills both structures
    // first, so the lines after it override only what these tests rely on.
    void SetUp() override {
        vrel::test::qtApp();
        DefaultSetup(&daq, &data);
        daq.spectrumPoints = kPoints;
        // Fitting on and mode 1 are what let the ring-down curve be drawn. The ring-down test
        // shows that fitEnabled 0 or mode 2 suppresses it.
        daq.fitEnabled = 1;
        daq.acquisitionMode = 1;
        // Only laser 0 gets a fitter and a model. A test that selects laser 1 meets the cases
        // where they are absent.
        daq.fitFactories = {&fitter};
        daq.spectrumModels = {&model};
        // The zero level. The detector reads the fit curve plus 30 counts, so once the 30 is
        // removed, point 30 gives an absorption of 1 - 990/1000 = 0.01 against the 1000-count
        // baseline.
        data.detectorBackground = 30.0;
        // A flat baseline of 1000 counts with a 1 % dip at point 30.
        for (int i = 0; i < kPoints; ++i) {
            const auto k = static_cast<std::size_t>(i);
            // The axis starts at the fake's axis0 and climbs by its step, so its spacing follows
            // fitter.step. The basis test changes that step.
            data.frequencyAxis[0][k] = fitter.axis0 + fitter.step * i;
            data.baselineCurve[0][k] = 1000.0;
            data.fitCurve[0][k] = i == 30 ? 990.0 : 1000.0;
            data.baselineEstimateCurve[0][k] = 1000.0;
            data.peakEstimateCurve[0][k] = 1000.0;
            // The detector reads the fit curve lifted by the zero level, giving 1030 counts except
            // 1020 at point 30.
            data.detectorSpectra[0][k] = data.fitCurve[0][k] + 30.0;
        }
        // Made after the loop, so the form starts with the test's daq and data in place.
        form = std::make_unique<TSpectForm>(nullptr, &daq, &data);
    }

    // Writes the page as spect.ini in the scratch directory and builds a controller on it. Stdout
    // and stderr are captured around construction: stdout must hold only the start-up line, and
    // the warnings are handed back through errors when asked for.
    std::unique_ptr<SpectraFormController> load(const std::string& page, std::string* errors = nullptr) {
        dir.write("spect.ini", page);
        CaptureStdout();
        CaptureStderr();
        auto c = std::make_unique<SpectraFormController>(dir.path(), "spect.ini", form.get(), &daq, &data);
        const std::string out = GetCapturedStdout();
        const std::string err = GetCapturedStderr();
        EXPECT_EQ(out, "Initializing spectra display controller.\n");
        if (errors) *errors = err;
        return c;
    }

    // One display refresh as the main window runs it.
    void refresh(SpectraFormController& c, bool recordSignal = true, std::string* errors = nullptr) {
        CaptureStderr();
        c.clearCharts();
        c.updatePanel(false, recordSignal, false, "Flushing", 5);
        c.updateDetectorPlot();
        c.updateFitPlot(recordSignal);
        const std::string err = GetCapturedStderr();
        if (errors) *errors = err;
    }

    // Only the x values, for comparing which points a trace kept.
    static std::vector<double> xs(QXYSeries* s) {
        std::vector<double> out;
        for (const QPointF& p : s->points()) out.push_back(p.x());
        return out;
    }

    // A fresh directory per test, so every load writes and reads its own spect.ini.
    ScratchDir dir;
    VRELDAQType daq{};
    VRELDataType data{};
    FakeFitter fitter;
    ListModel model;
    std::unique_ptr<TSpectForm> form;

    // Sets almost every key. PLOT_FIT and PLOT_RESIDUALS are left out to draw the two "not given"
    // warnings. "yes" shows that only Y or y turns a switch on. The lower-case dual_laser key is
    // still read, and the doubled space inside the quoted laser name comes back as one.
    const std::string fullPage =
        "# spectrum page\n"
        "PANEL CH4 PPM N 3 CH4\n"
        "PANEL GAS_TORR TORR N 2 \"Cell P\"\n"
        "dual_laser y\n"
        "LASER_0 \"Methane  laser\"\n"
        "LASER_1 Water\n"
        "PLOT_INIT N\n"
        "PLOT_EST yes\n"
        "PLOT_CENTERS 3\n"
        "PLOT_RAMP_TARGETS Y\n"
        "RAMP_TARGET 12\n"
        "RAMP_TARGET 40\n"
        "DETECTOR_PLOT_STRIDE 2\n"
        "FITTED_DATA_STRIDE 3\n"
        "SPECTRA_STRIDE 4\n";
};

TEST_F(SpectPage, ReadsItsPageFile) {
    std::string errors;
    auto c = load(fullPage, &errors);
    // Only the two absent switches are reported; every other key is read without comment.
    EXPECT_EQ(errors, dir.file("spect.ini") + ": PLOT_FIT not given; Y used.\n" + dir.file("spect.ini") +
                          ": PLOT_RESIDUALS not given; Y used.\n");
    ASSERT_EQ(c->panelRows().size(), 2u);
    EXPECT_EQ(c->panelRows()[1].key, "GAS_TORR");
    EXPECT_EQ(c->panelRows()[1].precision, 2);
    EXPECT_EQ(c->panelRows()[1].label, "Cell P");
    EXPECT_TRUE(c->isDualLaser());
    EXPECT_FALSE(c->plotInit);
    EXPECT_FALSE(c->plotEst);  // only "Y" or "y" is true
    EXPECT_TRUE(c->plotFit);
    // The three switches here match plotInit, plotEst and plotFit: false, false, true.
    EXPECT_EQ(c->snapshotSwitches(), (std::array<bool, 3>{false, false, true}));
    EXPECT_EQ(c->getPlotCenters(), 3);
    EXPECT_TRUE(c->getPlotRampTargets());
    EXPECT_EQ(c->getRampTargets(), (std::vector<int>{12, 40}));
    EXPECT_EQ(c->getDetectorPlotStride(), 2);
    EXPECT_EQ(c->getFittedDataStride(), 3);
    EXPECT_EQ(c->getSpectraStride(), 4);

    // Two lasers: the selector offers both names and starts on the first.
    EXPECT_FALSE(form->LaserSelComboBox->isHidden());
    ASSERT_EQ(form->LaserSelComboBox->count(), 2);
    EXPECT_EQ(form->LaserSelComboBox->itemText(0).toStdString(), "Methane laser");
    EXPECT_EQ(form->LaserSelComboBox->itemText(1).toStdString(), "Water");
    EXPECT_EQ(c->getDisplayNum(), 0);
    // Moving the selector changes the laser shown at once, with no refresh between.
    form->LaserSelComboBox->setCurrentIndex(1);
    EXPECT_EQ(c->getDisplayNum(), 1);
}

// A missing page gives one warning, and every setting keeps the defaults listed below.
TEST_F(SpectPage, MissingFileIsReportedAndKeepsTheDefaults) {
    CaptureStdout();
    CaptureStderr();
    SpectraFormController c(dir.path(), "absent.ini", form.get(), &daq, &data);
    GetCapturedStdout();
    EXPECT_EQ(GetCapturedStderr(), "Can't open " + dir.file("absent.ini") + "; the spectrum page takes its defaults.\n");
    EXPECT_FALSE(c.isDualLaser());
    EXPECT_TRUE(form->LaserSelComboBox->isHidden());
    EXPECT_EQ(c.getDisplayNum(), 0);
    EXPECT_EQ(c.getLaserName(0), "LASER 0");
    EXPECT_EQ(c.getLaserName(1), "LASER 1");
    // With no file all three switches are on, and so are the residuals.
    EXPECT_EQ(c.snapshotSwitches(), (std::array<bool, 3>{true, true, true}));
    EXPECT_TRUE(c.plotResiduals);
    EXPECT_EQ(c.getPlotCenters(), 1);
    EXPECT_FALSE(c.getPlotRampTargets());
    EXPECT_TRUE(c.getRampTargets().empty());
    EXPECT_EQ(c.getDetectorPlotStride(), 1);
    EXPECT_EQ(c.getFittedDataStride(), 1);
    EXPECT_EQ(c.getSpectraStride(), 1);
}

// Strides of 0 and -3 fall back to 1 with a warning, and the absent SPECTRA_STRIDE is reported
// too. RAMP_TARGET values 0 to 42 make 43 targets, but only 41 are kept, one per cross-hair. The
// first refused target is the one with value 41.
TEST_F(SpectPage, RefusesStridesBelowOneAndRampTargetsBeyondTheCrossHairs) {
    std::string page = "DETECTOR_PLOT_STRIDE 0\nFITTED_DATA_STRIDE -3\nPLOT_RAMP_TARGETS N\n";
    for (int t = 0; t < 43; ++t) page += "RAMP_TARGET " + std::to_string(t) + "\n";
    std::string errors;
    auto c = load(page, &errors);
    const std::string path = dir.file("spect.ini");
    EXPECT_NE(errors.find(path + ": DETECTOR_PLOT_STRIDE 0 is below 1; 1 used.\n"), std::string::npos) << errors;
    EXPECT_NE(errors.find(path + ": FITTED_DATA_STRIDE -3 is below 1; 1 used.\n"), std::string::npos);
    EXPECT_NE(errors.find(path + ": SPECTRA_STRIDE not given; 1 used.\n"), std::string::npos);
    EXPECT_NE(errors.find(path + ": RAMP_TARGET 41 refused: the page marks at most 41 ramp targets.\n"),
              std::string::npos);
    EXPECT_EQ(c->getDetectorPlotStride(), 1);
    EXPECT_EQ(c->getFittedDataStride(), 1);
    // The first 41 targets, 0 to 40, stay.
    EXPECT_EQ(c->getRampTargets().size(), 41u);
    // The page still draws every point.
    refresh(*c);
    EXPECT_EQ(form->RawVoltage->count(), kPoints - 1);  // points 1 .. 59
    // With FITTED_DATA_STRIDE back at 1, the measured absorption has one point for each of the
    // window's fitter.length points.
    EXPECT_EQ(form->DataPeaks->count(), fitter.length);
}

TEST_F(SpectPage, PanelShowsTheValveStateOrTheRecordedRows) {
    // Both keys are known to the logger manager; the page's PANEL lines only choose and order what
    // it shows.
    dir.write("loggers.ini", "CH4 CH4 R Y PPM 0\nGAS_TORR GasP C N TORR 0\n");
    CaptureStdout();
    DataLoggerManager loggers(dir.path(), "loggers.ini");
    GetCapturedStdout();
    daq.dataLoggerManager = &loggers;
    double t = 0;
    // The fixed-rate CH4 logger gets 1, 2 and 3. With N 2 the normal rows average the last two: (2
    // + 3) / 2 = 2.500.
    for (double v : {1.0, 2.0, 3.0}) loggers.dlfr("CH4")->setData(REC_SIG, ++t, v);
    // The variable-rate CH4 logger gets 4 and 6, which the batch rows average to 5.000 with 0.707,
    // that is 1/√2, as the error.
    for (double v : {4.0, 6.0}) loggers.dlvr("CH4")->setData(REC_SIG, ++t, v);
    for (double v : {40.0, 40.0}) loggers.dlfr("GAS_TORR")->setData(REC_SIG, ++t, v);
    // The rows follow the page's order, not the logger file's. The unquoted label "Cell P" takes
    // the rest of the line, space included.
    auto c = load("PANEL GAS_TORR TORR N 2 Cell P\nPANEL CH4 PPM N 3 CH4\n");

    // While the signal is not recorded, the panel shows the message given and no rows.
    c->updatePanel(false, false, false, "Flushing", 5);
    EXPECT_EQ(form->MsgPanel->Caption(), "Flushing");

    c->updatePanel(false, true, true, "Flushing", 2);
    // The first row, with a blank label, carries the run mode. Each PANEL label gets " =" added
    // after it.
    EXPECT_EQ(c->getRowLabels(), (std::vector<std::string>{" ", "Cell P =", "CH4 ="}));
    EXPECT_EQ(c->getRowValues(), (std::vector<std::string>{"SIMULATION", "40.00 TORR", "2.500 PPM"}));
    // The run-mode row and the first data row share the first line, and the rest go on the second.
    EXPECT_EQ(form->MsgPanel->Caption(), "  SIMULATION   Cell P = 40.00 TORR   \nCH4 = 2.500 PPM");

    // Batch rows come from the variable-rate loggers, with the standard
    // error, and end with the length of the last row's run.
    c->updatePanel(true, true, true, "Flushing", 2);
    EXPECT_EQ(c->getRowValues(),
              (std::vector<std::string>{"SIMULATION", "40.00 +/- 0.00 TORR", "5.000 +/- 0.707 PPM", "2"}));
    EXPECT_EQ(c->getRowLabels().back(), "N =");
}

TEST_F(SpectPage, PlotsTheSelectedLasersTracesWithTheFilesStrides) {
    // Each stride is different, so each trace shows which stride it follows. Centres and ramp
    // targets are off, so no marks are drawn.
    auto c = load("DETECTOR_PLOT_STRIDE 5\nFITTED_DATA_STRIDE 2\nSPECTRA_STRIDE 3\nPLOT_INIT N\nPLOT_CENTERS 0\n"
                  "PLOT_RAMP_TARGETS N\n");
    daq.aiGain[0] = 1;
    refresh(*c);
    // Volts per count for gain 1 on the range DefaultSetup gave channel 0; the raw trace and
    // baseline are drawn in volts.
    const double v = Calc_AI_VoltsPerBit(1, daq.aiRange[0]);
    // Raw trace from point 1 in steps of 5, in volts.
    EXPECT_EQ(xs(form->RawVoltage), (std::vector<double>{1, 6, 11, 16, 21, 26, 31, 36, 41, 46, 51, 56}));
    // Index 6 is point 31, which reads 1000 + 30 counts.
    EXPECT_DOUBLE_EQ(form->RawVoltage->at(6).y(), 1030.0 * v);  // point 31
    // Baseline over the fit window, with the zero level added back.
    ASSERT_EQ(form->BaseLine->count(), fitter.length);
    // The detector chart's x is the point index, so the baseline starts at the fit window's first
    // point.
    EXPECT_DOUBLE_EQ(form->BaseLine->at(0).x(), fitter.start);
    EXPECT_DOUBLE_EQ(form->BaseLine->at(0).y(), 1030.0 * v);
    // Absorption on the frequency axis: the 1 % dip at point 30 (10 + 2 x 10).
    ASSERT_EQ(form->DataPeaks->count(), 20);
    EXPECT_DOUBLE_EQ(form->DataPeaks->at(10).x(), data.frequencyAxis[0][30]);
    EXPECT_NEAR(form->DataPeaks->at(10).y(), 0.01, 1e-12);
    EXPECT_EQ(form->initParams->count(), 0);  // PLOT_INIT N
    // SPECTRA_STRIDE 3 thins the model curves instead. The 39 points 10..48 give 10 + 3k for k =
    // 0..12, which is 13 points.
    EXPECT_EQ(form->estParams->count(), 13);  // points 10, 13, ... 46: the window's last point is not drawn
    EXPECT_EQ(form->PeakFits->count(), 13);
    EXPECT_EQ(form->Residual->count(), 13);
    for (QLineSeries* s : form->crossHairs) EXPECT_EQ(s->count(), 0);  // PLOT_CENTERS 0
    EXPECT_EQ(form->C12PtsAlignment->count(), 0);

}

// Which model curves a refresh draws: the measured absorption always; the fit
// and its residual only for a spectrum measured while the signal is recorded,
// that its fitter fitted and whose fit curve the fit driver handed over.
// While the cell flushes no flat "fit" at 0 and no residual of twice the
// absorption below it rescale the chart.
TEST_F(SpectPage, FitAndResidualOnlyForAFittedRecordedSpectrum) {
    auto c = load("PLOT_CENTERS 0\nPLOT_RAMP_TARGETS N\n");
    // A copy of the good fit curve, handed back in the last case to show that the fit returns once
    // it is valid again.
    const std::vector<double> fitted = data.fitCurve[0];
    struct Case {
        const char* what;
        bool recordSignal;
        std::vector<double> fitCurve;
        bool fitShown;
    };
    const Case cases[] = {
        {"recorded, fitted", true, fitted, true},
        {"cell flushing", false, fitted, false},
        {"the zeros start-up leaves", true, std::vector<double>(kPoints, 0.0), false},
        {"a curve short of the fit window", true, std::vector<double>(fitted.begin(), fitted.begin() + 45), false},
        {"fitted again", true, fitted, true},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        data.fitCurve[0] = k.fitCurve;
        refresh(*c, k.recordSignal);
        // With no strides set, the 40-point window gives 40 measured points. Index 20 is point 30
        // and its 0.01 dip.
        EXPECT_EQ(form->DataPeaks->count(), fitter.length);  // the measured absorption stays
        EXPECT_NEAR(form->DataPeaks->at(20).y(), 0.01, 1e-12);
        // The estimate curve is drawn in every case; only the fit and residual depend on the case.
        EXPECT_EQ(form->estParams->count(), fitter.length - 1);
        EXPECT_EQ(form->PeakFits->count(), k.fitShown ? fitter.length - 1 : 0);
        EXPECT_EQ(form->Residual->count(), k.fitShown ? fitter.length - 1 : 0);
        // The "residual x 2" caption shows only while a residual is drawn.
        EXPECT_EQ(form->ResidualScale->isHidden(), !k.fitShown);
        if (k.fitShown) {
            // The fit curve is the measured curve itself, so the fit also shows the 0.01 dip at
            // point 30.
            EXPECT_NEAR(form->PeakFits->at(20).y(), 0.01, 1e-12);
        }
    }
}

// A real line fitter that refused its latest spectrum at intake (the cell
// pressure is not a number, or no light on the detector) leaves the curves
// of its previous fit in the record: the page draws the spectrum on the
// detector chart and none of those curves, neither the fitted baseline nor
// the absorption against it.
TEST_F(SpectPage, CurvesOfAnEarlierFitAreNotDrawnForASpectrumThatWasNotFitted) {
    fittest::RigSetup setup;
    // One line with a fit window from 20 to 360, so the fitter is a real one, not the fake.
    setup.definition = fittest::definition({fittest::Line{}}, "FIT_WINDOW_0 20 360\n");
    setup.calibration = fittest::calibration(1);
    CaptureStdout();
    CaptureStderr();
    fittest::Rig rig(setup);
    rig.writeSpectrum(2.0);
    VRELDataType& d = rig.data;
    // Reads the rig's data into the fitter and fits it, asking for the curves to be written into
    // d's estimate and fit curves.
    auto fitWithCurves = [&] {
        rig.fitter->getVRELStructData();
        rig.fitter->fitSpectra(d.baselineEstimateCurve[0], d.peakEstimateCurve[0], d.fitCurve[0], true, true, true, 3,
                               20, 1, false);
    };
    fitWithCurves();
    GetCapturedStdout();
    GetCapturedStderr();
    ASSERT_TRUE(rig.fitter->fitValid());
    // The detector chart reads detectorSpectra, so the measured spectrum is copied there with a
    // zero level of 0. A flat 2000-count baseline stands in the record for the fitted one.
    d.detectorSpectra[0] = d.measuredSpectra[0];
    d.detectorBackground = 0.0;
    d.baselineCurve[0].assign(d.baselineCurve[0].size(), 2000.0);
    rig.daq.fitFactories = {rig.fitter.get()};
    rig.daq.acquisitionMode = 1;

    // A form bound to the rig's structures rather than the fixture's.
    TSpectForm page(nullptr, &rig.daq, &d);
    dir.write("fitted.ini", "PLOT_CENTERS 0\nPLOT_RAMP_TARGETS N\n");
    CaptureStdout();
    SpectraFormController c(dir.path(), "fitted.ini", &page, &rig.daq, &d);
    GetCapturedStdout();
    const int window = rig.fitter->getSpectraLength();
    // No panel update: only the two charts matter here.
    auto draw = [&] {
        CaptureStderr();
        c.clearCharts();
        c.updateDetectorPlot();
        c.updateFitPlot(true);
        GetCapturedStderr();
    };
    draw();
    // After a valid fit the window's measured absorption, the fit, the residual, an estimate and
    // the baseline are all drawn.
    EXPECT_EQ(page.DataPeaks->count(), window);
    EXPECT_EQ(page.PeakFits->count(), window - 1);
    EXPECT_EQ(page.Residual->count(), window - 1);
    EXPECT_GT(page.estParams->count(), 0);
    EXPECT_EQ(page.BaseLine->count(), window);

    // A NaN pressure makes the next fit refused at intake, while d still holds the earlier fit's
    // curves.
    rig.sensors->setSimPressure(0, std::nan(""));
    CaptureStderr();
    fitWithCurves();
    GetCapturedStderr();
    ASSERT_FALSE(rig.fitter->fitValid());
    draw();
    // fitValid now being false is enough to leave every curve on the fit chart and the baseline
    // empty.
    EXPECT_EQ(page.DataPeaks->count(), 0);
    EXPECT_EQ(page.PeakFits->count(), 0);
    EXPECT_EQ(page.Residual->count(), 0);
    EXPECT_EQ(page.estParams->count(), 0);
    EXPECT_EQ(page.initParams->count(), 0);
    EXPECT_EQ(page.BaseLine->count(), 0);
}

TEST_F(SpectPage, LineCentreMarksFollowThePlotCentersStyle) {
    // The fit window spans points 10..49: -0.5 to 1.45 GHz.
    model.addLine(0.0, 0.0);   // 0: inside, no range
    model.addLine(0.5, 0.1);   // 1: inside, ranged
    model.addLine(-0.8, 0.2);  // 2: outside, ranged
    model.addLine(1.0, 0.3);   // 3: inside, ranged
    // Each case gives the style, which cross-hairs get a mark, and the centres of the range boxes
    // drawn.
    struct Case { int style; std::vector<int> hairs; std::vector<double> boxes; };
    // Style 1 marks all four lines, even the one outside the window. Style 2 marks only those
    // inside. Style 3 adds boxes for the ranged ones inside. Style 4 draws boxes alone. The
    // unknown style 7 draws nothing.
    const Case cases[] = {
        {0, {}, {}},
        {1, {0, 1, 2, 3}, {}},
        {2, {0, 1, 3}, {}},
        {3, {0, 1, 3}, {0.5, 1.0}},
        {4, {}, {0.5, 1.0}},
        {7, {}, {}},
    };
    const std::vector<double> centres{0.0, 0.5, -0.8, 1.0};
    for (const Case& k : cases) {
        auto c = load("PLOT_CENTERS " + std::to_string(k.style) + "\nPLOT_RAMP_TARGETS N\n");
        refresh(*c);
        std::vector<int> hairs;
        // A cross-hair keeps its line's index, so an unmarked line leaves a gap; style 2 gives 0,
        // 1 and 3.
        for (int i = 0; i < SpectraFormController::kCrossHairs; ++i) {
            const auto& s = form->crossHairs[static_cast<std::size_t>(i)];
            if (s->count() == 0) continue;
            hairs.push_back(i);
            // Each cross-hair sits on its own line's centre.
            EXPECT_NEAR(0.5 * (s->at(0).x() + s->at(1).x()), centres[static_cast<std::size_t>(i)], 1e-12);
        }
        EXPECT_EQ(hairs, k.hairs) << "style " << k.style;
        // Boxes are taken in turn from the first, whatever the line's index.
        std::vector<double> boxes;
        for (QLineSeries* s : form->rangeBoxes)
            if (s->count() == 2) boxes.push_back(0.5 * (s->at(0).x() + s->at(1).x()));
        EXPECT_EQ(boxes, k.boxes) << "style " << k.style;
        if (k.style == 3) {
            EXPECT_NEAR(form->rangeBoxes[0]->at(1).x() - form->rangeBoxes[0]->at(0).x(), 0.2, 1e-12);
            // A line without a range is marked in silver, a ranged one in black.
            EXPECT_EQ(form->crossHairs[0]->pen().color(), QColor(192, 192, 192));
            EXPECT_EQ(form->crossHairs[1]->pen().color(), QColor(Qt::black));
        }
        EXPECT_EQ(form->C12PtsAlignment->count(), 0);  // lines give no alignment points
    }
}

TEST_F(SpectPage, BasisCentresGiveAlignmentPointsEvenWhenFewerThanThree) {
    // With axis0 = -1 and 16 points per GHz, 0.25 GHz maps to (0.25 + 1) × 16 = 20.
    fitter.step = 0.0625;        // the fitter's own axis: point = (GHz + 1) x 16
    model.addBasis(0.25, 0.5);   // point 20
    // 1.72 × 16 = 27.52, which is drawn at 27. A range of 5e-7 counts as none: silver cross-hair,
    // no box.
    model.addBasis(0.72, 5e-7);  // point 27.52: no range
    auto c = load("PLOT_CENTERS 3\nPLOT_RAMP_TARGETS N\n");
    refresh(*c);
    EXPECT_EQ(form->crossHairs[0]->count(), 2);
    EXPECT_EQ(form->crossHairs[1]->count(), 2);
    EXPECT_EQ(form->crossHairs[1]->pen().color(), QColor(192, 192, 192));
    EXPECT_EQ(form->rangeBoxes[0]->count(), 2);
    EXPECT_EQ(form->rangeBoxes[1]->count(), 0);
    // Each alignment mark is two points at the same x, so it is a vertical segment. The first
    // basis centre goes to C12 and the second to C13.
    EXPECT_EQ(xs(form->C12PtsAlignment), (std::vector<double>{20, 20}));
    EXPECT_EQ(xs(form->C13PtsAlignment), (std::vector<double>{27, 27}));
    // With only two centres the third alignment series stays empty; nothing else is held back.
    EXPECT_EQ(form->NH3PtsAlignment->count(), 0);
}

TEST_F(SpectPage, MoreCentresThanMarksAreReportedOnceAndLeftOut) {
    // 45 ranged lines from -0.4 to 0.92 GHz, all inside the window. That is more than the 6 boxes
    // and more than the 41 cross-hairs.
    for (int i = 0; i < 45; ++i) model.addLine(-0.4 + 0.03 * i, 0.01);
    auto c = load("PLOT_CENTERS 3\nPLOT_RAMP_TARGETS N\n");
    std::string errors;
    refresh(*c, true, &errors);
    EXPECT_EQ(errors,
              "Spectrum display: more ranged line centres than the 6 range boxes; the rest get none.\n"
              "Spectrum display: the model has 45 line centres; only the first 41 are marked.\n");
    // The first 41 lines fill every cross-hair.
    for (QLineSeries* s : form->crossHairs) EXPECT_EQ(s->count(), 2);
    // A second refresh of the same model reports nothing.
    refresh(*c, true, &errors);
    EXPECT_EQ(errors, "");
}

TEST_F(SpectPage, ManualOffsetLoadsTheSpinnerOnceAndShowsTheRampTargets) {
    // The file turns ramp targets off, which manual mode overrides, and asks for centres in style
    // 1.
    auto c = load("PLOT_RAMP_TARGETS N\nRAMP_TARGET 15\nRAMP_TARGET 33\nPLOT_CENTERS 1\n");
    model.addLine(0.0, 0.0);
    EXPECT_TRUE(form->LineLockSE->isHidden());

    // -1.2344 V rounds to -1234 mV on the spinner.
    c->setManualLaserOffset(true, -1.2344);
    EXPECT_FALSE(form->LineLockSE->isHidden());
    EXPECT_EQ(form->LineLockSE->value(), -1234);
    // Manual mode turns on the ramp-target marks that the file turned off.
    EXPECT_TRUE(c->getPlotRampTargets());
    // Each spinner step is 5 mV, so two steps take -1234 to -1224.
    form->LineLockSE->stepBy(2);  // the operator moves the offset
    c->setManualLaserOffset(true, -1.2344);  // later ticks do not reload it
    EXPECT_EQ(form->LineLockSE->value(), -1224);
    // The offset is read back from the spinner in volts, not from the value last passed in.
    EXPECT_DOUBLE_EQ(c->getLaserOffset(), -1.224);

    // The fit chart is drawn on the point axis with black ramp-target marks.
    refresh(*c);
    // In manual mode the fit chart's x is the point index, so the window starts at point 10.
    EXPECT_DOUBLE_EQ(form->DataPeaks->at(0).x(), 10.0);
    for (int i : {0, 1}) {
        const auto& s = form->crossHairs[static_cast<std::size_t>(i)];
        ASSERT_EQ(s->count(), 2);
        EXPECT_DOUBLE_EQ(0.5 * (s->at(0).x() + s->at(1).x()), i == 0 ? 15.0 : 33.0);
        EXPECT_EQ(s->pen().color(), QColor(Qt::black));
    }
    // Only the two ramp targets are marked; the model's line is not.
    EXPECT_EQ(form->crossHairs[2]->count(), 0);

    // Leaving manual mode restores the file's setting: centres on the GHz axis.
    c->setManualLaserOffset(false, 0.0);
    EXPECT_TRUE(form->LineLockSE->isHidden());
    EXPECT_FALSE(c->getPlotRampTargets());
    refresh(*c);
    EXPECT_DOUBLE_EQ(form->DataPeaks->at(0).x(), data.frequencyAxis[0][10]);
    EXPECT_NEAR(0.5 * (form->crossHairs[0]->at(0).x() + form->crossHairs[0]->at(1).x()), 0.0, 1e-12);
}

TEST_F(SpectPage, RingDownCurveOnlyForAPlausibleTimeWhileFitting) {
    daq.dacPointsPerScan = 100;
    daq.NSparse = 1;
    daq.rampEnd = 50;
    // The scan ends at point 50, so the decay is drawn from point 50 to the last of the 60 points:
    // 10 points.
    daq.AI_SpectrumScanLength = 100;  // decay from point 50
    daq.aiSampleRate = 1e6;
    data.ringDownAmplitude[0] = 500.0;
    auto c = load("PLOT_RAMP_TARGETS N\n");
    struct Case { double tau; int fitEnabled; int mode; bool drawn; };
    // The time must lie above 4.0 and below 100. Mode 0 draws the curve like mode 1, mode 2 does
    // not, and neither does fitEnabled 0.
    for (const Case& k : {Case{4.0, 1, 1, false}, Case{4.01, 1, 1, true}, Case{99.9, 1, 0, true},
                          Case{100.0, 1, 1, false}, Case{20.0, 0, 1, false}, Case{20.0, 1, 2, false}}) {
        data.ringDownTime[0] = k.tau;
        daq.fitEnabled = k.fitEnabled;
        daq.acquisitionMode = k.mode;
        refresh(*c);
        EXPECT_EQ(form->RDFit->count(), k.drawn ? 10 : 0) << k.tau << " " << k.fitEnabled << " " << k.mode;
    }
}

TEST_F(SpectPage, ALaserWithoutFitterModelOrDataLosesOnlyThosePlots) {
    // Two lasers, so the selector offers laser 1.
    auto c = load("DUAL_LASER Y\nPLOT_RAMP_TARGETS N\n");
    model.addLine(0.0, 0.0);
    form->LaserSelComboBox->setCurrentIndex(1);  // laser 1 has no fitter and no model
    std::string errors;
    refresh(*c, true, &errors);
    // Laser 1 is beyond the one-entry fitter list, so its fit chart is left empty with a single
    // warning.
    EXPECT_EQ(errors,
              "Spectrum display: laser 1 has no fitter; its baseline and fit plots are left out.\n");
    EXPECT_GT(form->RawVoltage->count(), 0);  // its detector trace is still shown
    EXPECT_EQ(form->BaseLine->count(), 0);
    EXPECT_EQ(form->DataPeaks->count(), 0);
    refresh(*c, true, &errors);
    // The warning is not repeated on the next refresh.
    EXPECT_EQ(errors, "");

    // Laser 1 now shares the fake fitter but still has no model, since the model list holds one
    // entry.
    daq.fitFactories = {&fitter, &fitter};
    refresh(*c, true, &errors);
    EXPECT_EQ(errors, "Spectrum display: laser 1 has no spectrum model; its line centres are not marked.\n");
    EXPECT_GT(form->DataPeaks->count(), 0);
    // The model's line belongs to laser 0, so nothing marks laser 1's centres.
    EXPECT_EQ(form->crossHairs[0]->count(), 0);

    // With only one detector spectrum, laser 1 has no data at all, and even its raw trace is left
    // out.
    data.detectorSpectra.resize(1);
    refresh(*c, true, &errors);
    EXPECT_EQ(errors, "Spectrum display: laser 1 has no spectrum data; its plots are left out.\n");
    EXPECT_EQ(form->RawVoltage->count(), 0);
}

}  // namespace

namespace {

// A null form: the page file is still read, but nothing can be drawn or shown.
TEST_F(SpectPage, WithoutAFormTheFileIsReadAndNothingIsDrawn) {
    dir.write("spect.ini", "DUAL_LASER Y\nPLOT_RAMP_TARGETS N\nRAMP_TARGET 7\n");
    CaptureStdout();
    SpectraFormController c(dir.path(), "spect.ini", nullptr, &daq, &data);
    GetCapturedStdout();
    EXPECT_EQ(c.getRampTargets(), (std::vector<int>{7}));
    // DUAL_LASER Y does not matter here, because with no selector the first laser is shown.
    EXPECT_EQ(c.getDisplayNum(), 0);
    // Ramp targets are switched on, but with no spinner to hold it the offset stays 0.
    c.setManualLaserOffset(true, 1.0);
    EXPECT_TRUE(c.getPlotRampTargets());
    EXPECT_EQ(c.getLaserOffset(), 0.0);
    // A refresh runs with no form and still fills the panel rows.
    refresh(c);
    EXPECT_EQ(c.getRowLabels(), (std::vector<std::string>{" "}));  // the run-mode row only
}

}  // namespace
