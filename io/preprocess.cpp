#include "io/preprocess.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "core/bootstrap.h"
#include "core/vreltypes.h"
#include "io/pressuretemperaturesensors.h"
#include "io/rtdacquisition.h"
#include "io/rtddma.h"

#if defined(__x86_64__) || defined(__i386__)
#define VREL_BLOCK_SUM_AVX2 1
#include <immintrin.h>
#else
#define VREL_BLOCK_SUM_AVX2 0
#endif

namespace {

int laserCount(const VRELDAQType* pS) {
    const int lasers = pS->bootstrap != nullptr ? pS->bootstrap->getNumLasers() : 1;
    return lasers == 2 ? 2 : 1;  // an undefined count (already reported) is taken as one laser
}

// Reports a geometry problem once per distinct text and acquisition record,
// so a bad setting does not flood the console at every block.
void reportOnce(VRELDAQType* pS, const std::string& text) {
    std::vector<std::string>& reported = pS->coaddProblemsReported;
    if (std::find(reported.begin(), reported.end(), text) != reported.end()) return;
    reported.push_back(text);
    std::cerr << text << std::endl;
}

// What one pass over the block sums, worked out before the pass: each part
// that cannot be summed is reported and left out.
struct Pass {
    int spectra = 0;
    int lasers = 1;
    int sps = 0;       // samples per spectrum of the co-added and ring-down reads
    // Co-adding: the first points x nSparse samples of every spectrum.
    bool coadd = false;
    int points = 0;
    int nSparse = 1;
    // Ring-down: samples [ringStart, ringStart + ringLength) of the first
    // groups x group spectra.
    bool ringDown = false;
    int ringStart = 0, ringLength = 0, group = 2, groups = 0;
    // Auxiliary blocks: blocks of blockSamples after signalSamples, in
    // spectra of auxSps samples, from sample auxFirst of each block.
    bool aux = false;
    int auxSps = 0, auxBlocks = 1, blockSamples = 0, signalSamples = 0, auxFirst = 0;
    // What the planning found that cannot be summed, reported after it.
    std::vector<std::string> problems;
};

void planCoadd(const VRELDAQType* pS, const VRELDataType* pD, Pass& pass) {
    const int sps = pS->samplesPerSpectrum;
    const int nSparse = pS->NSparse;
    // Only the points handed on to the spectrum are summed: sums past them
    // would never be cleared and would grow until they overflow.
    int points = std::min(pS->AI_SpectrumScanLength / (pS->spectraPerScan * nSparse), pS->spectrumPoints);
    if (points * nSparse > sps) points = sps / nSparse;
    for (int laser = 0; laser < pass.lasers; ++laser) {
        if (laser >= static_cast<int>(pD->coaddSums.size())) return;
        const int room = static_cast<int>(pD->coaddSums[laser].size());
        if (points > room) {
            pass.problems.push_back("Co-adding: " + std::to_string(points) + " points per spectrum exceed the " +
                       std::to_string(room) + " the spectrum holds; the rest is not summed.");
            points = room;
        }
    }
    pass.coadd = true;
    pass.points = points;
    pass.nSparse = nSparse;
}

void planRingDowns(const VRELDAQType* pS, const VRELDataType* pD, Pass& pass) {
    const int length = pS->ringDownLength;
    const int start = pS->ringDownStart;
    if (length <= 0) return;
    if (start < 0 || start + length > pass.sps) {
        pass.problems.push_back("Ring-down segment " + std::to_string(start) + " + " + std::to_string(length) +
                   " lies outside the spectrum; no ring-down sums.");
        return;
    }
    const int group = RingDownGroupSize(pS->ringDownGroupScans, pass.spectra);
    int groups = (pass.spectra - pass.spectra % group) / group;
    for (int laser = 0; laser < pass.lasers; ++laser) {
        if (laser >= static_cast<int>(pD->ringDownSums.size()) || laser >= static_cast<int>(pD->ringDownCounts.size())) {
            return;
        }
        const int room = std::min(static_cast<int>(pD->ringDownSums[laser].size()) / length,
                                  static_cast<int>(pD->ringDownCounts[laser].size()));
        if (groups > room) {
            pass.problems.push_back("Ring-down sums hold " + std::to_string(room) + " groups, the block has " +
                       std::to_string(groups) + "; later groups are not summed.");
            groups = room;
        }
    }
    pass.ringDown = true;
    pass.ringStart = start;
    pass.ringLength = length;
    pass.group = group;
    pass.groups = groups;
}

// The auxiliary sums start from zero at every block; the spectrum length is
// set from the scan length for them (and for the cycle after the block).
void planAuxiliaryBlocks(VRELDAQType* pS, VRELDataType* pD, Pass& pass) {
    std::fill(pD->auxSums.begin(), pD->auxSums.end(), 0.0);
    std::fill(pD->auxCounts.begin(), pD->auxCounts.end(), 0);
    const int n = pS->spectraPerScan;
    const int sps = pS->AI_SpectrumScanLength / n;
    const int blockSamples = pS->auxBlockSamples;
    const int blocks = n == 1 ? 8 : n == 2 ? 4 : n == 4 ? 2 : 1;
    pass.auxSps = sps;
    if (blockSamples <= 0) return;
    if (pS->signalSamples < 0 || pS->signalSamples + blocks * blockSamples > sps || pD->auxSums.size() < 8 ||
        pD->auxCounts.size() < 8) {
        pass.problems.push_back("Auxiliary blocks lie outside the spectrum; auxiliary channels not read.");
        return;
    }
    // The auxiliary blocks step by the scan's spectrum length, which may be
    // longer than the one the block's spectrum count was limited by.
    if (static_cast<long>(pass.spectra - 1) * sps + pS->signalSamples + blocks * blockSamples > kBigBufferSamples) {
        pass.problems.push_back("Auxiliary blocks lie past the end of the buffer; auxiliary channels not read.");
        return;
    }
    pass.aux = true;
    pass.auxBlocks = blocks;
    pass.blockSamples = blockSamples;
    pass.signalSamples = pS->signalSamples;
    pass.auxFirst = std::max(pS->auxFirstSample, 0);
}

// A sample's value is at most 4096 in size.
constexpr std::int64_t kLargestSample = 4096;
// Spectra of one laser a 16-bit sample sum holds: eight values of -4096 to
// 4095 sum to -32768 .. 32760.
constexpr int kRunSpectra = 8;
// Spectra of one laser a 32-bit sum of `width` samples holds, in whole runs.
constexpr int wideSpectra(int width) {
    return static_cast<int>(INT32_MAX / (kLargestSample * width)) / kRunSpectra * kRunSpectra;
}

// A sample is its 16-bit word shifted right by 3 with sign (word >> 3): the
// low three bits carry the board's tag, not data.
//
// The loops below are written so that the compiler vectorises them; they are
// inlined into each form of the pass and so take that form's instructions.
// Each goes in steps of 16 samples (one 32-byte vector of words, or two of
// 16 bytes), which the compiler turns into straight vector code, and then
// over what is left. The accumulators pad their lengths to whole steps where
// the block leaves room to read past the end of what they sum: the sums of
// the padding are never used, and no loop then has anything left.
constexpr int kStep = 16;

int wholeSteps(int n) { return (n + kStep - 1) / kStep * kStep; }

// N (1, 2 or 4) spectra of one laser at once: each step reads all of them
// and adds their sum (at most N x 4096 in size) to the run, so that the run
// is read and written once for N spectra; with kStart the sum starts the run.
// spectra[k] is where the k-th one's samples start.
template <int N, bool kStart>
[[gnu::always_inline]] inline void manyToRun(const std::int16_t* const* spectra, int n, std::int16_t* __restrict run) {
    static_assert(N == 1 || N == 2 || N == 4);
    const std::int16_t* __restrict a = spectra[0];
    const std::int16_t* __restrict b = spectra[N >= 2 ? 1 : 0];
    const std::int16_t* __restrict c = spectra[N == 4 ? 2 : 0];
    const std::int16_t* __restrict d = spectra[N == 4 ? 3 : 0];
    // Two steps at a time, then one: the loop's own work is spread over more
    // samples. The sum is written out in each loop: through a helper
    // function or lambda the compiler no longer takes the pointers as
    // unaliased and the pass runs 5-10 % slower.
    int i = 0;
    for (; i + 2 * kStep <= n; i += 2 * kStep) {
        for (int j = i; j < i + 2 * kStep; ++j) {
            int value = a[j] >> 3;
            if constexpr (N >= 2) value += b[j] >> 3;
            if constexpr (N == 4) value += (c[j] >> 3) + (d[j] >> 3);
            run[j] = static_cast<std::int16_t>(kStart ? value : run[j] + value);
        }
    }
    for (; i + kStep <= n; i += kStep) {
        for (int j = i; j < i + kStep; ++j) {
            int value = a[j] >> 3;
            if constexpr (N >= 2) value += b[j] >> 3;
            if constexpr (N == 4) value += (c[j] >> 3) + (d[j] >> 3);
            run[j] = static_cast<std::int16_t>(kStart ? value : run[j] + value);
        }
    }
    for (; i < n; ++i) {
        int value = a[i] >> 3;
        if constexpr (N >= 2) value += b[i] >> 3;
        if constexpr (N == 4) value += (c[i] >> 3) + (d[i] >> 3);
        run[i] = static_cast<std::int16_t>(kStart ? value : run[i] + value);
    }
}

[[gnu::always_inline]] inline void storeRun(const std::int16_t* __restrict run, int n, std::int32_t* __restrict wide) {
    int i = 0;
    for (; i + kStep <= n; i += kStep) {
        for (int j = i; j < i + kStep; ++j) wide[j] = run[j];
    }
    for (; i < n; ++i) wide[i] = run[i];
}

[[gnu::always_inline]] inline void addRun(const std::int16_t* __restrict run, int n, std::int32_t* __restrict wide) {
    int i = 0;
    for (; i + kStep <= n; i += kStep) {
        for (int j = i; j < i + kStep; ++j) wide[j] += run[j];
    }
    for (; i < n; ++i) wide[i] += run[i];
}

[[gnu::always_inline]] inline void addShifted(const std::int16_t* __restrict src, int n, std::int32_t* __restrict dst) {
    int i = 0;
    for (; i + kStep <= n; i += kStep) {
        for (int j = i; j < i + kStep; ++j) dst[j] += src[j] >> 3;
    }
    for (; i < n; ++i) dst[i] += src[i] >> 3;
}

// Adds (or, with store, stores) the sums of neighbouring 16-bit run sums into
// 32-bit sums: wide[i] = run[2i] + run[2i + 1], for an even n. A multiply-add
// by ones does it in one instruction per vector.
using WidenPairs = void (*)(const std::int16_t* run, int n, bool store, std::int32_t* wide);

void widenPairsPlain(const std::int16_t* run, int n, bool store, std::int32_t* wide) {
    int i = 0;
#if defined(__SSE2__)
    const __m128i ones = _mm_set1_epi16(1);
    for (; i + 8 <= n; i += 8) {
        __m128i sums = _mm_madd_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(run + i)), ones);
        auto* dst = reinterpret_cast<__m128i*>(wide + i / 2);
        if (!store) sums = _mm_add_epi32(sums, _mm_loadu_si128(dst));
        _mm_storeu_si128(dst, sums);
    }
