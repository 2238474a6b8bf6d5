/*
 * Builds the XY-plot page: one chart whose hollow red points and dashed blue line share one bottom
 * and one left value axis, plus the message panel, the points spinner, two selectors and their
 * captions. Data goes through the SeriesStage. AddData and LineParams read a series' staged
 * points, add to them and hand the list back with replace, so repeated calls between clears build
 * up. They then call rescale_. rescale_ is put off while the stage holds, which is while the page
 * is hidden, and the stage's onShown hook runs it when the page appears.
 */
#include "displays/xyplot.h"

#include "platform/clx/axisrange.h"
#include "platform/clx/charts.h"

#include <QChart>
#include <QFont>
#include <QGraphicsLayout>
#include <QPen>

#include <algorithm>
#include <cmath>

namespace {

constexpr int kChartTop = 32;
// The designed chart (840 x 369) would run 40 pixels past the client area's right
// edge and cut the last label of the bottom axis; a height of 400 would put
// its bottom-axis title under the selectors. The chart ends at the form's
// edge and above the selectors.
constexpr int kChartWidth = 800;
constexpr int kChartHeight = 369;

// The bottom axis shows at least four decimals ("#,##0.0000###"), the left
// one at least one ("#,##0.0"); both more where their step needs them.
constexpr int kBottomDecimals = 4;
constexpr int kLeftDecimals = 1;

constexpr int kPointSize = 6;

QFont labelFont() {
    QFont f = clx::font("Sans", 0, true);
    f.setPixelSize(13);
    return f;
}

}  // namespace

TXYPlotForm::TXYPlotForm(QWidget* owner, VRELDAQType* daq)
    : clx::TForm(owner), stage_(new clx::SeriesStage(this)), daq_(daq) {
    // A rescale that was put off while the page was hidden is done here, once the staged points
    // are drawn.
    stage_->onShown = [this] { rescale_(); };
    SetCaption("XYPlotForm");

    auto* chart = new QChart();
    chart->legend()->hide();
    chart->setBackgroundRoundness(0);
    chart->layout()->setContentsMargins(0, 0, 0, 0);
    chart->setMargins(QMargins(2, 2, 12, 1));
    QFont titleFont = chart->titleFont();
    titleFont.setBold(true);
    titleFont.setPixelSize(15);
    chart->setTitleFont(titleFont);
    chart->setTitleBrush(QBrush(clx::clBlack()));

    xAxis_ = new QValueAxis();
    xAxis_->setTitleText("Bottom Axis Caption");
    xAxis_->setMinorTickCount(9);
    yAxis_ = new QValueAxis();
    yAxis_->setTitleText("Left Axis Caption");
    yAxis_->setMinorTickCount(6);
    chart->addAxis(xAxis_, Qt::AlignBottom);
    chart->addAxis(yAxis_, Qt::AlignLeft);

    // Points without a line, each drawn as one small picture: a point series'
    // own markers are a scene item each, which costs tens of milliseconds per
    // refresh at 1000 points.
    DataPoints = new QLineSeries();
    DataPoints->setPen(Qt::NoPen);
    DataPoints->setMarkerSize(kPointSize);
    // The hollow marker is used in place of per-point scene items, as the comment above explains.
    DataPoints->setLightMarker(clx::hollowCircleMarker(clx::clRed(), kPointSize, 1.5));
    Regression = clx::makeLineSeries(clx::clBlue(), 3);
    QPen linePen = Regression->pen();
    linePen.setStyle(Qt::DashLine);
    Regression->setPen(linePen);
    // Both series are attached to the same two axes, and rescale_ walks the same pair of series,
    // so the axes always cover both.
    for (QXYSeries* s : std::initializer_list<QXYSeries*>{DataPoints, Regression}) {
        chart->addSeries(s);
        s->attachAxis(xAxis_);
        s->attachAxis(yAxis_);
    }

    Chart0 = clx::makeChartView(chart, this);

    MsgPanel = new clx::TPanel(this);
    // The designed 840 pixels would centre the message past the screen's middle.
    MsgPanel->SetBounds(0, 456, 800, 41);
    MsgPanel->SetBevel(clx::Bevel::None);
    MsgPanel->SetColor(clx::clMidlight());
    MsgPanel->setTextFormat(Qt::PlainText);
    QFont panelFont = MsgPanel->font();
    panelFont.setBold(true);
    panelFont.setPixelSize(13);
    MsgPanel->SetFont(panelFont);

    NumPtsSE = new QSpinBox(this);
    NumPtsSE->setGeometry(680, 408, 65, 21);
    // These are only the starting values: the controller's constructor replaces them through
    // SetNumPtsSpinner.
    NumPtsSE->setRange(1, 10000);
    NumPtsSE->setValue(100);

    Label1 = new clx::TLabel(this, "Maximum numer of data points to plot:");
    // The caption is wider than its designed 230 pixels in this font: the
    // label grows to the left and keeps its right edge by the spinner.
    Label1->SetBounds(345, 412, 330, 20);
    Label1->SetAlignment(clx::Align::Right);
    Label2 = new clx::TLabel(this, "X:");
    Label2->SetBounds(99, 410, 12, 20);
    Label3 = new clx::TLabel(this, "Y:");
    Label3->SetBounds(229, 410, 12, 20);
    for (clx::TLabel* label : {Label1, Label2, Label3}) {
        label->SetFont(labelFont());
        label->SetFontColor(clx::clBlack());
    }

    XAxisCB = new QComboBox(this);
    XAxisCB->setGeometry(120, 408, 89, 21);
    YAxisCB = new QComboBox(this);
    YAxisCB->setGeometry(248, 408, 89, 21);

    SetFramedBounds(-7, -22, 820, 525);
    SetColor(clx::clMidlight());
    Chart0->setGeometry(0, kChartTop, kChartWidth, kChartHeight);
    Chart0->show();
    // With both series empty, this first rescale falls back to the range 0 to 1 on both axes.
    rescale_();
}

