// Co-adding one DMA block (the co-added spectra, the ring-down sums and the
// auxiliary channels in one pass), beside a vectorised shifted sum over the
// same samples, the least a pass that sums the block into spectra can cost:
// co-adding should stay within a small factor of it at every block size, and
// both should grow linearly with the block (cost per spectrum flat). Each
// runs in the processor's baseline form and in the AVX2 form, to be set side
// by side form for form; both sides go over the same block again and again,
// so the block is as warm in the caches for the one as for the other. The
// ratio of the two is taken from runs of both in turn (BM_CoaddOverShiftedSum),
// which a machine whose speed drifts between benchmarks leaves alone.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <random>
#include <vector>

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

// Co-adds the block once. In state 1 the re-arming after the block only
// recomputes the block size, so no board is touched.
void coaddOnce(VRELDAQType& daq, VRELDataType& data, int spectra, BlockSumForm form) {
    daq.acquisitionState = 1;
    daq.scansToCoadd = spectra;
    daq.cycleSpectra = 0;
    PreProcessData(&daq, &data, form);
    benchmark::DoNotOptimize(data.measuredSpectra[0][10]);
}

void BM_CoaddBlock(benchmark::State& state) {
    const BlockSumForm form = state.range(2) != 0 ? BlockSumForm::Avx2 : BlockSumForm::Plain;
    if (!BlockSumFormRuns(form)) {
        state.SkipWithError("this processor has no AVX2");
        return;
    }
    VRELDAQType daq;
    VRELDataType data;
    const int n = static_cast<int>(state.range(0));
    const int spectra = setUp(daq, data, n, static_cast<int>(state.range(1)));
    for (auto _ : state) coaddOnce(daq, data, spectra, form);
    state.SetBytesProcessed(state.iterations() * static_cast<long>(spectra) * daq.samplesPerSpectrum * 2);
    state.counters["spectra"] = spectra;
    state.counters["us_per_spectrum"] =
        benchmark::Counter(static_cast<double>(spectra) * 1e-6, benchmark::Counter::kIsIterationInvariantRate |
                                                                    benchmark::Counter::kInvert);
}

// Every sample shifted right by 3 and added into a spectrum-length 32-bit
// accumulator, which is then added into 64-bit sums: what any sum of a block
// into spectra must do at least. No block the buffer holds can overflow the
// accumulator (at most 12.5 million samples of 4096 in size spread over 256
// or more samples per spectrum). One form for the processor's baseline
// instructions and one for AVX2, to set beside the co-adding's forms.
[[gnu::always_inline]] inline void shiftedSum(const std::int16_t* __restrict block, int spectra, int sps,
                                              std::int32_t* __restrict acc, std::int64_t* __restrict totals) {
    std::fill(acc, acc + sps, 0);
    for (int s = 0; s < spectra; ++s) {
        const std::int16_t* __restrict words = block + static_cast<long>(s) * sps;
        for (int i = 0; i < sps; ++i) acc[i] += words[i] >> 3;
    }
    for (int i = 0; i < sps; ++i) totals[i] += acc[i];
}

void shiftedSumPlain(const std::int16_t* block, int spectra, int sps, std::int32_t* acc, std::int64_t* totals) {
    shiftedSum(block, spectra, sps, acc, totals);
}

[[gnu::target("avx2")]] void shiftedSumAvx2(const std::int16_t* block, int spectra, int sps, std::int32_t* acc,
                                            std::int64_t* totals) {
    shiftedSum(block, spectra, sps, acc, totals);
}

// The shifted sum of the block in BigBuffer with its accumulators.
class ShiftedSum {
public:
    ShiftedSum(int spectra, int sps, bool avx2)
        : spectra_(spectra), sps_(sps), avx2_(avx2), acc_(static_cast<std::size_t>(sps)),
          totals_(static_cast<std::size_t>(sps)) {}
    void run() {
        (avx2_ ? shiftedSumAvx2 : shiftedSumPlain)(BigBuffer, spectra_, sps_, acc_.data(), totals_.data());
        benchmark::DoNotOptimize(totals_.data());
        benchmark::ClobberMemory();
    }

private:
    int spectra_, sps_;
    bool avx2_;
    std::vector<std::int32_t> acc_;
    std::vector<std::int64_t> totals_;
};

void BM_ShiftedSumOfTheSameBlock(benchmark::State& state) {
    const bool avx2 = state.range(2) != 0;
    if (avx2 && !__builtin_cpu_supports("avx2")) {
        state.SkipWithError("this processor has no AVX2");
        return;
    }
    VRELDAQType daq;
    VRELDataType data;
    const int spectra = setUp(daq, data, static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
    const int sps = daq.samplesPerSpectrum;
    ShiftedSum sum(spectra, sps, avx2);
    for (auto _ : state) sum.run();
    state.SetBytesProcessed(state.iterations() * static_cast<long>(spectra) * sps * 2);
    state.counters["spectra"] = spectra;
    state.counters["us_per_spectrum"] =
        benchmark::Counter(static_cast<double>(spectra) * 1e-6, benchmark::Counter::kIsIterationInvariantRate |
                                                                    benchmark::Counter::kInvert);
}

// The two side by side: each iteration co-adds the block and then sums it
// shifted, each timed on its own, so that both meet the machine in the same
// state (a machine whose speed drifts moves both alike); the ratio is the
// co-add's time over the shifted sum's.
void BM_CoaddOverShiftedSum(benchmark::State& state) {
    const bool avx2 = state.range(2) != 0;
    const BlockSumForm form = avx2 ? BlockSumForm::Avx2 : BlockSumForm::Plain;
    if (!BlockSumFormRuns(form)) {
        state.SkipWithError("this processor has no AVX2");
        return;
    }
    VRELDAQType daq;
    VRELDataType data;
    const int spectra = setUp(daq, data, static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
    ShiftedSum sum(spectra, daq.samplesPerSpectrum, avx2);
    double coadd = 0.0, shifted = 0.0;
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        coaddOnce(daq, data, spectra, form);
        const auto t1 = std::chrono::steady_clock::now();
        sum.run();
        const auto t2 = std::chrono::steady_clock::now();
        coadd += std::chrono::duration<double, std::micro>(t1 - t0).count();
        shifted += std::chrono::duration<double, std::micro>(t2 - t1).count();
    }
    const double perSpectrum = static_cast<double>(state.iterations()) * spectra;
    state.counters["spectra"] = spectra;
    state.counters["coadd_us_per_spectrum"] = coadd / perSpectrum;
    state.counters["shifted_us_per_spectrum"] = shifted / perSpectrum;
    state.counters["ratio"] = coadd / shifted;
}

// Blocks of 64 spectra up to the largest, with one and eight spectra per
// scan, in the baseline form (0) and the AVX2 form (1).
void blockSizes(benchmark::internal::Benchmark* b) {
    for (int form : {0, 1})
        for (int n : {1, 8})
            for (int spectra : {64, 256, 1024, 0}) b->Args({n, spectra, form});
}

}  // namespace

BENCHMARK(BM_CoaddBlock)->Apply(blockSizes)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ShiftedSumOfTheSameBlock)->Apply(blockSizes)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CoaddOverShiftedSum)->Apply(blockSizes)->Unit(benchmark::kMillisecond);
