// Axis ranges for charts that rescale to their data on every refresh: a
// range on whole multiples of a round step (1, 2 or 5 times a power of ten),
// never finer than a given smallest step, and labels with as many decimals
// as the step needs.
#pragma once

class QChart;
class QValueAxis;

namespace clx {

struct AxisRange {
    double min = 0.0;
    double max = 1.0;
    double step = 0.2;
    int decimals = 1;  // decimals that tell two neighbouring labels apart
};

// The range over [lo, hi] with about targetSteps steps of at least minStep.
// Non-finite limits give the range 0 to 1; an empty span is widened around
// its value.
AxisRange niceAxisRange(double lo, double hi, double minStep = 0.0, int targetSteps = 5);

// Sets the axis to the range with a tick on every step; labels get at least
// minDecimals decimals, more where the step needs them.
void applyAxisRange(QValueAxis* axis, const AxisRange& range, int minDecimals = 0);

// Lays the chart out now if it is on screen and a change of its axes asked
// for it (new ticks or label format), which the chart would otherwise do at
// the event loop's next turn: until then the new labels stand in the axes'
// old room, cut short where they are wider than the old ones. Nothing when
// nothing asked for it; a chart nobody sees is laid out when it is shown.
void layOutAxes(QChart* chart);

}  // namespace clx
