// The line model as the fit uses it: funcs (model value and every
// derivative) per point of a 400-point window, for 1, 3, 10 and 20 lines,
// beside the bare line values with derivatives (peak::df) of the same lines
// at the same points. The difference is what the model layer adds: the
// baseline, the quotient rule and the derivative vector.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "spectra/spectrat.h"

namespace {

constexpr int kPoints = 400;
constexpr int kFirst = 55;

// A model of n CH4-like lines near 1.65 um spread over the window, at 140 Torr
// and 45 C, built from files in a private folder.
std::unique_ptr<SpectraT<peak>> makeModel(int n) {
    std::string dir = (std::filesystem::temp_directory_path() / "vrel_bench_spectra_XXXXXX").string();
    if (::mkdtemp(dir.data()) == nullptr) std::abort();
    std::ostringstream def, cal;
    def.precision(12);
    def << "CELSIUS 45\nTORR 140\nTAU 10\nCONC 12CH4 2\nZERO_PEAK 0\nSHIFT -1.0\n"
        << "BASELINE 0 2000 50 0 0 T T F F T T F F\n";
    const double nu0 = 299792458.0e-3 / 1.65096;
    for (int k = 0; k < n; ++k) {
        const double nu = nu0 + 2.8 * k / (n > 1 ? n - 1 : 1);
        def << "PEAK " << k << " 12CH4 L" << k << " " << 299792458.0e-3 / nu
            << " 0 1.4e-21 1 0.06 1 0.078 0.08 0.75 CH4 2 10000 62.88 0.3 Y XADP XA\n";
        cal << "PEAK\t" << k << " 1 0 1 0  2 0 ()\n";
    }
    std::ofstream(dir + "/def.ini") << def.str();
    std::ofstream(dir + "/cal.ini") << cal.str();
    auto model = std::make_unique<SpectraT<peak>>(true, dir, "def.ini", "cal.ini");
    std::filesystem::remove_all(dir);
    model->setPTTT(140.0, 45.0, 1e4, 10.0, 10.0);
    return model;
}

void setPerPoint(benchmark::State& state) {
    const double points = static_cast<double>(state.iterations()) * kPoints;
    state.SetItemsProcessed(static_cast<long>(points));
    state.counters["time_per_point"] =
        benchmark::Counter(points, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_ModelFuncs(benchmark::State& state) {
    auto model = makeModel(static_cast<int>(state.range(0)));
    const std::vector<double> p = model->getParams(false);
    NRVec<double> a(static_cast<int>(p.size()));
    for (int k = 0; k < a.size(); ++k) a[k] = p[k];
    NRVec<double> dyda(0.0, a.size());
    const NRVec<bool> ia(true, a.size());
    model->setParams(a);
    for (auto _ : state) {
        double sum = 0.0;
        for (int j = 0; j < kPoints; ++j) {
            const int i = kFirst + j;
            double y = 0.0;
            model->funcs(-1.5 + 0.0075 * i, i, a, y, dyda, ia);
            sum += y + dyda[a.size() - 1];
        }
        benchmark::DoNotOptimize(sum);
    }
    setPerPoint(state);
}
BENCHMARK(BM_ModelFuncs)->Arg(1)->Arg(3)->Arg(10)->Arg(20);

void BM_BareLineValues(benchmark::State& state) {
    auto model = makeModel(static_cast<int>(state.range(0)));
    std::vector<peak*> lines;
    model->getAllPeaks(lines);
    for (auto _ : state) {
        double sum = 0.0;
        for (int j = 0; j < kPoints; ++j) {
            const double x = -1.5 + 0.0075 * (kFirst + j);
            for (peak* line : lines) {
                sum += line->df(x);
                sum += line->getdVdx() + line->getdVda() + line->getdVddw() + line->getdVdpw();
            }
            for (peak* line : lines) line->derivsValid = false;
        }
        benchmark::DoNotOptimize(sum);
    }
    setPerPoint(state);
}
BENCHMARK(BM_BareLineValues)->Arg(1)->Arg(3)->Arg(10)->Arg(20);

}  // namespace
