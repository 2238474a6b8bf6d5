/*
 * Builds the Qt Charts pieces the pages use: a frameless chart view, printf label formats taken
 * from Delphi-style format strings, pen-styled line and hollow scatter series, a hollow circle
 * marker picture and a moving average. SeriesStage sits between a form and its series. While it is
 * enabled and the form is hidden, it keeps only the latest points of each series. An event filter
 * on the form puts them into their series when the form is shown, and then runs onShown once if
 * anything was kept or put off. points() reads the kept points while holding, so readers and
 * writers agree.
 */
#include "platform/clx/charts.h"

#include <QChartView>
#include <QEvent>
#include <QLineSeries>
#include <QWidget>
#include <QPainter>
#include <QPen>
#include <QScatterSeries>
#include <QValueAxis>

namespace clx {

QChartView* makeChartView(QChart* chart, QWidget* parent) {
    auto* view = new QChartView(chart, parent);
    view->setFrameStyle(QFrame::NoFrame);
    view->setViewportUpdateMode(QGraphicsView::FullViewportUpdate);
    return view;
}

// Only the part before the first ';' counts, and decimals are the '0' and '#' after the dot and
// before any exponent letter. For example, "#,##0.00#" gives "%.3f" and "0.00E+00" gives "%.2E".
std::string axisLabelFormat(const std::string& delphiFormat) {
    const std::string fmt = delphiFormat.substr(0, delphiFormat.find(';'));
    const std::size_t expPos = fmt.find_first_of("Ee");
    const std::size_t dot = fmt.find('.');
    int decimals = 0;
    if (dot != std::string::npos) {
        for (std::size_t i = dot + 1; i < fmt.size() && i < expPos; ++i)
            if (fmt[i] == '0' || fmt[i] == '#') ++decimals;
    }
    return "%." + std::to_string(decimals) + (expPos != std::string::npos ? "E" : "f");
}

void setAxisFormat(QValueAxis* axis, const std::string& delphiFormat) {
    axis->setLabelFormat(QString::fromStdString(axisLabelFormat(delphiFormat)));
}

QLineSeries* makeBandSeries(const QColor& colour, int widthPixels) {
    auto* series = new QLineSeries();
    QPen pen(colour);
    pen.setWidth(widthPixels);
    pen.setCapStyle(Qt::FlatCap);
    series->setPen(pen);
    return series;
}

QLineSeries* makeLineSeries(const QColor& colour, int widthPixels) {
    auto* series = new QLineSeries();
    QPen pen(colour);
    pen.setWidth(widthPixels);
    series->setPen(pen);
    return series;
}

QScatterSeries* makeHollowPointSeries(const QColor& colour, double sizePixels, bool square) {
    auto* series = new QScatterSeries();
    series->setMarkerShape(square ? QScatterSeries::MarkerShapeRectangle : QScatterSeries::MarkerShapeCircle);
    series->setMarkerSize(sizePixels);
    series->setBrush(Qt::NoBrush);
    series->setColor(Qt::transparent);
    QPen pen(colour);
    pen.setWidth(1);
    series->setPen(pen);
    series->setBorderColor(colour);
    return series;
}

// The ellipse is inset by half the pen width so the stroke, which is centred on the outline, stays
// inside the image: size 9 with pen 1 draws the rectangle 0.5, 0.5, 8, 8.
QImage hollowCircleMarker(const QColor& colour, int sizePixels, double penWidth) {
    QImage marker(sizePixels, sizePixels, QImage::Format_ARGB32_Premultiplied);
    marker.fill(Qt::transparent);
    QPainter painter(&marker);
    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.setPen(QPen(colour, penWidth));
    const double inset = penWidth / 2.0;
    painter.drawEllipse(QRectF(inset, inset, sizePixels - penWidth, sizePixels - penWidth));
    return marker;
}

// A running sum adds each y and drops the one a period back, so each output costs constant time.
// With period 3 over y 1, 2, 3, 4, the result is 2 at the x of point 2 and 3 at the x of point 3.
// The result is empty when period < 1 or when there are fewer points than period.
QList<QPointF> movingAverage(const QList<QPointF>& source, int period) {
    QList<QPointF> out;
    if (period < 1 || source.size() < period) return out;
    double sum = 0.0;
    for (qsizetype i = 0; i < source.size(); ++i) {
        sum += source[i].y();
        if (i >= period) sum -= source[i - period].y();
        if (i >= period - 1) out.append(QPointF(source[i].x(), sum / period));
    }
    return out;
}

// As a child of the form, the stage is deleted with it; the filter watches the form for its Show
// events.
SeriesStage::SeriesStage(QWidget* form) : QObject(form), form_(form) { form_->installEventFilter(this); }

void SeriesStage::setEnabled(bool on) {
    // Switching off, or switching on while the form is visible, flushes at once so no points stay
    // kept.
    enabled_ = on;
    if (!holding()) flush();
}

bool SeriesStage::holding() const { return enabled_ && !form_->isVisible(); }

QList<QPointF> SeriesStage::points(QXYSeries* series) const {
    // Linear search; replace() overwrites an existing entry, so kept_ holds at most one entry per
    // series.
    for (const auto& [s, kept] : kept_) {
        if (s == series) return kept;
    }
    return series->points();
}

void SeriesStage::replace(QXYSeries* series, const QList<QPointF>& points) {
    if (!holding()) {
        if (points.isEmpty()) series->clear();
        else series->replace(points);
        return;
    }
    // While holding, a later replace of the same series overwrites the earlier list, so only the
    // last one reaches the series.
    for (auto& [s, kept] : kept_) {
        if (s == series) {
            kept = points;
            return;
        }
    }
    kept_.emplace_back(series, points);
}

void SeriesStage::flush() {
    // Swapping first empties kept_ before any series is touched, so every call made during the
    // flush starts from an empty store.
    std::vector<std::pair<QXYSeries*, QList<QPointF>>> kept;
    kept.swap(kept_);
    for (const auto& [series, points] : kept) {
        if (points.isEmpty()) series->clear();
        else series->replace(points);
    }
    // The flag is cleared before onShown runs, so a putOff() made inside onShown counts for the
    // next showing.
    const bool putOff = putOff_;
    putOff_ = false;
    if ((!kept.empty() || putOff) && onShown) onShown();
}

bool SeriesStage::eventFilter(QObject* watched, QEvent* event) {
    // Flushes on every Show of the form; the base result is returned, so the event still reaches
    // the form.
    if (watched == form_ && event->type() == QEvent::Show) flush();
    return QObject::eventFilter(watched, event);
}

}  // namespace clx