#endif
    for (; i + 1 < n; i += 2) wide[i / 2] = (store ? 0 : wide[i / 2]) + run[i] + run[i + 1];
}

#if VREL_BLOCK_SUM_AVX2
[[gnu::target("avx2")]] void widenPairsAvx2(const std::int16_t* run, int n, bool store, std::int32_t* wide) {
    const __m256i ones = _mm256_set1_epi16(1);
    int i = 0;
    for (; i + 16 <= n; i += 16) {
        __m256i sums = _mm256_madd_epi16(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(run + i)), ones);
        auto* dst = reinterpret_cast<__m256i*>(wide + i / 2);
        if (!store) sums = _mm256_add_epi32(sums, _mm256_loadu_si256(dst));
        _mm256_storeu_si256(dst, sums);
    }
    for (; i + 1 < n; i += 2) wide[i / 2] = (store ? 0 : wide[i / 2]) + run[i] + run[i + 1];
}
#endif

// The co-added samples and ring-down segments of each laser.
//
// Co-adding: 16-bit sums per sample over runs of up to eight of the laser's
// spectra, widened at the end of each run into 32-bit sums (of two
// neighbouring samples when a point has an even number of them, else of one),
// and those added up into the laser's 64-bit point sums at the end of the
// block (or before they could overflow). Summing samples first and points last keeps every
// loop over the block a plain vertical add.
//
// Ring-down: the runs reach over the ring-down segment, so a group's segment
// sums are read off them and the segment costs nothing per spectrum. When a
// group's spectra in a run end (at the group's end or the run's), the run's
// segment, less what it held when the group began in the run, goes into the
// group's 32-bit sums. Both are exact sums of at most eight spectra, and so
// is their difference.
class SpectrumSums {
public:
    SpectrumSums(VRELDataType* pD, const Pass& pass, WidenPairs widenPairs)
        : pD_(pD),
          widenPairs_(widenPairs),
          points_(pass.coadd ? std::max(pass.points, 0) : 0),
          nSparse_(pass.nSparse),
          ringStart_(pass.ringStart),
          ringLength_(pass.ringDown ? pass.ringLength : 0) {
        int end = points_ * nSparse_;
        if (ringLength_ > 0) end = std::max(end, ringStart_ + ringLength_);
        // Padded to whole steps, the runs stay inside each spectrum when its
        // length is whole steps.
        if (pass.sps % kStep == 0) end = wholeSteps(end);
        span_ = end;
        width_ = nSparse_ % 2 == 0 && span_ % 2 == 0 ? 2 : 1;
        wideLimit_ = wideSpectra(width_);
        // The runs are not cleared: the first spectrum of a run and the first
        // run of a 32-bit sum store rather than add.
        const std::size_t n = static_cast<std::size_t>(pass.lasers) * static_cast<std::size_t>(span_);
        runs_.reset(new std::int16_t[n]);
        wide_.reset(new std::int32_t[n / static_cast<std::size_t>(width_)]);
        marks_.assign(static_cast<std::size_t>(pass.lasers) * static_cast<std::size_t>(ringLength_), 0);
    }

