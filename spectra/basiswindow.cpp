#include "spectra/basiswindow.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <iostream>
#include <limits>

#include "core/inifileio.h"
#include "core/numparse.h"
#include "core/shutdown.h"
#include "spectra/spectrat.h"

namespace {

// Six significant digits, with a decimal point whatever the locale.
std::string number(double value) { return vrel::formatSignificant(value, 6); }

// The points of a fit window and the frequencies they sweep.
struct Window {
    int first = 0;
    int last = -1;
    double low = 0.0;
    double high = 0.0;
};

// The window's lowest and highest frequency; false when no point of it has
// a finite frequency.
bool sweep(const std::vector<double>& axisCoefficients, Window& w) {
    w.low = std::numeric_limits<double>::infinity();
    w.high = -std::numeric_limits<double>::infinity();
    for (int i = w.first; i <= w.last; ++i) {
        const double x = axisAt(axisCoefficients, i);
        if (!std::isfinite(x)) continue;
        w.low = std::min(w.low, x);
        w.high = std::max(w.high, x);
    }
    return w.low <= w.high;
}

// The rows of the grid that the window's frequencies read, mapped to the
// basis's x as u = stretch x + shift: the rows whose x lies between the
// mapped ends of the window (within a millionth of a grid step, for the
// roundings of the axis and of the file's x), or, where no row lies there
// (a window between two rows, or beside the grid), the rows next to it on
// either side, from which the evaluation takes its values.
std::vector<std::size_t> rowsRead(const std::vector<double>& grid, const Window& w, double stretch, double shift) {
    std::vector<std::size_t> rows;
    if (grid.empty()) return rows;
    const double a = stretch * w.low + shift;
    const double b = stretch * w.high + shift;
    const double low = std::min(a, b);
    const double high = std::max(a, b);
    const double tolerance = grid.size() >= 2 ? 1e-6 * std::fabs(grid[1] - grid[0]) : 0.0;
    for (std::size_t j = 0; j < grid.size(); ++j)
        if (grid[j] >= low - tolerance && grid[j] <= high + tolerance) rows.push_back(j);
    if (!rows.empty()) return rows;
    std::size_t below = grid.size(), above = grid.size();
    for (std::size_t j = 0; j < grid.size(); ++j) {
        if (grid[j] < low && (below == grid.size() || grid[j] > grid[below])) below = j;
        if (grid[j] > high && (above == grid.size() || grid[j] < grid[above])) above = j;
    }
    if (below != grid.size()) rows.push_back(below);
    if (above != grid.size()) rows.push_back(above);
    return rows;
}

// "column 2 (35 C) of the basis 13CH4 of <definition file>"
std::string columnName(const basis& b, std::size_t column, bool smoothing, const std::string& definitionPath) {
    std::string text = "column " + std::to_string(column + 1);
    if (column < b.temperatures.size()) text += " (" + number(b.temperatures[column]) + " C)";
    return text + " of the " + (smoothing ? "smoothing basis " : "basis ") + b.name + " of " + definitionPath;
}

std::string windowText(const Window& w, int laser, const std::string& axisPath) {
    return "the fit window of laser " + std::to_string(laser) + " (points " + std::to_string(w.first) + " to " +
           std::to_string(w.last) + ", " + number(w.low) + " to " + number(w.high) +
           " GHz by the frequency-axis coefficients of " + axisPath + ")";
}

std::string xText(const basis& b, const std::vector<std::size_t>& rows) {
    double low = b.grid[rows.front()], high = low;
    for (std::size_t j : rows) {
        low = std::min(low, b.grid[j]);
        high = std::max(high, b.grid[j]);
    }
    return "x " + number(low) + " to " + number(high);
}

}  // namespace