void TXYPlotForm::UpdateMsgPanel(const std::string& message) { MsgPanel->SetCaption(message); }

// Pairs up only as many entries as the shorter list holds and separates rows with three spaces.
// For example, labels {"a =", "num ="} and values {"1.5", "40"} give "a = 1.5   num = 40".
void TXYPlotForm::UpdateDataPanel(const std::vector<std::string>& labels, const std::vector<std::string>& values) {
    std::string caption;
    const std::size_t n = std::min(labels.size(), values.size());
    for (std::size_t i = 0; i < n; ++i) {
        caption += labels[i] + " " + values[i];
        if (i + 1 < n) caption += "   ";
    }
    MsgPanel->SetCaption(caption);
}

void TXYPlotForm::XAxisTitle(const std::string& title) { xAxis_->setTitleText(clx::chartText(title)); }
void TXYPlotForm::YAxisTitle(const std::string& title) { yAxis_->setTitleText(clx::chartText(title)); }
void TXYPlotForm::ChartTitle(const std::string& title) { Chart0->chart()->setTitle(clx::chartText(title)); }

void TXYPlotForm::AddData(const std::vector<double>& x, const std::vector<double>& y) {
    // Starts from the points already staged, so a second AddData before ClearPlots adds to the
    // first batch.
    QList<QPointF> points = stage_->points(DataPoints);
    const std::size_t n = std::min(x.size(), y.size());
    points.reserve(points.size() + static_cast<qsizetype>(n));
    for (std::size_t i = 0; i < n; ++i) {
        if (std::isfinite(x[i]) && std::isfinite(y[i])) points.append(QPointF(x[i], y[i]));
    }
    // Keeps the merged list in x order. The sort is stable, so points with equal x stay in the
    // order they arrived.
    std::stable_sort(points.begin(), points.end(), [](const QPointF& a, const QPointF& b) { return a.x() < b.x(); });
    stage_->replace(DataPoints, points);
    rescale_();
}

void TXYPlotForm::LineParams(double a, double b, double x0, double x1) {
    // Each call appends two points. A second call before ClearPlots would be joined to the first
    // segment, because this is a line series.
    QList<QPointF> line = stage_->points(Regression);
    line.append(QPointF(x0, a + b * x0));
    line.append(QPointF(x1, a + b * x1));
    stage_->replace(Regression, line);
    rescale_();
}

// The axes are not rescaled here; they keep their range until the next AddData or LineParams.
void TXYPlotForm::ClearPlots() {
    stage_->clear(DataPoints);
    stage_->clear(Regression);
}

int TXYPlotForm::GetNumPts() const { return NumPtsSE->value(); }

// The bounds are set before the value, so the spinner clamps the value into the new range.
void TXYPlotForm::SetNumPtsSpinner(int minimum, int maximum, int value) {
    NumPtsSE->setMinimum(minimum);
    NumPtsSE->setMaximum(maximum);
    NumPtsSE->setValue(value);
}

void TXYPlotForm::InitXAxisCB(const std::vector<std::string>& names) {
    XAxisCB->clear();
    for (const std::string& n : names) XAxisCB->addItem(QString::fromStdString(n));
    XAxisCB->setCurrentIndex(0);
}

void TXYPlotForm::InitYAxisCB(const std::vector<std::string>& names) {
    YAxisCB->clear();
    for (const std::string& n : names) YAxisCB->addItem(QString::fromStdString(n));
    // The Y selector starts on the second quantity when there is one, so the first plot is not a
    // quantity against itself.
    YAxisCB->setCurrentIndex(names.size() > 1 ? 1 : 0);
}

int TXYPlotForm::GetXAxisCBIndex() const { return XAxisCB->currentIndex(); }
int TXYPlotForm::GetYAxisCBIndex() const { return YAxisCB->currentIndex(); }

void TXYPlotForm::rescale_() {
    // While the stage holds, it only notes the pending rescale; onShown runs it later.
    if (stage_->holding()) return stage_->putOff();  // rescaled when shown
    // The bounds start inverted, so the first finite point sets them. Points with an infinite or
    // NaN coordinate are skipped.
    double xlo = HUGE_VAL, xhi = -HUGE_VAL, ylo = HUGE_VAL, yhi = -HUGE_VAL;
    for (const QXYSeries* s : std::initializer_list<const QXYSeries*>{DataPoints, Regression}) {
        for (const QPointF& p : s->points()) {
            if (!std::isfinite(p.x()) || !std::isfinite(p.y())) continue;
            xlo = std::min(xlo, p.x());
            xhi = std::max(xhi, p.x());
            ylo = std::min(ylo, p.y());
            yhi = std::max(yhi, p.y());
        }
    }
    // No finite point at all leaves xlo above xhi, so both axes fall back to the range 0 to 1.
    if (xlo > xhi) {
        xlo = ylo = 0.0;
        xhi = yhi = 1.0;
    }
    // The axis ranges and decimals come from the clx helpers; the decimal counts are the minimums
    // set at the top of this file.
    clx::applyAxisRange(xAxis_, clx::niceAxisRange(xlo, xhi), kBottomDecimals);
    clx::applyAxisRange(yAxis_, clx::niceAxisRange(ylo, yhi), kLeftDecimals);
    clx::layOutAxes(Chart0->chart());
}