    // Adds N (1, 2 or 4) spectra of the laser, all in ring-down group
    // `group` or all in none (-1).
    template <int N>
    [[gnu::always_inline]] void add(int laser, const std::int16_t* const* spectra, int group) {
        if (span_ == 0) return;
        if (groupSpectra_[laser] > 0 && ringGroup_[laser] != group) harvest_(laser);
        if (runSpectra_[laser] > kRunSpectra - N) widen_(laser);
        if (group >= 0 && groupSpectra_[laser] == 0) mark_(laser);
        std::int16_t* run = runs_.get() + offset_(laser);
        if (runSpectra_[laser] == 0) {
            manyToRun<N, true>(spectra, span_, run);
        } else {
            manyToRun<N, false>(spectra, span_, run);
        }
        runSpectra_[laser] += N;
        if (group >= 0) {
            ringGroup_[laser] = group;
            groupSpectra_[laser] += N;
            pD_->ringDownCounts[static_cast<std::size_t>(laser)][static_cast<std::size_t>(group)] += N;
        }
        if (runSpectra_[laser] == kRunSpectra) widen_(laser);
    }

    [[gnu::always_inline]] void finish() {
        for (int laser = 0; laser < 2; ++laser) {
            if (runSpectra_[laser] > 0) widen_(laser);
            if (wideSpectra_[laser] > 0) reduce_(laser);
        }
    }

private:
    std::size_t offset_(int laser) const { return static_cast<std::size_t>(laser) * static_cast<std::size_t>(span_); }

