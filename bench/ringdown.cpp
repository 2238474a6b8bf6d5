// Ring-down decay fit of one laser over 1 and 100 co-added groups.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <random>

#include "core/inifileio.h"
#include "core/vreltypes.h"
#include "io/ringdownfit.h"

namespace {

// One spectrum per scan: a 564-sample ring-down segment at 1.25 MHz, each
// group the sum of 10 noisy decays of 40 samples (32 us).
void fillGroups(VRELDAQType& daq, VRELDataType& data, int groups) {
    DefaultSetup(&daq, &data);
    daq.ringDownLength = 564;
    daq.aiSampleRate = 1.25e6;
    daq.NSparse = 16;
    const int length = daq.ringDownLength;
    data.ringDownSums[0].assign(static_cast<std::size_t>(length) * groups, 0);
    std::mt19937 gen(7);
    std::normal_distribution<double> noise(0.0, 20.0);
    const int count = 10;
    for (int g = 0; g < groups; ++g) {
        for (int i = 0; i < length; ++i) {
            double sum = 0.0;
            for (int k = 0; k < count; ++k) sum += 1500.0 * std::exp(-i / 40.0) + 200.0 + noise(gen);
            data.ringDownSums[0][static_cast<std::size_t>(g) * length + i] = static_cast<std::int32_t>(sum);
        }
        data.ringDownCounts[0][g] = count;
    }
}

void BM_RingDownFit(benchmark::State& state) {
    VRELDAQType daq;
    VRELDataType data;
    fillGroups(daq, data, static_cast<int>(state.range(0)));
    for (auto _ : state) {
        benchmark::DoNotOptimize(RingDownFit(&daq, &data, 0));
        benchmark::DoNotOptimize(data.ringDownTime[0]);
    }
    state.counters["tau_us"] = data.ringDownTime[0];
}

}  // namespace

BENCHMARK(BM_RingDownFit)->Arg(1)->Arg(100)->Unit(benchmark::kMicrosecond);
