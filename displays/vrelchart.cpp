/*
 * Builds and draws the time-chart form: two chart views with shared styling, their line series, a
 * message panel holding the lower chart's selector, and a rate warning label. InitData stores each
 * chart's times along with its unit-converted values and averages. PlotTimeCharts turns these into
 * filtered, time-ordered point lists, hands them to the series stage, and rescales each chart's
 * axes from all of its series. While the stage holds drawing for a hidden page, rescaling is put
 * off, and the stage's onShown callback rescales once the page appears.
 */
#include "displays/vrelchart.h"

#include "core/vrelutils.h"
#include "platform/clx/axisrange.h"
#include "platform/clx/charts.h"

#include <QChart>
#include <QEvent>
#include <QGraphicsLayout>
#include <QFont>
#include <QFontInfo>

#include <algorithm>
#include <cmath>
#include <iostream>

namespace {

// Chart geometry is in pixels. One chart is kTallChartHeight high from kChart0Top, while two are
// kShortChartHeight each with the second from kChart1Top, leaving 252 - (26 + 200) = 26 pixels
// between them.
constexpr int kChartLeft = 0;
// The designed width of 841 pixels would run 41 pixels past the client area's right
// edge and cut the last label of the time axis: the charts end at the edge.
constexpr int kChartWidth = 800;
constexpr int kChart0Top = 26;
constexpr int kChart1Top = 252;
constexpr int kShortChartHeight = 200;
constexpr int kTallChartHeight = 400;
constexpr int kPointSize = 5;  // hollow circles of about 2 pixels' radius

// A hollow circle drawn on every point of a line series.
void setHollowMarkers(QLineSeries* series, const QColor& colour) {
    series->setMarkerSize(kPointSize);
    series->setLightMarker(clx::hollowCircleMarker(colour, kPointSize));
}

// Orders points by time alone, so stable_sort keeps points of equal time in their read order.
bool earlier(const QPointF& a, const QPointF& b) { return a.x() < b.x(); }

// The points (t, v) of two parallel lists in ascending t, leaving out the
// points that cannot be drawn.
QList<QPointF> ascendingPoints(const std::vector<double>& times, const std::vector<double>& values,
                               std::size_t n) {
    QList<QPointF> points;
    points.reserve(static_cast<qsizetype>(n));
    // Only the first n entries of each list are read, and PlotTimeCharts passes an n no larger
    // than any of them. A point whose time or value is NaN or infinite is dropped.
    for (std::size_t i = 0; i < n; ++i) {
        if (std::isfinite(times[i]) && std::isfinite(values[i])) points.append(QPointF(times[i], values[i]));
    }
    // The loggers give their lists newest first: reversing puts them in
    // order at once, the sort keeps any other order ascending as well.
    if (points.size() > 1 && points.front().x() > points.back().x()) std::reverse(points.begin(), points.end());
    // The is_sorted check lets an already ascending list skip the sort. For example, times 3, 2, 1
    // are reversed to 1, 2, 3 and left alone.
    if (!std::is_sorted(points.begin(), points.end(), earlier)) std::stable_sort(points.begin(), points.end(), earlier);
    return points;
}

// Widens the four bounds to cover every point. Started from HUGE_VAL and -HUGE_VAL, they stay
// crossed, with low above high, when no series has a point.
void extendRange(const QList<QPointF>& points, double& xlo, double& xhi, double& ylo, double& yhi) {
    for (const QPointF& p : points) {
        xlo = std::min(xlo, p.x());
        xhi = std::max(xhi, p.x());
        ylo = std::min(ylo, p.y());
        yhi = std::max(yhi, p.y());
    }
}

}  // namespace