    std::int16_t* markedSegment_(int laser) {
        return marks_.data() + static_cast<std::size_t>(laser) * static_cast<std::size_t>(ringLength_);
    }

    // A group begins in the run: what the run's segment holds is not its.
    void mark_(int laser) {
        marked_[laser] = runSpectra_[laser] > 0;
        if (!marked_[laser]) return;
        const std::int16_t* segment = runs_.get() + offset_(laser) + ringStart_;
        std::copy(segment, segment + ringLength_, markedSegment_(laser));
    }

    // The group's spectra in the run end: their segment sums go into the
    // group's sums.
    [[gnu::always_inline]] void harvest_(int laser) {
        const std::int16_t* __restrict segment = runs_.get() + offset_(laser) + ringStart_;
        std::int32_t* __restrict sums = pD_->ringDownSums[static_cast<std::size_t>(laser)].data() +
                                        static_cast<long>(ringGroup_[laser]) * ringLength_;
        if (marked_[laser]) {
            const std::int16_t* __restrict before = markedSegment_(laser);
            for (int i = 0; i < ringLength_; ++i) sums[i] += static_cast<std::int16_t>(segment[i] - before[i]);
        } else {
            for (int i = 0; i < ringLength_; ++i) sums[i] += segment[i];
        }
        groupSpectra_[laser] = 0;
    }

