// Chart helpers over Qt Charts for what the pages draw: axis formats given as
// Delphi-style format strings, wide pens drawn as bands (crosshairs, range
// boxes), hollow point series and a moving average computed from another series.
#pragma once

#include <QColor>
#include <QImage>
#include <QList>
#include <QPointF>

#include <string>

class QChart;
class QLineSeries;
class QScatterSeries;
class QValueAxis;

namespace clx {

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

}  // namespace clx
