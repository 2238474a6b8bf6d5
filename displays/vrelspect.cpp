#include "displays/vrelspect.h"

#include <QChart>
#include <QChartView>
#include <QComboBox>
#include <QEvent>
#include <QFontInfo>
#include <QGraphicsLayout>
#include <QImage>
#include <QLineSeries>
#include <QPainter>
#include <QPushButton>
#include <QSpinBox>
#include <QCategoryAxis>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <iostream>
#include <limits>

#include "core/vreltypes.h"
#include "io/rtdacquisition.h"
#include "platform/clx/axisrange.h"
#include "platform/clx/charts.h"

namespace {

// The residual trace is drawn this many times its size.
constexpr double kResidualScale = 2.0;
// A baseline below this carries no absorption.
constexpr double kMinBaseline = 1e-10;
// Pen width of the cross-hairs and range boxes: a short horizontal segment
// drawn with it is a vertical band across the plot.
constexpr int kBandPen = 250;
constexpr int kSpinLimit = 10000;

QColor rgb(int r, int g, int b) { return QColor(r, g, b); }
const QColor kLightBlue = rgb(85, 170, 255);
const QColor kGreen = rgb(0, 170, 0);
const QColor kBlue = rgb(85, 85, 255);
const QColor kOrangeRed = rgb(255, 85, 0);
const QColor kLightGrey = rgb(230, 230, 230);
const QColor kSilver = rgb(192, 192, 192);
const QColor kPurple = rgb(128, 0, 128);

QFont pixelFont(const std::string& family, int pixels, bool bold = false) {
    QFont f = clx::font(family, 0, bold);
    f.setPixelSize(pixels);
    return f;
}

QLineSeries* dotted(const QColor& colour, int width) {
    QLineSeries* s = clx::makeLineSeries(colour, width);
    QPen pen = s->pen();
    pen.setStyle(Qt::DotLine);
    s->setPen(pen);
    return s;
}

// A hollow circle drawn per point as one picture (far cheaper than a
// graphics item per point).
QImage hollowCircle(const QColor& colour, int diameter) {
    QImage image(diameter, diameter, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.setPen(QPen(colour, 1));
    painter.setBrush(Qt::NoBrush);
    painter.drawEllipse(QRectF(0.5, 0.5, diameter - 1.0, diameter - 1.0));
    return image;
}

}  // namespace

// One chart's two axes with the format strings of their labels.
struct spectform::AxisPair {
    QCategoryAxis* x;
    QCategoryAxis* y;
    std::string xFormat;
    std::string yFormat;
};

namespace {

using spectform::AxisPair;

QChartView* makeChart(QWidget* parent, const char* title, int left, int top, int width, int height,
                      AxisPair& axes) {
    auto* chart = new QChart();
    chart->setTitle(title);
    chart->setTitleFont(pixelFont("nimbus sans l", 17, true));
    chart->setTitleBrush(QBrush(clx::clBlack()));
    chart->legend()->hide();
    chart->setBackgroundBrush(QBrush(clx::clMidlight()));
    chart->setBackgroundPen(Qt::NoPen);
    chart->setBackgroundRoundness(0);
    chart->setDropShadowEnabled(false);
    chart->layout()->setContentsMargins(0, 0, 0, 0);
    QChartView* view = clx::makeChartView(chart, parent);
    view->setGeometry(left, top, width, height);
    view->setBackgroundBrush(QBrush(clx::clMidlight()));
    view->setRenderHint(QPainter::Antialiasing, false);
    view->setInteractive(false);
    axes.x = new QCategoryAxis();
    axes.y = new QCategoryAxis();
    const QFont labels = pixelFont("misc-fixed", 12);
    for (QCategoryAxis* axis : {axes.x, axes.y}) {
        axis->setLabelsPosition(QCategoryAxis::AxisLabelsPositionOnValue);
        axis->setLabelsFont(labels);
        axis->setLabelsBrush(QBrush(clx::clBlack()));
        axis->setLinePenColor(clx::clBlack());
        axis->setRange(0.0, 1.0);
    }
    chart->addAxis(axes.x, Qt::AlignBottom);
    chart->addAxis(axes.y, Qt::AlignLeft);
    return view;
}

void attach(QChartView* view, const AxisPair& axes, QXYSeries* series) {
    view->chart()->addSeries(series);
    series->attachAxis(axes.x);
    series->attachAxis(axes.y);
    series->setPointLabelsVisible(false);
}

// The extremes of every drawn point of a chart's visible series.
// The extremes of the chart's visible series, leaving out those in `unscaled`.
bool extents(QChart* chart, const std::vector<const QAbstractSeries*>& unscaled, double& xMin, double& xMax,
             double& yMin, double& yMax) {
    xMin = yMin = std::numeric_limits<double>::infinity();
    xMax = yMax = -std::numeric_limits<double>::infinity();
    for (QAbstractSeries* s : chart->series()) {
        if (!s->isVisible()) continue;
        if (std::find(unscaled.begin(), unscaled.end(), s) != unscaled.end()) continue;
        auto* xy = qobject_cast<QXYSeries*>(s);
        if (xy == nullptr) continue;
        const QList<QPointF> points = xy->points();
        for (const QPointF& p : points) {
            if (!std::isfinite(p.x()) || !std::isfinite(p.y())) continue;
            xMin = std::min(xMin, p.x());
            xMax = std::max(xMax, p.x());
            yMin = std::min(yMin, p.y());
            yMax = std::max(yMax, p.y());
        }
    }
    return xMin <= xMax;
}

// A tick interval of 1, 2 or 5 times a power of ten that gives no more than
// about the wanted number of ticks over the span; at least minStep.
double niceStep(double span, double ticks, double minStep) {
    if (!(span > 0.0) || !std::isfinite(span)) return std::max(minStep, 1.0);
    const double raw = span / std::max(ticks, 2.0);
    const double power = std::pow(10.0, std::floor(std::log10(raw)));
    const double fraction = raw / power;
    const double nice = fraction <= 1.0 ? 1.0 : fraction <= 2.0 ? 2.0 : fraction <= 5.0 ? 5.0 : 10.0;
    return std::max(nice * power, minStep);
}

// Tick labels at whole multiples of a nice interval inside the range lo to
// hi, written with the axis's format string (the smallest interval is one
// unit of the format's last digit, so no two ticks share a label), at least
// spacing pixels apart over an axis of the given length (a label with less
// room is cut short by the chart). The axis takes them quietly; true when
// they changed, and the change is still to be announced.
bool setTicks(QCategoryAxis* axis, const std::string& format, double lo, double hi, double lengthPixels,
              double spacing) {
    const std::string number = format.substr(0, format.find(';'));
    const std::size_t dot = number.find('.');
    const int decimals = dot == std::string::npos ? 0 : static_cast<int>(number.size() - dot - 1);
    const double minStep = std::pow(10.0, -decimals);
    const double step = niceStep(hi - lo, lengthPixels / spacing, minStep);
    const double first = std::ceil(lo / step - 1e-9), last = std::floor(hi / step + 1e-9);
    QStringList labels;
    std::vector<double> values;
    for (double k = first; k <= last && k - first < 100.0; k += 1.0) {
        labels.append(QString::fromStdString(clx::FormatFloat(format, k * step)));
        values.push_back(k * step);
    }
    // Most refreshes keep the ticks: nothing to lay out again.
    const QStringList old = axis->categoriesLabels();
    bool same = old == labels;
    for (qsizetype i = 0; same && i < labels.size(); ++i)
        same = axis->endValue(labels[i]) == values[static_cast<std::size_t>(i)];
    if (same) return false;
    // Every change of a category lays the chart out again: change them all
    // quietly, then announce the change once.
    axis->blockSignals(true);
    for (const QString& label : old) axis->remove(label);
    axis->setStartValue(lo - step);
    for (qsizetype i = 0; i < labels.size(); ++i) axis->append(labels[i], values[static_cast<std::size_t>(i)]);
    axis->blockSignals(false);
    return true;
}

// The axis over lo to hi with its ticks. The ticks go in first: a change of
// range lays the axis's labels out at once, so they are laid out with the
// ticks of the new range, never the old ticks over the new range.
void setAxis(QCategoryAxis* axis, const std::string& format, double lo, double hi, double lengthPixels,
             double spacing) {
    const bool newTicks = setTicks(axis, format, lo, hi, lengthPixels, spacing);
    axis->setRange(lo, hi);
    if (newTicks) emit axis->categoriesChanged();
}

// Axis ranges from the data; the value axis widened (or, negative, narrowed)
// by the given number of pixels at each end.
void rescale(QChartView* view, const AxisPair& axes, double offsetPixels,
             const std::vector<const QAbstractSeries*>& unscaled = {}) {
    double xMin, xMax, yMin, yMax;
    if (!extents(view->chart(), unscaled, xMin, xMax, yMin, yMax)) return;
    if (xMax - xMin <= 0.0) {
        xMin -= 0.5;
        xMax += 0.5;
    }
    if (yMax - yMin <= 0.0) {
        const double half = std::max(std::fabs(yMin) * 0.01, 1e-12);
        yMin -= half;
        yMax += half;
    }
    // The plot area by the view's size (the chart lays itself out only once
    // shown): less the title and the bottom labels, less the left labels.
    const double plotHeight = std::max(view->height() - 60.0, 50.0);
    const double plotWidth = std::max(view->width() - 70.0, 100.0);
    const double pad = offsetPixels * (yMax - yMin) / plotHeight;
    setAxis(axes.x, axes.xFormat, xMin, xMax, plotWidth, 70.0);
    setAxis(axes.y, axes.yFormat, yMin - pad, yMax + pad, plotHeight, 30.0);
    clx::layOutAxes(view->chart());
}

}  // namespace

TSpectForm::TSpectForm(QWidget* owner, VRELDAQType* pS_, VRELDataType* pD_) : clx::TForm(owner), pS(pS_), pD(pD_) {
    stage_ = new clx::SeriesStage(this);
    stage_->onShown = [this] { RescaleAxes(); };
    // A frameless window covering the designed client area above the
    // dashboard strip.
    SetCaption("Spectrum");
    SetBounds(0, 0, 800, 518);
    SetColor(clx::clMidlight());
    setFont(pixelFont("nimbus sans l", 11));

    // ---- detector chart ----
    axes1_ = std::make_unique<AxisPair>(AxisPair{nullptr, nullptr, "0", "#,##0.000"});
    Chart1 = makeChart(this, "Transmitted Intensity", 0, 14, 800, 189, *axes1_);
    Chart1->chart()->setMargins(QMargins(5, 6, 8, 6));

    RDFit = clx::makeLineSeries(kLightBlue, 6);
    BaseLine = clx::makeLineSeries(kLightBlue, 6);
    RawVoltage = clx::makeLineSeries(clx::clBlack(), 2);
    RDShow = clx::makeLineSeries(kPurple, 1);
    SimSpec = dotted(clx::clBlack(), 2);
    EstBaseLine = dotted(kGreen, 1);
    C12PtsAlignment = dotted(clx::clBlack(), 2);
    C13PtsAlignment = dotted(clx::clBlack(), 2);
    NH3PtsAlignment = dotted(clx::clBlack(), 2);
    for (QLineSeries* s : {RDFit, BaseLine, RawVoltage, RDShow, SimSpec, EstBaseLine, C12PtsAlignment,
                           C13PtsAlignment, NH3PtsAlignment}) {
        attach(Chart1, *axes1_, s);
    }
    for (QLineSeries* s : {C12PtsAlignment, C13PtsAlignment, NH3PtsAlignment}) s->setVisible(false);

    // ---- absorption chart ----
    axes2_ = std::make_unique<AxisPair>(AxisPair{nullptr, nullptr, "0.##", "0.000"});
    Chart2 = makeChart(this, "Absorption", 0, 213, 800, 238, *axes2_);
    Chart2->chart()->setMargins(QMargins(5, 1, 8, 1));
    axes2_->x->setGridLineVisible(false);
    axes2_->y->setGridLineVisible(false);

    for (int i = 0; i < 6; ++i) {
        QLineSeries* s = clx::makeBandSeries(kLightGrey, 1);
        s->setName(QString("RangeTol%1").arg(i));
        attach(Chart2, *axes2_, s);
        rangeBoxes.push_back(s);
    }
    auto crossHair = [this](int i) {
        QLineSeries* s = clx::makeBandSeries(clx::clBlack(), 2);
        s->setName(QString("CrossHairs%1").arg(i));
        attach(Chart2, *axes2_, s);
        crossHairs.push_back(s);
    };
    for (int i = 0; i <= 15; ++i) crossHair(i);
    ErrLine = clx::makeLineSeries(clx::clBlack(), 1);
    Residual = clx::makeLineSeries(kOrangeRed, 1);
    // Points only: a line series without a line whose points are drawn as
    // one small picture each (a scatter series keeps a graphics item per
    // point, far too slow for a spectrum every second).
    DataPeaks = new QLineSeries();
    DataPeaks->setPen(QPen(Qt::NoPen));
    DataPeaks->setColor(kBlue);
    DataPeaks->setMarkerSize(5.0);
    DataPeaks->setLightMarker(hollowCircle(kBlue, 5));
    DataPeaks->setPointsVisible(true);
    initParams = dotted(kPurple, 1);
    estParams = dotted(kGreen, 1);
    PeakFits = clx::makeLineSeries(kBlue, 1);
    for (QXYSeries* s : std::initializer_list<QXYSeries*>{ErrLine, Residual, DataPeaks, initParams, estParams,
                                                          PeakFits}) {
        attach(Chart2, *axes2_, s);
    }
    for (int i = 16; i <= 40; ++i) crossHair(i);

    // SetDecorations turns the bottom-axis labels on.
    axes1_->x->setLabelsVisible(false);
    axes2_->x->setLabelsVisible(false);

    // ---- labels, panel and controls ----
    VoltsLabel = new clx::TLabel(this, "Volts");
    VoltsLabel->SetFont(pixelFont("Arial Narrow", 12));
    VoltsLabel->SetPosition(40, 24);
    AbsorptionTag = new clx::TLabel(this, "Absorption");
    AbsorptionTag->SetFont(pixelFont("Arial Narrow", 12));
    AbsorptionTag->SetPosition(14, 217);

    ResidualScale = new clx::TLabel(this);
    ResidualScale->SetFont(pixelFont("nimbus sans l", 12));
    ResidualScale->SetFontColor(clx::clRed());
    ResidualScale->SetPosition(536, 227);
    char scale[64];
    std::snprintf(scale, sizeof scale, "RED = RESIDUAL x %.0f", kResidualScale);
    ResidualScale->SetCaption(scale);
    ResidualScale->hide();

    BaseNoiseText = new clx::TLabel(this, "Baseline Residual Stats:");
    BaseNoiseText->SetFontColor(clx::clRed());
    BaseNoiseText->SetPosition(552, 256);
    BaseNoiseText->hide();

    RepRateWarning = new clx::TLabel(
        this,
        "WARNING: Spectrum Display is not recommended for 10-20 Hz rates.  Graphics plotting will cause data "
        "delays at these speeds.");
    RepRateWarning->SetFont(pixelFont("nimbus sans l", 17));
    RepRateWarning->SetFontColor(clx::clRed());
    RepRateWarning->SetBounds(312, 80, 363, 79);
    RepRateWarning->setWordWrap(true);
    RepRateWarning->setFrameStyle(QFrame::Panel | QFrame::Raised);
    RepRateWarning->setLineWidth(2);
    RepRateWarning->installEventFilter(this);
    RepRateWarning->hide();

    MsgPanel = new clx::TPanel(this);
    MsgPanel->SetBounds(48, 456, 700, 41);
    MsgPanel->SetColor(clx::clMidlight());
    MsgPanel->SetBevel(clx::Bevel::None);
    MsgPanel->SetFont(clx::font("nimbus sans l", 14, true));
    MsgPanel->SetCaption("Initializing System");

    LineLockLabel = new clx::TLabel(MsgPanel, "Laser Offset");
    LineLockLabel->SetPosition(89, 10);

    LineLockSELabel = new clx::TLabel(this, "0");
    LineLockSELabel->SetBounds(76, 464, 40, 26);
    LineLockSELabel->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    LineLockSELabel->SetAlignment(clx::Align::Center);
    LineLockSELabel->setAutoFillBackground(true);

    LineLockSE = new QSpinBox(this);
    LineLockSE->setGeometry(115, 464, 21, 24);
    LineLockSE->setRange(-kSpinLimit, kSpinLimit);
    LineLockSE->setSingleStep(5);
    QFont tiny = font();
    tiny.setPixelSize(1);
    LineLockSE->setFont(tiny);
    connect(LineLockSE, &QSpinBox::valueChanged, this, [this](int value) { LineLockSEChanged(LineLockSE, value); });

    LaserSelComboBox = new QComboBox(this);
    LaserSelComboBox->setGeometry(650, 464, 90, 26);
    LaserSelComboBox->setCurrentIndex(0);
    LaserSelComboBox->setFocus();

    calOnDemands = new QPushButton("&C", this);
    calOnDemands->setGeometry(752, 496, 27, 25);
    calOnDemands->hide();
    connect(calOnDemands, &QPushButton::clicked, this, [this] { calOnDemandsClick(calOnDemands); });

    SetManualLaserOffset(false);
}

TSpectForm::~TSpectForm() = default;

// ---- panel ---------------------------------------------------------------------------------

void TSpectForm::UpdateMsgPanel(std::string text) {
    QFont f = MsgPanel->font();
    f.setPointSize(14);
    MsgPanel->SetFont(f);
    MsgPanel->SetCaption(text);
    fitPanel_();
}

// The panel's text stays clear of what lies on the panel: the laser-offset
// caption and spinner at its left while they are shown, the laser selector at
// its right while it is; and it takes a smaller font where its lines would
// not fit (a second line cut at the bottom loses its underscores).
void TSpectForm::fitPanel_() {
    const int left = LineLockLabel->isHidden() ? 0 : LineLockLabel->x() + LineLockLabel->width() + 6;
    const int right =
        LaserSelComboBox->isHidden() ? 0 : MsgPanel->x() + MsgPanel->width() - LaserSelComboBox->x() + 4;
    MsgPanel->setContentsMargins(left, 0, right, 0);
    MsgPanel->FitCaption(QFontInfo(MsgPanel->font()).pixelSize());
}

void TSpectForm::UpdateDataPanel(std::vector<std::string> labels, std::vector<std::string> values) {
    QFont f = MsgPanel->font();
    f.setPointSize(labels.size() < 2 ? 14 : 13);
    MsgPanel->SetFont(f);
    std::string text;
    const std::size_t n = labels.size();
    for (std::size_t i = 0; i < n; ++i) {
        text += labels[i] + " " + (i < values.size() ? values[i] : std::string());
        if (i + 1 < n) text += "   ";
        if (i == 1) text += "\n";
    }
    MsgPanel->SetCaption(text);
    fitPanel_();
}

// ---- set-up ----------------------------------------------------------------------------------

void TSpectForm::ClearAllPlots() {
    for (QXYSeries* s : std::initializer_list<QXYSeries*>{RawVoltage, BaseLine, DataPeaks, PeakFits, SimSpec, Residual,
                                                          ErrLine, RDFit, RDShow, initParams, estParams, EstBaseLine,
                                                          C12PtsAlignment, C13PtsAlignment, NH3PtsAlignment}) {
        stage_->clear(s);
    }
    for (QLineSeries* s : crossHairs) stage_->clear(s);
    for (QLineSeries* s : rangeBoxes) stage_->clear(s);
    ResidualScale->hide();  // shown again with the next residual trace
}

void TSpectForm::SetRawUnitConversion(double voltsPerCount) { rawUnitConversion = voltsPerCount; }
void TSpectForm::SetDetBkgnd(double background) { detBkgnd = background; }

void TSpectForm::SetFitPtRange(int start, int length) {
    fitStart = start;
    fitLength = length;
    fitEnd = start + length - 1;
}

void TSpectForm::SetDisplayDAQPts(bool on) { displayDAQPts = on; }

void TSpectForm::SetDecorations(int n) {
    if (n >= 0 && n <= 2) {
        axes1_->x->setLabelsVisible(true);
        axes2_->x->setLabelsVisible(true);
    }
}

// ---- data --------------------------------------------------------------------------------------

void TSpectForm::InitRawSpectraData(std::vector<double> data, int start, int count) {
    if (start < 0 || count < 1) return;
    const int end = start + count - 1;
    if (static_cast<int>(rawY.size()) != start + count) {
        rawY.resize(static_cast<std::size_t>(start + count), 0.0);
        rawX.resize(static_cast<std::size_t>(start + count), 0.0);
    }
    const int last = std::min(end, static_cast<int>(data.size()) - 1);
    if (last < start) return;
    rawMin = rawMax = data[static_cast<std::size_t>(start)];
    for (int i = start; i <= last; ++i) {
        const double v = data[static_cast<std::size_t>(i)];
        rawX[static_cast<std::size_t>(i)] = i;
        rawY[static_cast<std::size_t>(i)] = v;
        rawMin = std::min(rawMin, v);
        rawMax = std::max(rawMax, v);
    }
}

void TSpectForm::InitRawBaselineFit(std::vector<double> data, int start, int length) {
    if (start < 0 || length < 1) return;
    if (static_cast<int>(baselineY.size()) != start + length) {
        baselineY.resize(static_cast<std::size_t>(start + length), 0.0);
        baselineX.resize(static_cast<std::size_t>(start + length), 0.0);
    }
    const int last = std::min(start + length - 1, static_cast<int>(data.size()) - 1);
    for (int i = start; i <= last; ++i) {
        baselineX[static_cast<std::size_t>(i)] = i;
        baselineY[static_cast<std::size_t>(i)] = data[static_cast<std::size_t>(i)];
    }
}

void TSpectForm::InitFitXAxis() {
    if (fitStart < 0 || fitEnd < fitStart) return;
    if (static_cast<int>(fitX.size()) != fitEnd + 1) fitX.resize(static_cast<std::size_t>(fitEnd + 1), 0.0);
    for (int i = fitStart; i <= fitEnd; ++i) fitX[static_cast<std::size_t>(i)] = i;
}

void TSpectForm::InitFitXAxis(std::vector<double> axis) {
    if (fitStart < 0 || fitEnd < fitStart) return;
    if (static_cast<int>(fitX.size()) != fitEnd + 1) fitX.resize(static_cast<std::size_t>(fitEnd + 1), 0.0);
    for (int i = fitStart; i <= fitEnd && i < static_cast<int>(axis.size()); ++i)
        fitX[static_cast<std::size_t>(i)] = axis[static_cast<std::size_t>(i)];
}

// The x range of the fit window itself: the entries below the window's
// first point are never written and would pull the range towards 0.
double TSpectForm::getMinFitXAxis() const {
    const int last = std::min(fitEnd, static_cast<int>(fitX.size()) - 1);
    if (fitStart < 0 || last < fitStart) return 0.0;
    return *std::min_element(fitX.begin() + fitStart, fitX.begin() + last + 1);
}

double TSpectForm::getMaxFitXAxis() const {
    const int last = std::min(fitEnd, static_cast<int>(fitX.size()) - 1);
    if (fitStart < 0 || last < fitStart) return 0.0;
    return *std::max_element(fitX.begin() + fitStart, fitX.begin() + last + 1);
}

void TSpectForm::InitFitYAxis(std::vector<double> fit, std::vector<double> init, std::vector<double> est) {
    fitY = std::move(fit);
    initY = std::move(init);
    estY = std::move(est);
}

// ---- plots ----------------------------------------------------------------------------------------

void TSpectForm::appendPoints_(QXYSeries* series, const QList<QPointF>& points) {
    if (points.isEmpty()) return;
    // One replacement per call: the chart lays the series out once.
    QList<QPointF> all = stage_->points(series);
    if (all.isEmpty()) {
        stage_->replace(series, points);
    } else {
        all.append(points);
        stage_->replace(series, all);
    }
    if (!stage_->holding()) scheduleRescale_();
}

void TSpectForm::PlotRawSpectra(int start, int count, int stride) {
    stride = std::max(stride, 1);
    QList<QPointF> points;
    const int n = static_cast<int>(std::min(rawX.size(), rawY.size()));
    for (int i = std::max(start, 0); i < start + count - 1 && i < n; i += stride)
        points.append(QPointF(rawX[static_cast<std::size_t>(i)], rawY[static_cast<std::size_t>(i)] * rawUnitConversion));
    appendPoints_(RawVoltage, points);
}

void TSpectForm::PlotRawBaselineFit(int start, int length) {
    QList<QPointF> points;
    const int n = static_cast<int>(std::min(baselineX.size(), baselineY.size()));
    for (int i = std::max(start, 0); i < start + length && i < n; ++i) {
        points.append(QPointF(baselineX[static_cast<std::size_t>(i)],
                              (baselineY[static_cast<std::size_t>(i)] + detBkgnd) * rawUnitConversion));
    }
    appendPoints_(BaseLine, points);
}

bool TSpectForm::baselineAt_(int i, double& b) const {
    if (i < 0 || i >= static_cast<int>(baselineY.size())) return false;
    if (!displayDAQPts && i >= static_cast<int>(fitX.size())) return false;
    b = baselineY[static_cast<std::size_t>(i)];
    return true;
}

double TSpectForm::xAt_(int i) const { return displayDAQPts ? i : fitX[static_cast<std::size_t>(i)]; }

namespace {
double absorption(double b, double numerator) { return b >= kMinBaseline ? numerator / b : 0.0; }
}  // namespace

void TSpectForm::PlotSpectra(int stride) {
    stride = std::max(stride, 1);
    dataMin = 1e15;
    dataMax = -1e15;
    QList<QPointF> points;
    for (int i = std::max(fitStart, 0); i <= fitEnd; i += stride) {
        double b;
        if (!baselineAt_(i, b) || i >= static_cast<int>(rawY.size())) continue;
        const double y = absorption(b, (b + detBkgnd) - rawY[static_cast<std::size_t>(i)]);
        dataMin = std::min(dataMin, y);
        dataMax = std::max(dataMax, y);
        points.append(QPointF(xAt_(i), y));
    }
    appendPoints_(DataPeaks, points);
}

void TSpectForm::PlotSpectraFit(int stride) {
    stride = std::max(stride, 1);
    fitMin = 1e15;
    fitMax = -1e15;
    QList<QPointF> points;
    for (int i = std::max(fitStart, 0); i < fitEnd; i += stride) {
        double b;
        if (!baselineAt_(i, b) || i >= static_cast<int>(fitY.size())) continue;
        const double y = absorption(b, b - fitY[static_cast<std::size_t>(i)]);
        fitMin = std::min(fitMin, y);
        fitMax = std::max(fitMax, y);
        points.append(QPointF(xAt_(i), y));
    }
    appendPoints_(PeakFits, points);
}

void TSpectForm::PlotInitSpectraFit(int stride) {
    stride = std::max(stride, 1);
    QList<QPointF> points;
    for (int i = std::max(fitStart, 0); i < fitEnd; i += stride) {
        double b;
        if (!baselineAt_(i, b) || i >= static_cast<int>(initY.size())) continue;
        points.append(QPointF(xAt_(i), absorption(b, b - initY[static_cast<std::size_t>(i)])));
    }
    appendPoints_(initParams, points);
}

void TSpectForm::PlotEstSpectraFit(int stride) {
    stride = std::max(stride, 1);
    QList<QPointF> points;
    for (int i = std::max(fitStart, 0); i < fitEnd; i += stride) {
        double b;
        if (!baselineAt_(i, b) || i >= static_cast<int>(estY.size())) continue;
        points.append(QPointF(xAt_(i), absorption(b, b - estY[static_cast<std::size_t>(i)])));
    }
    appendPoints_(estParams, points);
}

void TSpectForm::PlotResiduals(int stride) {
    stride = std::max(stride, 1);
    ResidualScale->show();
    // The middle of the fitted curve's range; a fitted curve drawn without a
    // single point leaves no range, and the trace is centred on 0.
    const double m = fitMin <= fitMax ? fitMin + 0.5 * (fitMax - fitMin) : 0.0;
    QList<QPointF> points;
    for (int i = std::max(fitStart, 0); i < fitEnd; i += stride) {
        double b;
        if (!baselineAt_(i, b) || i >= static_cast<int>(fitY.size()) || i >= static_cast<int>(rawY.size())) continue;
        const double r = absorption(b, kResidualScale * (rawY[static_cast<std::size_t>(i)] -
                                                         (fitY[static_cast<std::size_t>(i)] + detBkgnd)));
        points.append(QPointF(xAt_(i), r + m));
    }
    appendPoints_(Residual, points);
}

// ---- marks ------------------------------------------------------------------------------------------

double TSpectForm::markHeight_() const {
    // An extreme pair that no point has set (lowest above highest) does not
    // count.
    double lo = std::numeric_limits<double>::infinity();
    double hi = -std::numeric_limits<double>::infinity();
    if (dataMin <= dataMax) {
        lo = std::min(lo, dataMin - 0.1 * (dataMax - dataMin));
        hi = std::max(hi, dataMax + 0.1 * (dataMax - dataMin));
    }
    if (fitMin <= fitMax) {
        lo = std::min(lo, fitMin - 0.1 * (fitMax - fitMin));
        hi = std::max(hi, fitMax + 0.1 * (fitMax - fitMin));
    }
    if (lo > hi) return 0.0;
    return lo + 0.5 * (hi - lo);
}

void TSpectForm::PlotCrossHairs(QLineSeries* series, double center, double range) {
    if (series == nullptr) return;
    QPen pen = series->pen();
    pen.setColor(range == 0.0 ? kSilver : clx::clBlack());
    pen.setWidth(kBandPen);
    pen.setCapStyle(Qt::FlatCap);
    series->setPen(pen);
    double w = 0.0;
    if (fitStart >= 0 && fitEnd >= fitStart && fitEnd < static_cast<int>(fitX.size()))
        w = (fitX[static_cast<std::size_t>(fitEnd)] - fitX[static_cast<std::size_t>(fitStart)]) / 1200.0;
    const double mid = markHeight_();
    appendPoints_(series, {QPointF(center - w, mid), QPointF(center + w, mid)});
}

void TSpectForm::PlotRangeBox(QLineSeries* series, double center, double range) {
    if (series == nullptr) return;
    QPen pen = series->pen();
    pen.setWidth(kBandPen);
    pen.setCapStyle(Qt::FlatCap);
    series->setPen(pen);
    const double mid = markHeight_();
    appendPoints_(series, {QPointF(center - range, mid), QPointF(center + range, mid)});
}

void TSpectForm::PlotPtsAlignment(int p0, int p1, int p2) {
    const double lo = rawMin * rawUnitConversion;
    const double hi = rawMax * rawUnitConversion;
    const std::pair<int, QLineSeries*> marks[] = {{p0, C12PtsAlignment}, {p1, C13PtsAlignment}, {p2, NH3PtsAlignment}};
    for (const auto& [p, series] : marks) {
        if (p > 0) appendPoints_(series, {QPointF(p, lo), QPointF(p, hi)});
    }
}

void TSpectForm::PlotRDFit(int laser) {
    if (pS == nullptr) return;
    const double v = Calc_AI_VoltsPerBit(pS->aiGain[0], pS->aiRange[0]);
    pS->signalVoltsPerBit = v;
    const double perScan = static_cast<double>(pS->dacPointsPerScan) * pS->NSparse;
    if (std::fabs(perScan) <= 1e-6 || pD == nullptr || laser < 0) return;
    const auto k = static_cast<std::size_t>(laser);
    if (k >= pD->ringDownTime.size() || k >= pD->ringDownAmplitude.size() || k >= pD->ringDownOffset.size() ||
        k >= pD->ringDownStartPoint.size()) {
        return;
    }
    const double scanPoint =
        std::trunc(static_cast<double>(pS->rampEnd) * pS->AI_SpectrumScanLength / perScan);
    const double x0 = scanPoint + pD->ringDownStartPoint[k];
    if (!(pS->aiSampleRate > 0.0)) return;
    const double dt = pS->NSparse * 1e6 / pS->aiSampleRate;
    const double tau = pD->ringDownTime[k];
    if (!(tau > 0.1 && tau < 100.0)) return;
    const double a = pD->ringDownAmplitude[k];
    const double b = pD->ringDownOffset[k];
    QList<QPointF> points;
    for (int j = 0; j < pS->spectrumPoints - x0; ++j) points.append(QPointF(j + x0, (std::exp(-j * dt / tau) * a + b) * v));
    appendPoints_(RDFit, points);
}

// ---- axes -----------------------------------------------------------------------------------------------

void TSpectForm::scheduleRescale_() {
    if (rescalePending_) return;
    rescalePending_ = true;
    QMetaObject::invokeMethod(this, [this] { RescaleAxes(); }, Qt::QueuedConnection);
}

void TSpectForm::RescaleAxes() {
    rescalePending_ = false;
    if (stage_->holding()) return stage_->putOff();  // rescaled when shown
    rescale(Chart1, *axes1_, 10.0);
    // The absorption chart is scaled on what the operator reads: the measured
    // absorption, the fit, its residuals and the marks. The two estimate
    // curves are drawn over that scale (cut at its edges), so an estimate far
    // from the data cannot squeeze the measurement into a corner.
    rescale(Chart2, *axes2_, -2.0, {initParams, estParams});
}

// ---- laser offset --------------------------------------------------------------------------------------

void TSpectForm::SetManualLaserOffset(bool on) {
    const bool changed = LineLockLabel->isHidden() == on;
    LineLockSE->setVisible(on);
    LineLockLabel->setVisible(on);
    LineLockSELabel->setVisible(on);
    if (changed) fitPanel_();
}

void TSpectForm::SetLaserOffset(double volts) {
    const double millivolts = volts * 1000.0;
    long value = 0;
    if (std::isfinite(millivolts)) {
        value = std::lround(std::clamp(millivolts, -static_cast<double>(kSpinLimit), static_cast<double>(kSpinLimit)));
    }
    LineLockSE->setValue(static_cast<int>(value));
    LineLockSELabel->SetCaption(std::to_string(LineLockSE->value()));
}

double TSpectForm::GetLaserOffset() const { return LineLockSE->value() * 0.001; }

// ---- events -----------------------------------------------------------------------------------------------

void TSpectForm::LineLockSEChanged(QObject*, int value) { LineLockSELabel->SetCaption(std::to_string(value)); }

void TSpectForm::RepRateWarningClick(QObject*) { RepRateWarning->hide(); }

void TSpectForm::calOnDemandsClick(QObject*) { std::cout << "Cal on demand" << std::endl; }

bool TSpectForm::eventFilter(QObject* watched, QEvent* event) {
    if (watched == RepRateWarning && event->type() == QEvent::MouseButtonRelease) {
        RepRateWarningClick(RepRateWarning);
        return true;
    }
    return clx::TForm::eventFilter(watched, event);
}