    [[gnu::always_inline]] void widen_(int laser) {
        if (groupSpectra_[laser] > 0) harvest_(laser);
        if (wideSpectra_[laser] + kRunSpectra > wideLimit_) reduce_(laser);
        const std::int16_t* run = runs_.get() + offset_(laser);
        std::int32_t* wide = wide_.get() + offset_(laser) / static_cast<std::size_t>(width_);
        const bool store = wideSpectra_[laser] == 0;
        if (width_ == 2) {
            widenPairs_(run, span_, store, wide);
        } else if (store) {
            storeRun(run, span_, wide);
        } else {
            addRun(run, span_, wide);
        }
        wideSpectra_[laser] += runSpectra_[laser];
        runSpectra_[laser] = 0;
    }

    // Point p is the sum of samples p x nSparse .. p x nSparse + nSparse - 1.
    void reduce_(int laser) {
        wideSpectra_[laser] = 0;
        if (points_ == 0) return;  // the runs sum only a ring-down segment
        const int perPoint = nSparse_ / width_;
        const std::int32_t* wide = wide_.get() + offset_(laser) / static_cast<std::size_t>(width_);
        std::int64_t* dst = pD_->coaddSums[static_cast<std::size_t>(laser)].data();
        for (int p = 0; p < points_; ++p) {
            std::int64_t sum = 0;
            const std::int32_t* point = wide + static_cast<std::size_t>(p) * static_cast<std::size_t>(perPoint);
            for (int k = 0; k < perPoint; ++k) sum += point[k];
            dst[p] += sum;
        }
    }

    VRELDataType* pD_;
    WidenPairs widenPairs_;
    int points_;
    int nSparse_;
    int ringStart_;
    int ringLength_;
    int width_ = 1;      // samples per 32-bit sum
    int wideLimit_ = 0;  // spectra a 32-bit sum holds
    int span_ = 0;       // samples of each spectrum the runs sum, from its start
    std::unique_ptr<std::int16_t[]> runs_;
    std::unique_ptr<std::int32_t[]> wide_;
    std::vector<std::int16_t> marks_;  // each laser's run segment where its group began
    int runSpectra_[2] = {0, 0};
    int wideSpectra_[2] = {0, 0};
    int groupSpectra_[2] = {0, 0};  // spectra of the group in the run
    int ringGroup_[2] = {0, 0};
    bool marked_[2] = {false, false};
};

