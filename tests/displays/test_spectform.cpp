// The spectrum page form: absorption and residual traces, marks, the
// ring-down curve, the panel texts and the laser-offset spinner.
#include "displays/vrelspect.h"

#include <QChartView>
#include <QComboBox>
#include <QFontInfo>
#include <QFontMetrics>
#include <QLineSeries>
#include <QSpinBox>
#include <QTest>
#include <QCategoryAxis>
#include <QValueAxis>

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "core/inifileio.h"
#include "core/vreltypes.h"
#include "io/rtdacquisition.h"
#include "tests/qt_app.h"
#include "tests/screenshot.h"

namespace {

// Each test builds its own forms over a default acquisition set-up from DefaultSetup.
class SpectForm : public ::testing::Test {
protected:
    void SetUp() override {
        vrel::test::qtApp();
        DefaultSetup(&daq, &data);
    }
    VRELDAQType daq{};
    VRELDataType data{};
};

// Copies the series' points into a std::vector for size checks and indexing.
std::vector<QPointF> pointsOf(QXYSeries* s) {
    const QList<QPointF> p = s->points();
    return {p.begin(), p.end()};
}

// A 20-point record in which the absorption at each point is known: the
// detector reads baseline x (1 - absorption) above the zero level.
struct Record {
    static constexpr int kPoints = 20;
    static constexpr double kZero = 30.0;
    // One value per point for each curve; model shares baseline's scale but has no zero level.
    std::vector<double> baseline, raw, absorption, axis, model;

    Record() {
        for (int i = 0; i < kPoints; ++i) {
            // A Gaussian of height 0.02 at point 9 with a width of 2 points. Points 7 and 11 get
            // 0.02·e^-0.5 ≈ 0.0121.
            const double a = 0.02 * std::exp(-0.5 * std::pow((i - 9.0) / 2.0, 2));
            const double b = 1000.0 + 5.0 * i;
            baseline.push_back(b);
            absorption.push_back(a);
            // The detector reads the baseline less the absorbed part, plus the 30-count zero
            // level.
            raw.push_back(b * (1.0 - a) + kZero);
            // -1.0 to 0.9 in steps of 0.1.
            axis.push_back(-1.0 + 0.1 * i);
            model.push_back(b * (1.0 - 0.5 * a));  // a model with half the absorption
        }
    }