TTimeChartForm::TTimeChartForm(QWidget* owner, VRELDAQType* daq)
    : clx::TForm(owner), stage_(new clx::SeriesStage(this)), daq_(daq) {
    // Performs the rescaling that was put off while the page was hidden. The lower chart is
    // rescaled only when two charts are laid out, and each chart uses the same left increment as
    // PlotTimeCharts.
    stage_->onShown = [this] {
        rescale_(parts0_, 0.001);
        if (chartCount_ == 2) rescale_(parts1_, 0.1);
    };
    SetCaption("Time Chart");
    SetColor(clx::clMidlight());

    // The left-axis increment given here, 0.001 for the upper chart and 0.1 for the lower, is the
    // one rescale_ is later passed for that chart.
    parts0_ = makeChart_(kChart0Top, "Concentration", "Seconds Elapsed", 0.001);
    parts1_ = makeChart_(kChart1Top, "del", "", 0.1);
    // Chart0 and Chart1 expose the views under the designer's names, while parts0_ and parts1_
    // keep the axes for rescaling.
    Chart0 = parts0_.view;
    Chart1 = parts1_.view;

    // Each series is added to its chart before the axes are attached, since a series can only
    // attach axes of the chart it belongs to.
    auto add = [](const ChartParts& parts, QLineSeries* series) {
        parts.view->chart()->addSeries(series);
        series->attachAxis(parts.x);
        series->attachAxis(parts.y);
        return series;
    };
    Gas0Conc = add(parts0_, clx::makeLineSeries(QColor(85, 85, 255), 1));
    Chart0Data = add(parts0_, clx::makeLineSeries(QColor(85, 170, 255), 1));
    setHollowMarkers(Chart0Data, QColor(85, 170, 255));
    Gas0ConcAvg = add(parts0_, clx::makeLineSeries(clx::clRed(), 2));
    setHollowMarkers(Gas0ConcAvg, clx::clRed());
    Chart0Avg = add(parts0_, clx::makeLineSeries(clx::clBlack(), 3));
    Gas1Conc = add(parts1_, clx::makeLineSeries(QColor(0, 150, 150), 1));
    Gas2Conc = add(parts1_, clx::makeLineSeries(clx::clGreen(), 1));
    Chart1Data = add(parts1_, clx::makeLineSeries(QColor(0, 150, 150), 1));
    setHollowMarkers(Chart1Data, QColor(0, 150, 150));
    Chart1Avg = add(parts1_, clx::makeLineSeries(clx::clBlack(), 2));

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

    QFont selectorFont = font();
    selectorFont.setPixelSize(10);
    // The lower chart's selector is a child of MsgPanel, so its geometry is relative to the panel
    // and fitPanel_ keeps the text clear of it. The upper selector sits on the form itself.
    PlotSelComboBox1 = new QComboBox(MsgPanel);
    PlotSelComboBox1->setGeometry(704, 3, 84, 26);
    PlotSelComboBox1->setFont(selectorFont);
    PlotSelComboBox0 = new QComboBox(this);
    PlotSelComboBox0->setGeometry(704, 214, 84, 26);
    PlotSelComboBox0->setFont(selectorFont);

    RepRateWarning = new clx::TLabel(this,
                                     "WARNING: Time Chart display is not recommended for 10-20 Hz.  "
                                     "Graphics plotting will cause data delays at these speeds.");
    RepRateWarning->SetBounds(104, 158, 361, 81);
    RepRateWarning->SetFontColor(clx::clRed());
    QFont warningFont = clx::font("nimbus sans l", 0);
    warningFont.setPixelSize(17);
    RepRateWarning->SetFont(warningFont);
    RepRateWarning->setWordWrap(true);
    RepRateWarning->setFrameStyle(QFrame::Panel | QFrame::Raised);
    RepRateWarning->setLineWidth(2);
    // The form filters the label's events, so a mouse release on it hides the warning through
    // RepRateWarningClick.
    RepRateWarning->installEventFilter(this);
    RepRateWarning->hide();

    SetFramedBounds(-7, -22, 820, 525);
    // The form starts in the one-chart state with both views hidden until clearCharts picks a
    // layout.
    chartCount_ = 1;
    Chart0->hide();
    Chart1->hide();
    UpdateMsgPanel("Initializing System");
}