// The auxiliary blocks of each position summed sample by sample in 32 bits,
// added up per position at the end of the block (or before a 32-bit sum
// could overflow), so that no block needs a sum across its samples.
//
// A spectrum holds `auxBlocks` blocks, and a cycle of 8 / auxBlocks
// spectra fills the eight positions once: block b of the block's spectrum s
// goes to position (s % cycle) x auxBlocks + b (one spectrum per scan: its
// eight blocks; two: four each, the odd spectra in 4 .. 7; four: two each;
// eight and more: one each, the positions in turn).
class AuxAccumulator {
public:
    explicit AuxAccumulator(const Pass& pass)
        : samples_(pass.aux ? std::max(pass.blockSamples - pass.auxFirst, 0) : 0),
          blocks_(pass.auxBlocks),
          cycle_(8 / std::max(pass.auxBlocks, 1)) {
        const int padded = wholeSteps(samples_);
        const long lastEnd = static_cast<long>(pass.spectra - 1) * pass.auxSps + pass.signalSamples +
                             static_cast<long>(pass.auxBlocks - 1) * pass.blockSamples + pass.auxFirst + padded;
        span_ = lastEnd <= kBigBufferSamples ? padded : samples_;
        sums_.assign(8 * static_cast<std::size_t>(span_), 0);
    }

    // Adds the auxiliary blocks of spectra s .. s + count - 1; called for the
    // spectra in their order from the block's first.
    [[gnu::always_inline]] void addSpectra(const Pass& pass, int s, int count) {
        if (samples_ == 0) return;
        if (spectra_ + count > kMostSpectra) {
            collect_();
            spectra_ = 0;
        }
        spectra_ += count;
        const std::size_t span = static_cast<std::size_t>(span_);
        const std::int16_t* blocks = BigBuffer + static_cast<long>(s) * pass.auxSps + pass.signalSamples + pass.auxFirst;
        for (int t = 0; t < count; ++t, blocks += pass.auxSps) {
            std::int32_t* sums = sums_.data() + static_cast<std::size_t>(phase_ * blocks_) * span;
            for (int b = 0; b < blocks_; ++b) {
                addShifted(blocks + static_cast<long>(b) * pass.blockSamples, span_, sums + static_cast<std::size_t>(b) * span);
            }
            ++inPhase_[phase_];
            phase_ = phase_ + 1 == cycle_ ? 0 : phase_ + 1;
        }
    }

    void finish(VRELDataType* pD) {
        collect_();
        for (int k = 0; k < 8; ++k) {
            pD->auxSums[static_cast<std::size_t>(k)] += static_cast<double>(totals_[k]);
            pD->auxCounts[static_cast<std::size_t>(k)] += inPhase_[k / blocks_] * samples_;
        }
    }

private:
    // Each spectrum adds at most once to each position.
    static constexpr int kMostSpectra = static_cast<int>(INT32_MAX / kLargestSample);

    void collect_() {
        for (int k = 0; k < 8; ++k) {
            std::int32_t* sums = sums_.data() + static_cast<std::size_t>(k) * static_cast<std::size_t>(span_);
            for (int j = 0; j < samples_; ++j) totals_[k] += sums[j];
            std::fill(sums, sums + span_, 0);
        }
    }

    int samples_;
    int blocks_;    // blocks per spectrum
    int cycle_;     // spectra that fill the eight positions once
    int span_ = 0;  // samples_, or more to whole steps
    std::vector<std::int32_t> sums_;
    std::int64_t totals_[8] = {};
    int inPhase_[8] = {};  // spectra summed at each place in the cycle
    int spectra_ = 0;
    int phase_ = 0;  // the next spectrum's place in the cycle
};

