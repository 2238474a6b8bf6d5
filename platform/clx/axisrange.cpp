#include "platform/clx/axisrange.h"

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
    // The axis places its ticks by adding steps to the anchor; a hair of room
    // at both ends keeps the end ticks and their labels when those sums
    // round past the range.
    //
    // Every change lays the axis out again, measuring each label: with the
    // old step over a new, wider range that would be thousands of labels.
    // Fixed ticks (a handful) stand in while range and step change.
    const double hair = range.step * 1e-9;
    axis->setTickType(QValueAxis::TicksFixed);
    axis->setRange(range.min - hair, range.max + hair);
    axis->setTickAnchor(range.min);
    axis->setTickInterval(range.step);
    axis->setTickType(QValueAxis::TicksDynamic);
    const int decimals = std::max(minDecimals, range.decimals);
    axis->setLabelFormat(QString::fromStdString("%." + std::to_string(decimals) + "f"));
}

}  // namespace clx