TTimeChartForm::ChartParts TTimeChartForm::makeChart_(int top, const char* leftTitle, const char* bottomTitle,
                                                        double leftIncrement) {
    auto* chart = new QChart();
    chart->legend()->hide();
    chart->setBackgroundRoundness(0);
    chart->layout()->setContentsMargins(0, 0, 0, 0);
    chart->setMargins(QMargins(2, 2, 7, 1));

    QFont axisFont = font();
    axisFont.setPixelSize(15);
    auto* x = new QValueAxis();
    x->setTitleText(bottomTitle);
    // The time axis title is shown only when it is not empty, and the lower chart is given an
    // empty one.
    x->setTitleVisible(bottomTitle[0] != '\0');
    auto* y = new QValueAxis();
    y->setTitleText(leftTitle);
    y->setMinorTickCount(4);
    for (QValueAxis* axis : {x, y}) {
        axis->setLabelsFont(axisFont);
        axis->setTitleFont(axisFont);
    }
    chart->addAxis(x, Qt::AlignBottom);
    chart->addAxis(y, Qt::AlignLeft);
    ChartParts parts{clx::makeChartView(chart, this), x, y};
    parts.view->setGeometry(kChartLeft, top, kChartWidth, kShortChartHeight);
    // The value axes show three decimals whatever their range.
    clx::applyAxisRange(y, clx::niceAxisRange(0.0, 1.0, leftIncrement), 3);
    // Both axes start on the range 0 to 1 until the first plot rescales them, and the time axis
    // shows no decimals.
    clx::applyAxisRange(x, clx::niceAxisRange(0.0, 1.0), 0);
    return parts;
}

void TTimeChartForm::UpdateMsgPanel(const std::string& message) {
    QFont f = MsgPanel->font();
    // The font is reset to 14 points on every message, before fitPanel_ may shrink it to fit.
    f.setPointSize(14);
    MsgPanel->SetFont(f);
    MsgPanel->SetCaption(message);
    fitPanel_();
}

// The panel's text stays clear of the lower chart's selector that lies on
// it (the same margin on both sides keeps it centred) and takes a smaller
// font where its lines would not fit.
void TTimeChartForm::fitPanel_() {
    // The margin is the distance from the selector's left edge to the panel's right edge, plus 4.
    // With the panel 800 wide and the selector at x 704, that gives 100 pixels on each side, while
    // a hidden selector leaves no margin.
    const int clear = PlotSelComboBox1->isHidden() ? 0 : MsgPanel->width() - PlotSelComboBox1->x() + 4;
    MsgPanel->setContentsMargins(clear, 0, clear, 0);
    MsgPanel->FitCaption(QFontInfo(MsgPanel->font()).pixelSize());
}

void TTimeChartForm::UpdateDataPanel(const std::vector<std::string>& labels, const std::vector<std::string>& values) {
    QFont f = MsgPanel->font();
    // Two or more rows take 13 points so both lines fit, and a single row keeps 14.
    f.setPointSize(labels.size() >= 2 ? 13 : 14);
    MsgPanel->SetFont(f);
    std::string caption;
    const std::size_t n = std::min(labels.size(), values.size());
    for (std::size_t i = 0; i < n; ++i) {
        // Rows are separated by three spaces, and a line break follows the second row, so four
        // rows give two lines of two.
        caption += labels[i] + " " + values[i];
        if (i + 1 < n) caption += "   ";
        if (i == 1) caption += "\n";
    }
    MsgPanel->SetCaption(caption);
    fitPanel_();
}

void TTimeChartForm::show1Chart() {
    chartCount_ = 1;
    Chart0->setGeometry(kChartLeft, kChart0Top, kChartWidth, kTallChartHeight);
    Chart0->show();
    // With one tall chart, the upper selector moves to y 410, inside the chart's lower edge at 26
    // + 400 = 426.
    PlotSelComboBox0->move(PlotSelComboBox0->x(), 410);
    Chart1->hide();
    PlotSelComboBox1->hide();
}

void TTimeChartForm::show2Charts() {
    // show2Charts does not change PlotSelComboBox1's visibility, which the controller sets up.
    chartCount_ = 2;
    Chart0->setGeometry(kChartLeft, kChart0Top, kChartWidth, kShortChartHeight);
    Chart0->show();
    Chart1->setGeometry(kChartLeft, kChart1Top, kChartWidth, kShortChartHeight);
    Chart1->show();
}

void TTimeChartForm::LeftAxisCaptions(const std::string& caption0, const std::string& caption1) {
    // chartText converts the unit strings for the axis titles. The second caption is set even when
    // only one chart shows.
    parts0_.y->setTitleText(clx::chartText(caption0));
    parts1_.y->setTitleText(clx::chartText(caption1));
}