// One pass over the block, in order: each spectrum's co-added samples,
// ring-down segment and auxiliary blocks are summed while it is in the cache.
// Where they can, four or two spectra of each laser go at once (s, s +
// lasers, ..., in the same ring-down group or all in none).
[[gnu::always_inline]] inline void sumBlockIn(VRELDataType* pD, const Pass& pass, WidenPairs widenPairs) {
    const int ringSpectra = pass.ringDown ? pass.groups * pass.group : 0;
    const int lasers = pass.lasers;
    SpectrumSums sums(pD, pass, widenPairs);
    AuxAccumulator aux(pass);
    const auto spectrum = [&pass](int s) { return BigBuffer + static_cast<long>(s) * pass.sps; };
    // Spectrum s belongs to laser s % lasers (one or two lasers) and to
    // ring-down group s / group while s < ringSpectra, else to none (-1);
    // the group and its end are followed as s goes on rather than divided
    // out. Groups are even: with two lasers each holds whole pairs of spectra.
    const int step = 2 * lasers;
    int group = ringSpectra > 0 ? 0 : -1;
    int groupEnd = ringSpectra > 0 ? pass.group : pass.spectra;  // the first spectrum past the group
    int s = 0;
    while (s < pass.spectra) {
        if (s == groupEnd) {
            const bool more = group >= 0 && groupEnd < ringSpectra;
            group = more ? group + 1 : -1;
            groupEnd = more ? groupEnd + pass.group : pass.spectra;
        }
        int count = 1;
        if (s + 2 * step <= groupEnd) {
            count = 2 * step;
            for (int i = 0; i < lasers; ++i) {
                const std::int16_t* four[4] = {spectrum(s + i), spectrum(s + i + lasers), spectrum(s + i + 2 * lasers),
                                               spectrum(s + i + 3 * lasers)};
                sums.add<4>((s + i) & (lasers - 1), four, group);
            }
        } else if (s + step <= groupEnd) {
            count = step;
            for (int i = 0; i < lasers; ++i) {
                const std::int16_t* two[2] = {spectrum(s + i), spectrum(s + i + lasers)};
                sums.add<2>((s + i) & (lasers - 1), two, group);
            }
        } else {
            const std::int16_t* one[1] = {spectrum(s)};
            sums.add<1>(s & (lasers - 1), one, group);
        }
        aux.addSpectra(pass, s, count);
        s += count;
    }
    sums.finish();
    aux.finish(pD);
}

void sumBlockPlain(VRELDataType* pD, const Pass& pass) { sumBlockIn(pD, pass, widenPairsPlain); }

#if VREL_BLOCK_SUM_AVX2
[[gnu::target("avx2")]] void sumBlockAvx2(VRELDataType* pD, const Pass& pass) {
    sumBlockIn(pD, pass, widenPairsAvx2);
}
#endif

void sumBlock(VRELDataType* pD, const Pass& pass, BlockSumForm form) {
#if VREL_BLOCK_SUM_AVX2
    if (form == BlockSumForm::Avx2 && BlockSumFormRuns(BlockSumForm::Avx2)) {
        sumBlockAvx2(pD, pass);
        return;
    }
#endif
    (void)form;
    sumBlockPlain(pD, pass);
}

}  // namespace

int RingDownGroupSize(int groupScans, int spectra) {
    int group = groupScans;
    if (spectra < group) group = spectra;
    if (group % 2 != 0) group -= 1;
    if (group < 2) group = 2;
    return group;
}

bool BlockSumFormRuns(BlockSumForm form) {
    if (form == BlockSumForm::Plain) return true;
#if VREL_BLOCK_SUM_AVX2
    return __builtin_cpu_supports("avx2");
#else
    return false;
#endif
}

BlockSumForm FastestBlockSumForm() {
    return BlockSumFormRuns(BlockSumForm::Avx2) ? BlockSumForm::Avx2 : BlockSumForm::Plain;
}

int PreProcessData(VRELDAQType* pS, VRELDataType* pD) { return PreProcessData(pS, pD, FastestBlockSumForm()); }

