// Chart helpers over Qt Charts for what the pages draw: chart views that
// repaint whole, axis formats given as Delphi-style format strings, wide pens
// drawn as bands (crosshairs, range boxes), hollow point series and a moving
// average computed from another series.
#pragma once

#include <QColor>
#include <QImage>
#include <QList>
#include <QObject>
#include <QPointF>

#include <functional>
#include <string>
#include <utility>
#include <vector>

class QChart;
class QChartView;
class QLineSeries;
class QScatterSeries;
class QValueAxis;
class QWidget;
class QXYSeries;

namespace clx {

// A view of the chart, without a frame, that repaints the whole of itself
// whenever anything in the chart changes.
//
// A graphics view otherwise repaints only where its items changed, old place
// and new, and takes an item's old place from where the view last painted
// it. But every paint of the view, even of a small part of it (a widget
// lying over the chart, a popup closing), records every item where it stands
// now, drawn or not. An item moved since the view last drew it (an axis
// moves its labels at once when its range changes) whose view is painted
// like that before the move is drawn loses its old place: its old picture
// stays on the screen until something else paints over it. The pages'
// charts change nearly everywhere on each refresh, so a whole repaint costs
// little more.
QChartView* makeChartView(QChart* chart, QWidget* parent);

// The printf-style label format of an axis for a Delphi-style format string:
// "#,##0.000" -> "%.3f", "0" -> "%.0f", "0.0000###" -> "%.7g"-free "%.7f" style.
// Axis labels drop the thousands grouping (Qt axes format with printf).
std::string axisLabelFormat(const std::string& delphiFormat);
void setAxisFormat(QValueAxis* axis, const std::string& delphiFormat);

// A line series whose pen is the given width in pixels with flat ends, so a
// short vertical or horizontal segment draws as a band of that width.
QLineSeries* makeBandSeries(const QColor& colour, int widthPixels);

// A line series of the given colour and pen width.
QLineSeries* makeLineSeries(const QColor& colour, int widthPixels = 1);

// Points drawn as hollow circles (or squares) of the given size in pixels.
QScatterSeries* makeHollowPointSeries(const QColor& colour, double sizePixels, bool square = false);

// A hollow circle of the given size in pixels, to be drawn on every point of
// a series as its light marker (QXYSeries::setLightMarker): one picture per
// point, where a point series' own markers are a scene item each.
QImage hollowCircleMarker(const QColor& colour, int sizePixels, double penWidth = 1.0);

// Moving average of the given period over the source points: point i (from
// period-1 on) is the mean of y over points i-period+1..i, at the x of point i.
QList<QPointF> movingAverage(const QList<QPointF>& source, int period);

// The points a form hands its series while the form is hidden. Holding
// (switched on, form hidden), each series' latest points are kept here and
// put into the series, one replacement each, when the form is shown, then
// `onShown` runs (the axes' rescale); a page nobody sees costs no chart
// layout. Not holding, every call goes to the series at once.
class SeriesStage : public QObject {
public:
    explicit SeriesStage(QWidget* form);
    void setEnabled(bool on);
    bool holding() const;
    // The series' points as they will be drawn: the kept ones while holding.
    QList<QPointF> points(QXYSeries* series) const;
    void replace(QXYSeries* series, const QList<QPointF>& points);
    void clear(QXYSeries* series) { replace(series, {}); }
    // Puts the kept points into their series and runs onShown.
    void flush();
    // Work put off while holding that onShown does (a rescale): it runs at
    // the next showing even when no points were kept.
    void putOff() { putOff_ = true; }
    std::function<void()> onShown;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QWidget* form_;
    bool enabled_ = false;
    bool putOff_ = false;
    std::vector<std::pair<QXYSeries*, QList<QPointF>>> kept_;
};

}  // namespace clx
