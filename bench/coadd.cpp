// Co-adding one DMA block (the co-added spectra, the ring-down sums and the
// auxiliary channels in one pass), beside a vectorised shifted sum over the
// same samples, the least a pass that reads every sample can cost: co-adding
// should stay within a small factor of it at every block size, and both
// should grow linearly with the block (cost per spectrum flat).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <random>

#include "core/inifileio.h"
#include "core/vreltypes.h"
#include "io/preprocess.h"
#include "io/rtdacquisition.h"
#include "io/rtddma.h"

namespace {

// A block of the given number of spectra (0: the largest the buffer holds)
// for n spectra per scan, filled with noisy tagged words; the ring-down
// groups and sums sized for it.
int setUp(VRELDAQType& daq, VRELDataType& data, int n, int wanted) {
    DefaultSetup(&daq, &data);
    daq.spectraPerScan = n;
    daq.ringDownGroupScans = 10;
    RTDSetup(&daq, &data);
    daq.scansToCoadd = 1 << 30;  // asks for more than fits: the block size is the buffer's limit
    int spectra = DMABlockSpectra(&daq);
    if (wanted > 0) spectra = std::min(spectra, wanted);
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
    const int spectra = setUp(daq, data, n, static_cast<int>(state.range(1)));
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
    state.counters["us_per_spectrum"] =
        benchmark::Counter(static_cast<double>(spectra) * 1e-6, benchmark::Counter::kIsIterationInvariantRate |
                                                                    benchmark::Counter::kInvert);
}

// Every sample shifted right by 3 and summed: 16-bit words into 32-bit sums
// over runs short enough not to overflow, the runs into a 64-bit total.
void BM_ShiftedSumOfTheSameBlock(benchmark::State& state) {
    VRELDAQType daq;
    VRELDataType data;
    const int spectra = setUp(daq, data, static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
    const long samples = static_cast<long>(spectra) * daq.samplesPerSpectrum;
    constexpr long kRun = 1 << 16;  // |word >> 3| <= 4096: 2^16 of them fit 32 bits
    for (auto _ : state) {
        std::int64_t total = 0;
        for (long start = 0; start < samples; start += kRun) {
            const long end = std::min(samples, start + kRun);
            std::int32_t sum = 0;
            for (long i = start; i < end; ++i) sum += BigBuffer[i] >> 3;
            total += sum;
        }
        benchmark::DoNotOptimize(total);
    }
    state.SetBytesProcessed(state.iterations() * samples * 2);
    state.counters["spectra"] = spectra;
    state.counters["us_per_spectrum"] =
        benchmark::Counter(static_cast<double>(spectra) * 1e-6, benchmark::Counter::kIsIterationInvariantRate |
                                                                    benchmark::Counter::kInvert);
}

// Blocks of 64 spectra up to the largest, with one and eight spectra per scan.
void blockSizes(benchmark::internal::Benchmark* b) {
    for (int n : {1, 8})
        for (int spectra : {64, 256, 1024, 0}) b->Args({n, spectra});
}

}  // namespace

BENCHMARK(BM_CoaddBlock)->Apply(blockSizes)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ShiftedSumOfTheSameBlock)->Apply(blockSizes)->Unit(benchmark::kMillisecond);