    // Gives the form one record: its zero level, its fit window, the raw counts, the baseline over
    // the window and the axis. The last call passes the model as the fit curve and as both
    // estimate curves.
    void load(TSpectForm& form, int start, int length) const {
        form.SetDetBkgnd(kZero);
        form.SetFitPtRange(start, length);
        form.InitRawSpectraData(raw, 0, kPoints);
        form.InitRawBaselineFit(baseline, start, length);
        form.InitFitXAxis(axis);
        form.InitFitYAxis(model, model, model);
    }
};

TEST_F(SpectForm, AbsorptionOfDataAndModelsOverTheFitWindow) {
    TSpectForm form(nullptr, &daq, &data);
    const Record r;
    // The model curves stop one point before 15.
    r.load(form, 4, 12);  // points 4 .. 15
    form.PlotSpectra(1);
    form.PlotSpectraFit(1);
    form.PlotInitSpectraFit(1);
    form.PlotEstSpectraFit(1);

    // The measured absorption includes the window's last point; the model
    // curves stop one point before it.
    const auto data = pointsOf(form.DataPeaks);
    ASSERT_EQ(data.size(), 12u);
    for (std::size_t k = 0; k < data.size(); ++k) {
        EXPECT_DOUBLE_EQ(data[k].x(), r.axis[4 + k]);
        // With the 30-count zero level removed, 1 - (raw - 30) / baseline gives the record's
        // absorption back exactly.
        EXPECT_NEAR(data[k].y(), r.absorption[4 + k], 1e-12);
    }
    for (QXYSeries* s : std::initializer_list<QXYSeries*>{form.PeakFits, form.initParams, form.estParams}) {
        const auto curve = pointsOf(s);
        ASSERT_EQ(curve.size(), 11u);
        for (std::size_t k = 0; k < curve.size(); ++k)
            EXPECT_NEAR(curve[k].y(), 0.5 * r.absorption[4 + k], 1e-12);
        EXPECT_DOUBLE_EQ(curve.back().x(), r.axis[14]);
    }
    // The peak at point 9 sets dataMax (0.02), and the model's half of it sets fitMax.
    EXPECT_NEAR(form.dataMax, r.absorption[9], 1e-12);
    EXPECT_NEAR(form.fitMax, 0.5 * r.absorption[9], 1e-12);

    // On the point axis every curve is drawn against the point index.
    form.ClearAllPlots();
    // Switching to the point axis after clearing makes the next trace use point indices.
    form.SetDisplayDAQPts(true);
    form.PlotSpectra(1);
    EXPECT_DOUBLE_EQ(pointsOf(form.DataPeaks).front().x(), 4.0);
}

TEST_F(SpectForm, StridesThinTheTraces) {
    TSpectForm form(nullptr, &daq, &data);
    const Record r;
    r.load(form, 4, 12);
    struct Case { int stride; std::vector<double> dataX, fitX; };
    // Measured points run over 4..15 and model points over 4..14. Stride 3 keeps 4, 7, 10, 13 in
    // both. Stride 5 reaches 14 in both. Stride 11 reaches 15 only in the measured trace, since 15
    // lies past the model's last point.
    for (const Case& c : {Case{3, {4, 7, 10, 13}, {4, 7, 10, 13}}, Case{5, {4, 9, 14}, {4, 9, 14}},
                          Case{11, {4, 15}, {4}}, Case{0, {}, {}}}) {
        form.ClearAllPlots();
        form.SetDisplayDAQPts(true);
        form.PlotSpectra(c.stride);
        form.PlotSpectraFit(c.stride);
        std::vector<double> dx, fx;
        for (const QPointF& p : pointsOf(form.DataPeaks)) dx.push_back(p.x());
        for (const QPointF& p : pointsOf(form.PeakFits)) fx.push_back(p.x());
        if (c.stride < 1) {  // a stride below 1 plots every point instead of hanging
            EXPECT_EQ(dx.size(), 12u);
            EXPECT_EQ(fx.size(), 11u);
            continue;
        }
        EXPECT_EQ(dx, c.dataX) << "stride " << c.stride;
        EXPECT_EQ(fx, c.fitX) << "stride " << c.stride;
    }

    // The raw trace never draws point 0 nor the last point it is given.
    form.ClearAllPlots();
    // The raw trace is drawn in counts times this factor, and the baseline too.
    form.SetRawUnitConversion(0.5);
    form.PlotRawSpectra(1, Record::kPoints, 4);
    const auto raw = pointsOf(form.RawVoltage);
    std::vector<double> rx;
    for (const QPointF& p : raw) rx.push_back(p.x());
    // Point 0 and the last point are never drawn: stride 4 from point 1 gives 1, 5, 9, 13, 17.
    EXPECT_EQ(rx, (std::vector<double>{1, 5, 9, 13, 17}));
    // Index 1 is point 5. Its raw counts are scaled as they are, with no zero level taken off.
    EXPECT_DOUBLE_EQ(raw[1].y(), 0.5 * r.raw[5]);

    form.PlotRawBaselineFit(4, 12);
    const auto base = pointsOf(form.BaseLine);
    ASSERT_EQ(base.size(), 12u);
    // The baseline gets the zero level back before scaling: 0.5 × (1020 + 30) at point 4.
    EXPECT_DOUBLE_EQ(base.front().y(), 0.5 * (r.baseline[4] + Record::kZero));
}

TEST_F(SpectForm, BaselineBelowTheFloorGivesNoAbsorptionAndCentresTheResidual) {
    TSpectForm form(nullptr, &daq, &data);
    Record r;
    // 5e-11 and -3 both count as below the floor. They are points 6 and 7, which are indices 2 and
    // 3 of the window that starts at 4.
    r.baseline[6] = 5e-11;
    r.baseline[7] = -3.0;
    r.load(form, 4, 12);
    form.SetDisplayDAQPts(true);
    form.PlotSpectra(1);
    form.PlotSpectraFit(1);
    form.PlotInitSpectraFit(1);
    form.PlotEstSpectraFit(1);
    form.PlotResiduals(1);
    // The middle of the fit's own range, where the residual is put when it has no value.
    const double mid = form.fitMin + 0.5 * (form.fitMax - form.fitMin);
    for (QXYSeries* s : std::initializer_list<QXYSeries*>{form.DataPeaks, form.PeakFits, form.initParams,
                                                          form.estParams}) {
        const auto p = pointsOf(s);
        // No absorption is computed at those points, so each curve shows 0 there.
        EXPECT_EQ(p[2].y(), 0.0) << s->name().toStdString();
        EXPECT_EQ(p[3].y(), 0.0) << s->name().toStdString();
    }
    const auto res = pointsOf(form.Residual);
    EXPECT_DOUBLE_EQ(res[2].y(), mid);
    EXPECT_DOUBLE_EQ(res[3].y(), mid);
}

TEST_F(SpectForm, ResidualIsTwiceTheMisfitAroundTheMiddleOfTheFit) {
    TSpectForm form(nullptr, &daq, &data);
    const Record r;
    r.load(form, 4, 12);
    EXPECT_TRUE(form.ResidualScale->isHidden());
    // Hidden until the first residual is drawn.
    EXPECT_EQ(form.ResidualScale->Caption(), "RED = RESIDUAL x 2");
    form.PlotSpectraFit(1);
    form.PlotResiduals(1);
    EXPECT_FALSE(form.ResidualScale->isHidden());
    const double mid = 0.5 * (form.fitMin + form.fitMax);
    const auto res = pointsOf(form.Residual);
    // The residual covers the same 11 points as the model curves.
    ASSERT_EQ(res.size(), 11u);
    for (std::size_t k = 0; k < res.size(); ++k) {
        // The data hold the whole absorption and the model half of it: the
        // misfit is half the absorption, as a fraction of the baseline.
        EXPECT_NEAR(res[k].y(), mid - 2.0 * 0.5 * r.absorption[4 + k], 1e-12);
    }
}

TEST_F(SpectForm, CrossHairsAndRangeBoxesAreBandsAtTheMarkHeight) {
    TSpectForm form(nullptr, &daq, &data);
    // The number of marks is fixed by the form, whatever the model holds.
    ASSERT_EQ(form.crossHairs.size(), 41u);
    ASSERT_EQ(form.rangeBoxes.size(), 6u);
    const Record r;
    r.load(form, 4, 12);
    form.PlotSpectra(1);
    form.PlotSpectraFit(1);
    // Each range is widened by 10 % on both sides, and marks sit halfway between the lowest and
    // highest of the widened data and fit ranges.
    const double lo = std::min(form.dataMin - 0.1 * (form.dataMax - form.dataMin),
                               form.fitMin - 0.1 * (form.fitMax - form.fitMin));
    const double hi = std::max(form.dataMax + 0.1 * (form.dataMax - form.dataMin),
                               form.fitMax + 0.1 * (form.fitMax - form.fitMin));
    const double mid = 0.5 * (lo + hi);

    form.PlotCrossHairs(form.crossHairs[0], 0.2, 0.0);
    form.PlotCrossHairs(form.crossHairs[40], -0.3, 1.0);
    form.PlotRangeBox(form.rangeBoxes[0], 0.2, 0.15);
    // Half the mark's width is 1/1200 of the window's span. Here (0.5 - (-0.6)) / 1200 ≈ 0.000917,
    // drawn with a 250-wide pen.
    const double w = (r.axis[15] - r.axis[4]) / 1200.0;
    const auto a = pointsOf(form.crossHairs[0]);
    ASSERT_EQ(a.size(), 2u);
    EXPECT_NEAR(a[0].x(), 0.2 - w, 1e-15);
    EXPECT_NEAR(a[1].x(), 0.2 + w, 1e-15);
    EXPECT_DOUBLE_EQ(a[0].y(), mid);
    EXPECT_EQ(form.crossHairs[0]->pen().color(), QColor(192, 192, 192));  // no range: silver
    EXPECT_EQ(form.crossHairs[40]->pen().color(), QColor(Qt::black));
    EXPECT_EQ(form.crossHairs[0]->pen().width(), 250);
    const auto box = pointsOf(form.rangeBoxes[0]);
    // The box runs from the centre less the range to the centre plus it: 0.2 ± 0.15.
    EXPECT_DOUBLE_EQ(box[0].x(), 0.05);
    EXPECT_DOUBLE_EQ(box[1].x(), 0.35);
    EXPECT_EQ(form.rangeBoxes[0]->pen().width(), 250);
    EXPECT_EQ(form.rangeBoxes[0]->pen().color(), QColor(230, 230, 230));

    // Without a fitted curve ever drawn its extremes stay 0: the mark sits
    // at the middle of the data's range widened to take in 0.
    TSpectForm fresh(nullptr, &daq, &data);
    r.load(fresh, 4, 12);
    fresh.PlotSpectra(1);
    fresh.PlotCrossHairs(fresh.crossHairs[1], 0.0, 1.0);
    const double dlo = std::min(fresh.dataMin - 0.1 * (fresh.dataMax - fresh.dataMin), 0.0);
    const double dhi = std::max(fresh.dataMax + 0.1 * (fresh.dataMax - fresh.dataMin), 0.0);
    EXPECT_DOUBLE_EQ(pointsOf(fresh.crossHairs[1])[0].y(), 0.5 * (dlo + dhi));
}

TEST_F(SpectForm, FitAxisRangeIsTheWindowsOwn) {
    TSpectForm form(nullptr, &daq, &data);
    std::vector<double> axis(20);
    for (int i = 0; i < 20; ++i) axis[static_cast<std::size_t>(i)] = 3.0 + 0.1 * i;  // wholly above 0
    // Points 5 to 14.
    form.SetFitPtRange(5, 10);
    form.InitFitXAxis(axis);
    // The fit axis covers only the window's part of the axis, not from 0, even though the whole
    // axis lies above 0.
    EXPECT_DOUBLE_EQ(form.getMinFitXAxis(), axis[5]);
    EXPECT_DOUBLE_EQ(form.getMaxFitXAxis(), axis[14]);
    // Without an axis the window falls back to point indices, 5 to 14.
    form.InitFitXAxis();
    EXPECT_DOUBLE_EQ(form.getMinFitXAxis(), 5.0);
    EXPECT_DOUBLE_EQ(form.getMaxFitXAxis(), 14.0);
}

TEST_F(SpectForm, AlignmentPointsAreKeptButNotDrawn) {
    TSpectForm form(nullptr, &daq, &data);
    const Record r;
    form.SetRawUnitConversion(0.01);
    form.InitRawSpectraData(r.raw, 0, Record::kPoints);
    // C12 and NH3 get two points each while C13 stays empty, matching the 0 among the three
    // arguments.
    form.PlotPtsAlignment(7, 0, 12);
    const auto c12 = pointsOf(form.C12PtsAlignment);
    ASSERT_EQ(c12.size(), 2u);
    double rawMin = r.raw[0], rawMax = r.raw[0];
    for (double v : r.raw) rawMin = std::min(rawMin, v), rawMax = std::max(rawMax, v);
    // A mark spans the raw trace's full height, from its lowest to its highest count, scaled by
    // the conversion.
    EXPECT_DOUBLE_EQ(c12[0].y(), rawMin * 0.01);
    EXPECT_DOUBLE_EQ(c12[1].y(), rawMax * 0.01);
    EXPECT_TRUE(form.C13PtsAlignment->points().isEmpty());
    EXPECT_EQ(form.NH3PtsAlignment->count(), 2);
    // The points are kept in the series, but the series is hidden.
    EXPECT_FALSE(form.C12PtsAlignment->isVisible());
}

TEST_F(SpectForm, RingDownCurveDecaysWithTheFittedTime) {
    daq.aiGain[0] = 1;
    daq.aiRange[0] = 1;
    daq.dacPointsPerScan = 1000;
    daq.NSparse = 4;
    daq.rampEnd = 800;
    daq.AI_SpectrumScanLength = 4000;  // decay starts at point 800 + start point
    daq.aiSampleRate = 2e6;            // 2 microseconds per point
    daq.spectrumPoints = 1000;
    data.ringDownStartPoint[1] = 10.0;
    data.ringDownAmplitude[1] = 1500.0;
    data.ringDownOffset[1] = 40.0;
    const double v = Calc_AI_VoltsPerBit(1, 1);

    struct Case { double tau; bool drawn; };
    // A time of 0.1 or 100 draws nothing, while 0.11 and 12.5 draw a curve.
    for (const Case& c : {Case{0.1, false}, Case{100.0, false}, Case{0.11, true}, Case{12.5, true}}) {
        TSpectForm form(nullptr, &daq, &data);
        // Reset before each plot, to show that PlotRDFit sets the volts per count even when no
        // curve is drawn.
        daq.signalVoltsPerBit = 0.0;
        data.ringDownTime[1] = c.tau;
        form.PlotRDFit(1);
        EXPECT_DOUBLE_EQ(daq.signalVoltsPerBit, v) << c.tau;
        const auto p = pointsOf(form.RDFit);
        if (!c.drawn) {
            EXPECT_TRUE(p.empty()) << c.tau;
            continue;
        }
        ASSERT_EQ(p.size(), 190u) << c.tau;
        // From point 810 to the last of the 1000 spectrum points, 999: 190 points.
        EXPECT_DOUBLE_EQ(p.front().x(), 810.0);
        EXPECT_DOUBLE_EQ(p.back().x(), 999.0);
        // At the curve's first point the decay has not begun, so it reads the amplitude plus the
        // offset.
        EXPECT_NEAR(p.front().y(), (1500.0 + 40.0) * v, 1e-12);
        // At 0.11 µs the curve falls by about e^-18 per point and reaches the offset long before
        // point 10, so the log would be of a difference lost to rounding.
        if (c.tau < 1.0) continue;
        // The time constant recovered from the curve: ln(y/v - B) falls by
        // dt/tau per point.
        const double slope = (std::log(p[50].y() / v - 40.0) - std::log(p[10].y() / v - 40.0)) / 40.0;
        // At 2 µs per point ln falls by 2/tau per point, so tau = -2/slope. Over 40 points at 12.5
        // µs that is a fall of 6.4.
        EXPECT_NEAR(-2.0 / slope, c.tau, 1e-9);
    }

    // Without a scan geometry nothing is drawn, but the volts per count are set.
    daq.dacPointsPerScan = 0;
    TSpectForm form(nullptr, &daq, &data);
    daq.signalVoltsPerBit = 0.0;
    form.PlotRDFit(1);
    EXPECT_TRUE(form.RDFit->points().isEmpty());
    EXPECT_DOUBLE_EQ(daq.signalVoltsPerBit, v);
}

TEST_F(SpectForm, PanelShowsMessageOrRowsInTwoLines) {
    TSpectForm form(nullptr, &daq, &data);
    // A new form shows this caption at 14 points.
    EXPECT_EQ(form.MsgPanel->Caption(), "Initializing System");
    // A single row is its label and value joined by a space.
    form.UpdateDataPanel({"CH4 ="}, {"1.95 ppm"});
    EXPECT_EQ(form.MsgPanel->Caption(), "CH4 = 1.95 ppm");
    EXPECT_EQ(form.MsgPanel->font().pointSize(), 14);
    form.UpdateDataPanel({" ", "CH4 =", "H2O ="}, {"SIMULATION", "1.95 ppm", "0.10 %"});
    // The run mode and the first row share the first line, and the other rows go to the second.
    EXPECT_EQ(form.MsgPanel->Caption(), "  SIMULATION   CH4 = 1.95 ppm   \nH2O = 0.10 %");
    // 13 points, or smaller where two lines of 13 points do not fit the panel.
    EXPECT_LE(QFontInfo(form.MsgPanel->font()).pointSizeF(), 13.01);
    form.UpdateMsgPanel(" . Flushing . ");
    EXPECT_EQ(form.MsgPanel->Caption(), " . Flushing . ");
    // A message goes back to the 14-point font that the rows gave up.
    EXPECT_EQ(form.MsgPanel->font().pointSize(), 14);

    // The rate warning starts hidden and a click hides it again.
    EXPECT_TRUE(form.RepRateWarning->isHidden());
    form.RepRateWarning->show();
    // The warning hides itself on a click, with no handler needed in the test.
    QTest::mouseClick(form.RepRateWarning, Qt::LeftButton);
    EXPECT_TRUE(form.RepRateWarning->isHidden());
}

// The data rows on two lines inside the panel, clear of the laser-offset
// caption while the manual offset is shown and of the laser selector while
// it is (a second line cut at the bottom reads "PP_MIL" as "PP MIL").
TEST_F(SpectForm, PanelRowsFitClearOfTheControlsOnThePanel) {
    TSpectForm form(nullptr, &daq, &data);
    struct Case {
        bool offset;
        bool selector;
    };
    // All four combinations of the offset caption and the laser selector being shown or hidden.
    for (const Case& c : {Case{false, false}, Case{true, false}, Case{true, true}, Case{false, true}}) {
        SCOPED_TRACE(std::to_string(c.offset) + " " + std::to_string(c.selector));
        form.LaserSelComboBox->setVisible(c.selector);
        form.SetManualLaserOffset(c.offset);
        // The longest row set here: four rows, with a negative value in its own units.
        form.UpdateDataPanel({" ", "CH4 =", "D13C =", "H2O ="}, {"SIMULATION", "1.950 ppm", "-47.123 PP_MIL", "0.100 %"});
        const clx::TPanel& panel = *form.MsgPanel;
        const QRect area = panel.contentsRect();
        // The room the text takes when laid out as the panel lays it out, inside its contents
        // rectangle.
        const QRect need = QFontMetrics(panel.font()).boundingRect(area, int(panel.alignment()), panel.text());
        EXPECT_TRUE(area.contains(need)) << "needs " << need.width() << " x " << need.height();
        EXPECT_GE(need.top(), 0);
        EXPECT_LE(need.bottom(), panel.height());
        if (c.offset) {
            EXPECT_GT(need.left(), form.LineLockLabel->geometry().right());
        }
        if (c.selector) {
            // The panel's x brings the text's right edge onto the selector's frame.
            EXPECT_LT(need.right() + panel.x(), form.LaserSelComboBox->x());
        }
    }
}

TEST_F(SpectForm, LaserOffsetRoundsToTheNearestMillivoltBothWays) {
    TSpectForm form(nullptr, &daq, &data);
    struct Case { double volts; int spinner; };
    // Both signs round half a millivolt the same way. -0.0004 V gives 0 and -0.0006 V gives -1.
    // ±25 V stops at the spinner's ±10000.
    for (const Case& c : {Case{1.2344, 1234}, Case{-1.2344, -1234}, Case{1.2346, 1235}, Case{-1.2346, -1235},
                          Case{-0.0004, 0}, Case{-0.0006, -1}, Case{25.0, 10000}, Case{-25.0, -10000}}) {
        form.SetLaserOffset(c.volts);
        EXPECT_EQ(form.LineLockSE->value(), c.spinner) << c.volts;
        EXPECT_EQ(form.LineLockSELabel->Caption(), std::to_string(c.spinner)) << c.volts;
        // The offset read back is the spinner's millivolts, not the volts passed in.
        EXPECT_DOUBLE_EQ(form.GetLaserOffset(), c.spinner * 0.001) << c.volts;
    }
    // One spinner step is 5 mV; the label follows at once.
    form.SetLaserOffset(-1.2344);
    form.LineLockSE->stepBy(1);
    // One step adds 5 to -1234, and the caption follows without any further call.
    EXPECT_EQ(form.LineLockSELabel->Caption(), "-1229");
    EXPECT_NEAR(form.GetLaserOffset(), -1.229, 1e-12);

    // The spinner is hidden until manual mode.
    EXPECT_TRUE(form.LineLockSE->isHidden());
    form.SetManualLaserOffset(true);
    EXPECT_FALSE(form.LineLockSE->isHidden());
    EXPECT_FALSE(form.LineLockLabel->isHidden());
    EXPECT_FALSE(form.LineLockSELabel->isHidden());
}

TEST_F(SpectForm, ClearAllPlotsEmptiesEverySeriesAndAxesFollowTheData) {
    TSpectForm form(nullptr, &daq, &data);
    const Record r;
    r.load(form, 4, 12);
    form.SetRawUnitConversion(1.0);
    form.PlotRawSpectra(1, Record::kPoints, 1);
    form.PlotSpectra(1);
    form.PlotCrossHairs(form.crossHairs[3], 0.0, 0.0);
    form.PlotRangeBox(form.rangeBoxes[5], 0.0, 0.1);
    form.RescaleAxes();
    // Both charts: after RescaleAxes the x axis spans exactly the visible points, and the y axis
    // reaches at least to within 5 % of their extremes.
    for (QChartView* view : {form.Chart1, form.Chart2}) {
        auto* x = qobject_cast<QValueAxis*>(view->chart()->axes(Qt::Horizontal).front());
        auto* y = qobject_cast<QValueAxis*>(view->chart()->axes(Qt::Vertical).front());
        double xMin = 1e300, xMax = -1e300, yMin = 1e300, yMax = -1e300;
        for (QAbstractSeries* s : view->chart()->series()) {
            // Hidden series, such as the alignment marks, do not count toward the axes.
            if (!s->isVisible()) continue;
            for (const QPointF& p : qobject_cast<QXYSeries*>(s)->points()) {
                xMin = std::min(xMin, p.x()), xMax = std::max(xMax, p.x());
                yMin = std::min(yMin, p.y()), yMax = std::max(yMax, p.y());
            }
        }
        EXPECT_DOUBLE_EQ(x->min(), xMin);
        EXPECT_DOUBLE_EQ(x->max(), xMax);
        EXPECT_LE(y->min(), yMin + 0.05 * (yMax - yMin));
        EXPECT_GE(y->max(), yMax - 0.05 * (yMax - yMin));
    }
    form.ClearAllPlots();
    // ClearAllPlots empties every series on both charts, marks included.
    for (QChartView* view : {form.Chart1, form.Chart2})
        for (QAbstractSeries* s : view->chart()->series())
            EXPECT_EQ(qobject_cast<QXYSeries*>(s)->count(), 0) << s->name().toStdString();
}

// An estimate curve far above the measurement (a straight slope from 0.73
// down to 0) keeps its points but not the scale: the absorption chart's
// value axis stays on the measured absorption and the fit.
TEST_F(SpectForm, TheEstimateCurvesDoNotSetTheAbsorptionScale) {
    TSpectForm form(nullptr, &daq, &data);
    Record r;
    std::vector<double> estimate;
    // Its absorption falls from 0.73 at point 0 to 0 at point 19, and at point 2, where the window
    // starts, it is still 0.73 × 17/19 ≈ 0.653.
    for (int i = 0; i < Record::kPoints; ++i) estimate.push_back(r.baseline[i] * (1.0 - 0.73 * (19 - i) / 19.0));
    r.load(form, 2, 17);
    // Replaces the two estimate curves that load gave with the steep slope; the fit curve stays
    // the model.
    form.InitFitYAxis(r.model, estimate, estimate);
    form.PlotSpectra(1);
    form.PlotInitSpectraFit(1);
    form.PlotEstSpectraFit(1);
    form.PlotSpectraFit(1);
    form.PlotResiduals(1);
    form.RescaleAxes();
    auto* y = qobject_cast<QValueAxis*>(form.Chart2->chart()->axes(Qt::Vertical).front());
    // The window 2..18 has 17 points, and the model curves stop one short of its end.
    EXPECT_EQ(form.estParams->count(), 16);  // drawn all the same
    EXPECT_EQ(form.initParams->count(), 16);
    EXPECT_LT(y->max(), 0.05) << "the scale follows the estimate up to " << y->max();
    // The measured peak still shows clearly, not squeezed flat under a scale set elsewhere.
    EXPECT_GT(y->max(), 0.5 * form.dataMax);
}

// Drawing put off while hidden: the page keeps its latest curves and draws
// them, with their scale, when it is shown; an ordinary form draws at once.
TEST_F(SpectForm, AHiddenPageDrawsWhatItKeptWhenShown) {
    TSpectForm form(nullptr, &daq, &data);
    // The form is never shown before this point, so its plots are only kept.
    form.SetDrawWhenShown(true);
    const Record r;
    r.load(form, 4, 12);
    form.PlotSpectra(1);
    form.PlotSpectraFit(1);
    // Clearing drops the fit that was kept before, so only the next refresh's curves are drawn
    // when shown.
    form.ClearAllPlots();  // the next refresh: only its curves count
    form.PlotSpectra(1);
    EXPECT_EQ(form.DataPeaks->count(), 0);  // nothing laid out while hidden
    // Showing the form draws what it kept and rescales the axes.
    form.show();
    EXPECT_EQ(pointsOf(form.DataPeaks).size(), 12u);
    EXPECT_EQ(form.PeakFits->count(), 0);  // cleared by the later refresh
    auto* y = qobject_cast<QValueAxis*>(form.Chart2->chart()->axes(Qt::Vertical).front());
    EXPECT_GT(y->max(), 0.5 * form.dataMax);  // rescaled when shown
    EXPECT_LT(y->max(), 0.1);
    form.PlotSpectraFit(1);  // shown: at once
    EXPECT_EQ(form.PeakFits->count(), 11);
    form.hide();
    form.SetDrawWhenShown(false);
    // With drawing when shown turned off, a hidden form draws at once.
    form.PlotSpectra(1);
    // No clear came first, so the 12 new points are added to the 12 already there.
    EXPECT_EQ(form.DataPeaks->count(), 24);
}

}  // namespace

