// The basis model as the fit cycle uses it, for 2 and 4 fitted bases on
// grids of 500, 2000 and 8000 points: the cavity smoothing of every basis
// (skew, once per cycle) and one model evaluation with derivatives over
// every point of the grid (funcs with baseline c0, c1 and each basis's
// amplitude, shift and stretch fitted: forward differences, each stepped
// parameter re-evaluating only the baseline or the basis it belongs to).
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "spectra/spectrat.h"

namespace {

constexpr double kX0 = -1.5;
constexpr double kSpan = 3.8;

// A model of `bases` Gaussian features on a grid of `points`, with a
// smoothing basis, built from files in a private folder.
std::unique_ptr<SpectraT<basis>> makeModel(int bases, int points) {
    std::string dir = (std::filesystem::temp_directory_path() / "vrel_bench_basis_XXXXXX").string();
    if (::mkdtemp(dir.data()) == nullptr) std::abort();
    const double dx = kSpan / (points - 1);
    std::ostringstream def;
    def << "CELSIUS 45\nTORR 100\nTAU 10\nBASELINE 0 2000 50 0 0 T T F F\n";
    for (int b = 0; b <= bases; ++b) {
        const bool smoothing = b == bases;
        const std::string file = "b" + std::to_string(b) + ".csv";
        std::ofstream out(dir + "/" + file);
        out.precision(10);
        out << "basis " << b << "\n25,45\n0,0\n";
        const double centre = kX0 + kSpan * (b + 1) / (bases + 1);
        for (int i = 0; i < points; ++i) {
            const double x = kX0 + dx * i;
            const double g = smoothing ? 1.0 + 0.025 * x : 0.05 * std::exp(-std::pow((x - centre) / 0.3, 2));
            out << x << "," << g << "," << 0.9 * g << "\n";
        }
        def << "BASIS " << b << " B" << b << " L" << b << " 1 0 1 " << centre << " 0.3 "
            << (smoothing ? "-" : "AmShSt") << " 0 " << 12.8 * 512 / points << " " << 12.8 * 512 / points
            << " 1 Y " << file << "\n";
    }
    std::ofstream(dir + "/def.ini") << def.str();
    std::ofstream(dir + "/cal.ini") << "";
    auto model = std::make_unique<SpectraT<basis>>(false, dir, "def.ini", "cal.ini");
    std::filesystem::remove_all(dir);
    // Twice: the kernel takes its full length from the second conditions on.
    model->setPTTT(100.0, 40.0, 0.0, 9.0, 10.0);
    model->setPTTT(100.0, 40.0, 0.0, 9.0, 10.0);
    return model;
}

void BM_Skew(benchmark::State& state) {
    auto model = makeModel(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
    for (auto _ : state) {
        model->skew();
        benchmark::ClobberMemory();
    }
    state.counters["kernel_weights"] = model->smoothingBasis->kernelLength + 1;
}
BENCHMARK(BM_Skew)->ArgsProduct({{2, 4}, {500, 2000, 8000}})->Unit(benchmark::kMicrosecond);

void BM_FuncsOverTheGrid(benchmark::State& state) {
    const int points = static_cast<int>(state.range(1));
    auto model = makeModel(static_cast<int>(state.range(0)), points);
    model->skew();
    const std::vector<double> p = model->getParams(false);
    const std::vector<bool> flags = model->getFitFlags();
    NRVec<double> a(static_cast<int>(p.size()));
    NRVec<bool> ia(static_cast<int>(p.size()));
    for (int k = 0; k < a.size(); ++k) {
        a[k] = p[k];
        ia[k] = flags[k];
    }
    NRVec<double> dyda(0.0, a.size());
    const double dx = kSpan / (points - 1);
    for (auto _ : state) {
        double sum = 0.0;
        for (int i = 0; i < points; ++i) {
            double y = 0.0;
            model->funcs(kX0 + dx * i, i, a, y, dyda, ia);
            sum += y + dyda[a.size() - 1];
        }
        benchmark::DoNotOptimize(sum);
    }
    state.counters["time_per_point"] =
        benchmark::Counter(static_cast<double>(state.iterations()) * points,
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_FuncsOverTheGrid)->ArgsProduct({{2, 4}, {500, 2000, 8000}})->Unit(benchmark::kMillisecond);

}  // namespace
