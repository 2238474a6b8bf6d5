#include "fit/sweepcheck.h"

#include <algorithm>
#include <cmath>
#include <iostream>
#include <limits>
#include <vector>

#include "core/inifileio.h"
#include "core/numparse.h"
#include "core/vreltypes.h"
#include "lines/peak.h"
#include "lines/physicalconsts.h"
#include "lines/spectraabstractclass.h"
#include "spectra/basis.h"

namespace {

// Six significant digits, with a decimal point whatever the locale.
std::string ghz(double value) { return vrel::formatSignificant(value, 6); }

struct Element {
    std::string what;  // "the 12CH4 line", "the basis 13CH4"
    double centre;
};

}  // namespace

int reportElementsOutsideSweep(SpectraAbstractClass& model, const std::vector<double>& axisCoefficients, int first,
                               int length, int laser, const std::string& definitionPath,
                               const std::string& axisPath) {
    std::vector<Element> reported;
    std::vector<peak*> lines;
    model.getAllPeaks(lines);
    for (const peak* line : lines) {
        if (line->wantConc())
            reported.push_back({"the " + physicalConsts::getMoleculeName(line->getName()) + " line", line->getCenter()});
    }
    std::vector<basis*> bases;
    model.getAllPeaks(bases);
    for (const basis* b : bases) {
        if (b->wantConc()) reported.push_back({"the basis " + b->name, b->getCenter()});
    }
    if (reported.empty()) return 0;

    // No spectrum holds more points than the record's capacity: a window
    // written larger is judged over the points a spectrum can have (the
    // stages refuse it when it is fitted).
    const long long last = std::min({static_cast<long long>(first) + length - 1,
                                     static_cast<long long>(first) + kSpectrumCapacity - 1,
                                     static_cast<long long>(std::numeric_limits<int>::max())});
    if (axisCoefficients.size() < 5 || last < first) return 0;
    double low = INFINITY, high = -INFINITY;
    for (long long i = first; i <= last; ++i) {
        const double x = axisAt(axisCoefficients, static_cast<int>(i));
        if (!std::isfinite(x)) continue;
        low = std::min(low, x);
        high = std::max(high, x);
    }
    if (!(low < high)) {
        // An axis that gives the whole window one frequency (every
        // coefficient 0, say) or none sweeps nothing: no element lies inside.
        std::cerr << definitionPath << ": the frequency axis of laser " << laser << " gives its fit window (points "
                  << first << " to " << last << ") ";
        if (low == high)
            std::cerr << "the single frequency " << ghz(low) << " GHz";
        else
            std::cerr << "no frequency";
        std::cerr << " by the frequency-axis coefficients of " << axisPath << ": the " << reported.size()
                  << " reported " << (reported.size() == 1 ? "element" : "elements")
                  << " of this file cannot be measured on it." << std::endl;
        return static_cast<int>(reported.size());
    }

    int named = 0;
    for (const Element& e : reported) {
        if (e.centre >= low && e.centre <= high) continue;
        ++named;
        std::cerr << definitionPath << ": " << e.what << " at " << ghz(e.centre)
                  << " GHz, whose concentration is reported, lies outside the frequencies laser " << laser
                  << " sweeps over its fit window (points " << first << " to " << last << ", "
                  << ghz(low) << " to " << ghz(high)
                  << " GHz by the frequency-axis coefficients of " << axisPath
                  << "): its concentration is no measurement."
                  << std::endl;
    }
    return named;
}