namespace {

TEST_F(SpectForm, RendersAtItsDesignedSize) {
    TSpectForm form(nullptr, &daq, &data);
    const Record r;
    // The window covers points 2 to 18.
    r.load(form, 2, 17);
    form.SetRawUnitConversion(10.0 / 4095.0);
    form.SetDecorations(1);
    form.PlotRawSpectra(1, Record::kPoints, 1);
    form.PlotRawBaselineFit(2, 17);
    form.PlotSpectra(1);
    form.PlotInitSpectraFit(1);
    form.PlotEstSpectraFit(1);
    form.PlotSpectraFit(1);
    form.PlotResiduals(1);
    form.PlotCrossHairs(form.crossHairs[0], -0.1, 0.0);
    form.PlotCrossHairs(form.crossHairs[1], 0.3, 0.2);
    form.PlotRangeBox(form.rangeBoxes[0], 0.3, 0.2);
    // Two entries in the laser selector.
    form.LaserSelComboBox->addItems({"LASER 0", "LASER 1"});
    form.SetManualLaserOffset(true);
    form.SetLaserOffset(-0.125);
    form.UpdateDataPanel({" ", "CH4 =", "H2O ="}, {"SIMULATION", "1.950 ppm", "0.100 %"});
    form.RescaleAxes();
    EXPECT_EQ(form.width(), 800);
    // The form's designed size.
    EXPECT_EQ(form.height(), 518);
    QApplication::processEvents();  // the charts lay out their new labels
    // The screenshot is taken only after the charts have laid out, and must give a non-empty
    // result.
    EXPECT_FALSE(vrel::test::saveScreenshot(form, "spectform_synthetic").empty());
}

}  // namespace