std::vector<std::string> basisColumnsWithoutAbsorption(SpectraAbstractClass& abstractModel,
                                                       const std::vector<double>& axisCoefficients,
                                                       int spectrumPoints, int laser, const std::string& axisPath) {
    std::vector<std::string> faults;
    auto* model = dynamic_cast<SpectraT<basis>*>(&abstractModel);
    if (model == nullptr || axisCoefficients.size() < 5) return faults;

    std::vector<Window> windows;
    for (int index = 0; index < (model->twoFit() ? 2 : 1); ++index) {
        int first = 0, count = 0;
        model->getFitWindow(first, count, index);
        // Only the points the spectrum holds are fitted (a window beyond
        // it leaves the fit without a result).
        Window w;
        w.first = std::max(first, 0);
        w.last = static_cast<int>(std::min<long long>(static_cast<long long>(first) + count - 1, spectrumPoints - 1LL));
        if (w.first <= w.last && sweep(axisCoefficients, w)) windows.push_back(w);
    }

    for (const Window& w : windows) {
        // Every fitted basis must absorb over the window: the sum of its
        // values there above 0, more of its magnitude above 0 than below.
        for (const basis* b : model->elements) {
            const std::vector<std::size_t> rows =
                rowsRead(b->grid, w, b->getOrigParam(BASIS_STRETCH), b->getOrigParam(BASIS_SHIFT));
            if (rows.empty()) continue;
            for (std::size_t k = 0; k < b->fileCurves.size(); ++k) {
                const std::vector<double>& values = b->fileCurves[k];
                double above = 0.0, below = 0.0;
                for (std::size_t j : rows) {
                    if (j >= values.size()) continue;
                    (values[j] > 0.0 ? above : below) += values[j];
                }
                if (above + below > 0.0) continue;
                faults.push_back(b->filePath + ": " + columnName(*b, k, false, model->definitionPath) +
                                 " holds no absorption over " + windowText(w, laser, axisPath) + ": its " +
                                 std::to_string(rows.size()) + " values at " + xText(*b, rows) + " sum to " +
                                 number(above + below) + " (" + number(above) + " above 0, " + number(below) +
                                 " below 0); a basis without absorption where it is fitted measures nothing. "
                                 "SHUTTING DOWN");
            }
        }
        // The smoothing basis is never evaluated at a frequency: its rows
        // smooth the rows of the bases, which share its grid, so its own x
        // places them.
        const basis* s = model->smoothingBasis;
        if (s == nullptr) continue;
        const std::vector<std::size_t> rows = rowsRead(s->grid, w, 1.0, 0.0);
        if (rows.empty()) continue;
        for (std::size_t k = 0; k < s->fileCurves.size(); ++k) {
            const std::vector<double>& values = s->fileCurves[k];
            std::size_t dark = 0;
            std::size_t firstDark = 0;
            for (std::size_t j : rows) {
                if (j >= values.size() || values[j] > 0.0) continue;
                if (dark++ == 0) firstDark = j;
            }
            if (dark == 0) continue;
            faults.push_back(s->filePath + ": " + columnName(*s, k, true, model->definitionPath) +
                             ", a transmitted intensity, is not above 0 over " + windowText(w, laser, axisPath) +
                             ": " + std::to_string(dark) + " of its " + std::to_string(rows.size()) + " values at " +
                             xText(*s, rows) + " are 0 or below, the first " + number(values[firstDark]) + " at x " +
                             number(s->grid[firstDark]) +
                             "; where no light passes, the smoothing leaves every basis without absorption. "
                             "SHUTTING DOWN");
        }
    }
    return faults;
}

void refuseBasesWithoutAbsorption(SpectraAbstractClass& model,
                                  const std::vector<std::vector<double>>& axisCoefficients, int spectrumPoints,
                                  int laser, const std::string& axisPath) {
    if (laser < 0 || static_cast<std::size_t>(laser) >= axisCoefficients.size()) return;
    const std::vector<std::string> faults =
        basisColumnsWithoutAbsorption(model, axisCoefficients[static_cast<std::size_t>(laser)], spectrumPoints, laser,
                                      axisPath);
    for (const std::string& fault : faults) std::cerr << fault << std::endl;
    if (!faults.empty()) throw vrel::ShutDown(EXIT_FAILURE);
}
