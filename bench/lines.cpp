// Line value with its four derivatives (peak::df) per point of a 500-point
// axis, for one line and for ten lines evaluated the way the spectrum model
// does: every line at one point, then the next point. As in a fit, every
// pass over the axis comes with new parameters (the centres move by a tiny
// amount from one pass to the next), so nothing of a previous pass can be
// reused. Beside them, libcerf's Voigt function (value only) at the same
// points: the line with its derivatives is to take at most a fifth of its
// time.
#include <benchmark/benchmark.h>

#include <cerf.h>

#include <cmath>
#include <memory>
#include <vector>

#include "lines/peak.h"

namespace {

constexpr int kPoints = 500;

// A CH4-like line near 1.65 um in the cell at 140 Torr and 45 C: Doppler and
// pressure half widths of about 0.3 GHz each.
std::unique_ptr<peak> makeLine(double center, double area, double pwScale) {
    const std::vector<bool> flags{true, true, false, false};
    auto line = std::make_unique<peak>(center, area, 0.0162, 1.0, 0.3, MOL_12CH4, "CH4", LINESHAPE_HUMDEV, 104.8,
                                       1.4e-21, 1.0, true, 0.0023 * pwScale, 0.0030, 0.0027, 0.75, "CH4", 1.9,
                                       1e4, flags, flags, std::vector<double>{});
    line->setPTTT(140.0, 45.0, 1e4, 0.0, 0.0);
    return line;
}

std::vector<double> axis() {
    std::vector<double> x(kPoints);
    for (int i = 0; i < kPoints; ++i) x[i] = -3.0 + 6.0 * i / (kPoints - 1);  // GHz
    return x;
}

// Time per axis point (all lines), and per line and point.
void setPerPoint(benchmark::State& state, int lines) {
    const double points = static_cast<double>(state.iterations()) * kPoints;
    state.SetItemsProcessed(static_cast<long>(points));
    state.counters["time_per_point"] =
        benchmark::Counter(points, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.counters["time_per_line_point"] =
        benchmark::Counter(points * lines, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_LineValueAndDerivatives_OneLine(benchmark::State& state) {
    auto line = makeLine(0.0, 2e-3, 1.0);
    const std::vector<double> x = axis();
    int pass = 0;
    for (auto _ : state) {
        line->setParam(1e-9 * (pass++ & 1), 0);
        double sum = 0.0;
        for (double xi : x) {
            sum += line->df(xi);
            sum += line->getdVdx() + line->getdVda() + line->getdVddw() + line->getdVdpw();
            line->derivsValid = false;
        }
        benchmark::DoNotOptimize(sum);
    }
    setPerPoint(state, 1);
}
BENCHMARK(BM_LineValueAndDerivatives_OneLine);

void BM_LineValueAndDerivatives_TenLines(benchmark::State& state) {
    std::vector<std::unique_ptr<peak>> lines;
    for (int k = 0; k < 10; ++k) lines.push_back(makeLine(-2.7 + 0.6 * k, 1e-3 * (1 + k % 3), 0.8 + 0.05 * k));
    std::vector<double> centres;
    for (auto& line : lines) centres.push_back(line->getCenter());
    const std::vector<double> x = axis();
    int pass = 0;
    for (auto _ : state) {
        const double shift = 1e-9 * (pass++ & 1);
        for (std::size_t k = 0; k < lines.size(); ++k) lines[k]->setParam(centres[k] + shift, 0);
        double sum = 0.0;
        for (double xi : x) {
            for (auto& line : lines) {
                sum += line->df(xi);
                sum += line->getdVdx() + line->getdVda() + line->getdVddw() + line->getdVdpw();
            }
            for (auto& line : lines) line->derivsValid = false;
        }
        benchmark::DoNotOptimize(sum);
    }
    setPerPoint(state, 10);
}
BENCHMARK(BM_LineValueAndDerivatives_TenLines);

// The reference: libcerf's Voigt function (value only) of the same lines at
// the same points. A line's Doppler half width DW is the Gaussian's
// sqrt(2 ln 2) standard deviations, its pressure width PW the Lorentzian's
// half width.
struct CerfLine {
    double center, area, sigma, gamma;
};

CerfLine cerfLine(const peak& line) {
    return {line.getParam(0), line.getParam(1), line.getParam(2) / std::sqrt(2.0 * std::log(2.0)), line.getParam(3)};
}

void BM_LibcerfVoigtValue_OneLine(benchmark::State& state) {
    const CerfLine line = cerfLine(*makeLine(0.0, 2e-3, 1.0));
    const std::vector<double> x = axis();
    for (auto _ : state) {
        double sum = 0.0;
        for (double xi : x) sum += line.area * voigt(xi - line.center, line.sigma, line.gamma);
        benchmark::DoNotOptimize(sum);
    }
    setPerPoint(state, 1);
}
BENCHMARK(BM_LibcerfVoigtValue_OneLine);

void BM_LibcerfVoigtValue_TenLines(benchmark::State& state) {
    std::vector<CerfLine> lines;
    for (int k = 0; k < 10; ++k) lines.push_back(cerfLine(*makeLine(-2.7 + 0.6 * k, 1e-3 * (1 + k % 3), 0.8 + 0.05 * k)));
    const std::vector<double> x = axis();
    for (auto _ : state) {
        double sum = 0.0;
        for (double xi : x)
            for (const CerfLine& line : lines) sum += line.area * voigt(xi - line.center, line.sigma, line.gamma);
        benchmark::DoNotOptimize(sum);
    }
    setPerPoint(state, 10);
}
BENCHMARK(BM_LibcerfVoigtValue_TenLines);

}  // namespace
