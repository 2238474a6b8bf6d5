// Co-adding one full DMA block, beside a plain sum over the same samples:
// co-adding is a memory-bound pass and should cost within a small factor of
// the sum.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>

#include "core/inifileio.h"
#include "core/vreltypes.h"
#include "io/preprocess.h"
#include "io/rtdacquisition.h"
#include "io/rtddma.h"

namespace {

// The largest block the buffer holds for n spectra per scan, filled with
// noisy tagged words; the ring-down groups and sums sized for it.
int setUp(VRELDAQType& daq, VRELDataType& data, int n) {
    DefaultSetup(&daq, &data);
    daq.spectraPerScan = n;
    daq.ringDownGroupScans = 10;
    RTDSetup(&daq, &data);
    daq.scansToCoadd = 1 << 30;  // asks for more than fits: the block size is the buffer's limit
    const int spectra = DMABlockSpectra(&daq);
    daq.scansToCoadd = spectra;
    const int groups = spectra / 2 + 1;
    for (int laser = 0; laser < 2; ++laser) {
        data.ringDownSums[laser].assign(static_cast<std::size_t>(groups) * daq.ringDownLength, 0);
        data.ringDownCounts[laser].assign(groups, 0);
    }
    std::mt19937 gen(3);
    std::uniform_int_distribution<int> word(-32768, 32767);
    const long samples = static_cast<long>(spectra) * daq.samplesPerSpectrum;
    for (long i = 0; i < samples; ++i) BigBuffer[i] = static_cast<std::int16_t>(word(gen));
    return spectra;
}

void BM_CoaddBlock(benchmark::State& state) {
    VRELDAQType daq;
    VRELDataType data;
    const int n = static_cast<int>(state.range(0));
    const int spectra = setUp(daq, data, n);
    for (auto _ : state) {
        // State 1: the block is co-added and the re-arming only recomputes
        // the block size, so no board is touched.
        daq.acquisitionState = 1;
        daq.scansToCoadd = spectra;
        daq.cycleSpectra = 0;
        PreProcessData(&daq, &data);
        benchmark::DoNotOptimize(data.measuredSpectra[0][10]);
    }
    state.SetBytesProcessed(state.iterations() * static_cast<long>(spectra) * daq.samplesPerSpectrum * 2);
    state.counters["spectra"] = spectra;
}
BENCHMARK(BM_CoaddBlock)->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond);

void BM_PlainSumOfTheSameBlock(benchmark::State& state) {
    VRELDAQType daq;
    VRELDataType data;
    const int spectra = setUp(daq, data, static_cast<int>(state.range(0)));
    const long samples = static_cast<long>(spectra) * daq.samplesPerSpectrum;
    for (auto _ : state) {
        std::int64_t sum = 0;
        for (long i = 0; i < samples; ++i) sum += BigBuffer[i] >> 3;
        benchmark::DoNotOptimize(sum);
    }
    state.SetBytesProcessed(state.iterations() * samples * 2);
}
BENCHMARK(BM_PlainSumOfTheSameBlock)->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond);

}  // namespace