void TTimeChartForm::InitData(int chart, const std::vector<double>& times, const std::vector<double>& values,
                              const std::vector<double>& averages, const std::string& units) {
    // v and a point at the chosen chart's stored lists. A chart number other than 0 or 1 is
    // ignored, leaving both charts as they were.
    std::vector<double>* v = nullptr;
    std::vector<double>* a = nullptr;
    if (chart == 0) {
        chart0Times = times;
        v = &chart0Values;
        a = &chart0Averages;
    } else if (chart == 1) {
        chart1Times = times;
        v = &chart1Values;
        a = &chart1Averages;
    } else {
        return;
    }
    // Each value and average is passed through unitsConv with the row's units, while times are
    // copied unchanged.
    v->resize(values.size());
    std::transform(values.begin(), values.end(), v->begin(), [&](double x) { return unitsConv(units, x); });
    a->resize(averages.size());
    std::transform(averages.begin(), averages.end(), a->begin(), [&](double x) { return unitsConv(units, x); });
}

void TTimeChartForm::ClearTimeCharts() {
    // Only the drawn series are cleared, and the lists stored by InitData stay until the next
    // InitData.
    for (QLineSeries* s : {Chart0Data, Chart0Avg, Chart1Data, Chart1Avg, Gas0Conc, Gas1Conc, Gas0ConcAvg}) stage_->clear(s);
}

void TTimeChartForm::PlotTimeCharts() {
    // n is the length of the shortest of the three chart 0 lists, so ascendingPoints never reads
    // past any of them. For example, 1000 times, 998 values and 1000 averages give 998 points.
    std::size_t n = chart0Times.size();
    if (chart0Values.size() < n) {
        n = chart0Values.size();
        std::cout << "00: " << n << std::endl;
    }
    if (chart0Averages.size() < n) {
        n = chart0Averages.size();
        std::cout << "01: " << n << std::endl;
    }
    const QList<QPointF> data0 = ascendingPoints(chart0Times, chart0Values, n);
    const QList<QPointF> avg0 = ascendingPoints(chart0Times, chart0Averages, n);
    stage_->replace(Chart0Data, data0);
    stage_->replace(Chart0Avg, avg0);
    // The form's own moving average, with period kChartAveragePeriod of 5, is taken over the
    // filtered, time-ordered chart 0 data rather than the raw lists.
    stage_->replace(Gas0ConcAvg, clx::movingAverage(data0, kChartAveragePeriod));
    rescale_(parts0_, 0.001);

    // The lower chart is loaded only when two charts are laid out, and otherwise its series keep
    // what ClearTimeCharts left.
    if (chartCount_ == 2) {
        const std::size_t n1 = std::min({chart1Times.size(), chart1Values.size(), chart1Averages.size()});
        stage_->replace(Chart1Data, ascendingPoints(chart1Times, chart1Values, n1));
        stage_->replace(Chart1Avg, ascendingPoints(chart1Times, chart1Averages, n1));
        rescale_(parts1_, 0.1);
    }
}

void TTimeChartForm::rescale_(const ChartParts& chart, double leftIncrement) {
    // putOff records the pending rescale, and the stage's onShown callback performs it later.
    if (stage_->holding()) return stage_->putOff();  // rescaled when shown
    double xlo = HUGE_VAL, xhi = -HUGE_VAL, ylo = HUGE_VAL, yhi = -HUGE_VAL;
    // The bounds cover every series on the chart, averages included, so no line runs past the
    // axes.
    for (QAbstractSeries* s : chart.view->chart()->series()) {
        extendRange(static_cast<QLineSeries*>(s)->points(), xlo, xhi, ylo, yhi);
    }
    if (xlo > xhi) return;  // nothing drawn: keep the last scale
    // Finer steps on the time axis keep the run from sitting in a corner.
    clx::applyAxisRange(chart.x, clx::niceAxisRange(xlo, xhi, 0.0, 8), 0);
    // The left axis keeps the chart's increment and three decimals, and layOutAxes then lays the
    // chart out again for the new ranges.
    clx::applyAxisRange(chart.y, clx::niceAxisRange(ylo, yhi, leftIncrement), 3);
    clx::layOutAxes(chart.view->chart());
}

void TTimeChartForm::RepRateWarningClick(QObject*) { RepRateWarning->hide(); }

bool TTimeChartForm::eventFilter(QObject* watched, QEvent* event) {
    // The event is still passed on to the base filter after the warning is hidden.
    if (watched == RepRateWarning && event->type() == QEvent::MouseButtonRelease) RepRateWarningClick(watched);
    return clx::TForm::eventFilter(watched, event);
}