int PreProcessData(VRELDAQType* pS, VRELDataType* pD, BlockSumForm form) {
    const int lasers = laserCount(pS);
    if (!ValidSpectraPerScan(pS->spectraPerScan)) return -1;

    int spectra = pS->scansToCoadd;
    if (pS->samplesPerSpectrum <= 0 || pS->NSparse <= 0) {
        reportOnce(pS, "Co-adding: the scan geometry is not set up; the block is not read.");
        spectra = 0;
    } else if (static_cast<long>(spectra) * pS->samplesPerSpectrum > kBigBufferSamples) {
        spectra = kBigBufferSamples / pS->samplesPerSpectrum;
        reportOnce(pS, "Co-adding: the block is larger than the buffer; only " + std::to_string(spectra) +
                   " spectra are read.");
    }
    if (spectra < 0) spectra = 0;
    // With two lasers only whole pairs are summed, so that both lasers' sums
    // hold the same number of spectra, the number the cycle divides by.
    if (lasers == 2) spectra -= spectra % 2;

    if (pS->rampStart == 0 && spectra > 0) {
        Pass pass;
        pass.spectra = spectra;
        pass.lasers = lasers;
        pass.sps = pS->samplesPerSpectrum;
        planCoadd(pS, pD, pass);
        planRingDowns(pS, pD, pass);
        planAuxiliaryBlocks(pS, pD, pass);
        for (const std::string& problem : pass.problems) reportOnce(pS, problem);
        sumBlock(pD, pass, form);
        pS->samplesPerSpectrum = pass.auxSps;
    }

    // From the state read: a block that completes in state 2 makes it 4
    // (an overflow the tick takes), which a plain store would overwrite.
    const int state = GetAcquisitionState(pS);
    if (state == 3) {
        ChangeAcquisitionState(pS, 3, 0);
    } else if (state == 2) {
        ChangeAcquisitionState(pS, 2, 3);
    }
    pS->savedNLoop = spectra;
    StartDMAatEdge(pS);  // BigBuffer is not read after this point

    ConvertAltChanData(pS, pD);

    for (std::size_t laser = 0; laser < pD->coaddSums.size() && laser < pD->measuredSpectra.size(); ++laser) {
        auto& sums = pD->coaddSums[laser];
        auto& spectrum = pD->measuredSpectra[laser];
        const int points = std::min({pS->spectrumPoints, static_cast<int>(sums.size()), static_cast<int>(spectrum.size())});
        for (int j = 0; j < points; ++j) {
            spectrum[j] += sums[j];
            sums[j] = 0;
        }
    }
    pS->cycleSpectra += pS->savedNLoop / lasers;
    return 0;
}

void ConvertAltChanData(VRELDAQType* pS, VRELDataType* pD) {
    PressureTemperatureSensors* sensors = pS->pressureTemperatureSensors;
    if (sensors == nullptr) return;
    const int positions = std::min<int>({6, static_cast<int>(pD->auxSums.size()), static_cast<int>(pD->auxCounts.size())});
    for (int k = 0; k < positions; ++k) {
        if (pD->auxCounts[k] <= 0) continue;
        const double volts =
            pD->auxSums[k] / pD->auxCounts[k] * Calc_AI_VoltsPerBit(pS->aiGain[k + 1], pS->aiRange[k + 1]);
        if (k == 0) {
            sensors->setPressureVoltage(0, volts);
        } else {
            sensors->setTemperatureVoltage(k, volts);
        }
    }
}

void Boxcar_Filter(VRELDAQType* pS, VRELDataType* pD, int laser) {
    if (laser < 0 || laser >= static_cast<int>(pD->measuredSpectra.size()) ||
        laser >= static_cast<int>(pD->detectorSpectra.size()) || laser >= static_cast<int>(pS->region4Start.size()) ||
        laser >= static_cast<int>(pS->region4Length.size()) || pS->NSparse <= 0) {
        return;
    }
    if (pS->boxcarBandwidth < 1.0) pS->boxcarBandwidth = 1.0;
    const int width = static_cast<int>(pS->aiSampleRate / (pS->NSparse * 2000.0 * pS->boxcarBandwidth));
    int half = width / 2;
    auto& spectrum = pD->measuredSpectra[laser];
    auto& detector = pD->detectorSpectra[laser];
    const int points = std::min({pS->spectrumPoints, static_cast<int>(spectrum.size()), static_cast<int>(detector.size())});
    if (half >= points / 4) half = points / 4 - 1;
    if (half <= 0) return;

    const int first = std::max(pS->region4Start[laser], half);
    const int end = std::min(pS->region4Start[laser] + pS->region4Length[laser], points - half);
    if (first >= end) return;

    // Every mean uses unsmoothed values: the means go first into the detector
    // spectrum, which no window reads, and then over the measured points.
    double sum = 0.0;
    for (int j = first - half; j <= first + half; ++j) sum += spectrum[j];
    const double n = 2 * half + 1;
    for (int i = first; i < end; ++i) {
        if (i > first) sum += spectrum[i + half] - spectrum[i - half - 1];
        detector[i] = sum / n;
    }
    std::copy(detector.begin() + first, detector.begin() + end, spectrum.begin() + first);
}
