#include "platform/clx/axisrange.h"

#include <QChart>
#include <QGraphicsLayout>
#include <QGraphicsScene>
#include <QGraphicsView>
#include <QValueAxis>

#include <algorithm>
#include <cmath>
#include <string>

namespace clx {

namespace {

// The smallest of 1, 2, 5 times a power of ten that is not below raw.
double roundStep(double raw) {
    const double power = std::pow(10.0, std::floor(std::log10(raw)));
    for (double m : {1.0, 2.0, 5.0, 10.0}) {
        if (m * power >= raw * (1.0 - 1e-12)) return m * power;
    }
    return 10.0 * power;
}

}  // namespace

AxisRange niceAxisRange(double lo, double hi, double minStep, int targetSteps) {
    AxisRange r;
    if (!std::isfinite(lo) || !std::isfinite(hi)) return r;
    if (hi < lo) std::swap(lo, hi);
    // A span within rounding noise of the values (a quantity that stays
    // constant, read back through sums and conversions) counts as empty:
    // stretching the noise over the axis would show a fictitious slope.
    if (hi - lo <= 1e-9 * std::max(std::fabs(lo), std::fabs(hi))) {
        const double mid = 0.5 * (lo + hi);
        lo = hi = mid;
        const double pad = lo != 0.0 ? std::fabs(lo) * 0.01 : 1.0;
        lo -= pad;
        hi += pad;
    }
    double step = roundStep((hi - lo) / std::max(targetSteps, 1));
    if (minStep > 0.0 && step < minStep) step = minStep;
    r.step = step;
    r.min = std::floor(lo / step) * step;
    r.max = std::ceil(hi / step) * step;
    if (r.max <= r.min) r.max = r.min + step;
    r.decimals = std::max(0, static_cast<int>(std::ceil(-std::log10(step) - 1e-9)));
    return r;
}

void applyAxisRange(QValueAxis* axis, const AxisRange& range, int minDecimals) {
    // The range goes in last: of these settings only a change of range lays
    // the axis out at once (the others wait for the chart's next layout), so
    // the labels are laid out with their new step and format, never with the
    // old step over a new, wider range (thousands of labels to measure) nor
    // as old labels over the new range. A setting that keeps its value
    // announces nothing, so a refresh that keeps the ticks does not lay the
    // chart out again.
    const int decimals = std::max(minDecimals, range.decimals);
    const QString format = QString::fromStdString("%." + std::to_string(decimals) + "f");
    if (axis->labelFormat() != format) axis->setLabelFormat(format);  // announced even when the same
    axis->setTickAnchor(range.min);
    axis->setTickInterval(range.step);
    axis->setTickType(QValueAxis::TicksDynamic);
    // The axis places its ticks by adding steps to the anchor; a hair of room
    // at both ends keeps the end ticks and their labels when those sums
    // round past the range.
    const double hair = range.step * 1e-9;
    axis->setRange(range.min - hair, range.max + hair);
}

void layOutAxes(QChart* chart) {
    if (chart->layout() == nullptr || chart->scene() == nullptr) return;
    const QList<QGraphicsView*> views = chart->scene()->views();
    if (std::none_of(views.begin(), views.end(), [](const QGraphicsView* v) { return v->isVisible(); })) return;
    chart->layout()->activate();
}

}  // namespace clx
