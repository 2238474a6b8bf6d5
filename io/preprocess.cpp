#include "io/preprocess.h"

#include <algorithm>
#include <cstdint>
#include <iostream>
#include <vector>

#include "core/bootstrap.h"
#include "core/vreltypes.h"
#include "io/pressuretemperaturesensors.h"
#include "io/rtdacquisition.h"
#include "io/rtddma.h"

namespace {

// A sample is its 16-bit word shifted right by 3 with sign: the low three
// bits carry the board's tag, not data.
inline std::int32_t sampleValue(std::int16_t word) { return static_cast<std::int32_t>(word) >> 3; }

int laserCount(const VRELDAQType* pS) {
    const int lasers = pS->bootstrap != nullptr ? pS->bootstrap->getNumLasers() : 1;
    return lasers == 2 ? 2 : 1;  // an undefined count (already reported) is taken as one laser
}

// Reports a geometry problem once per distinct text, so a bad setting does
// not flood the console at every block.
void reportOnce(const std::string& text) {
    static std::vector<std::string> reported;
    if (std::find(reported.begin(), reported.end(), text) != reported.end()) return;
    reported.push_back(text);
    std::cerr << text << std::endl;
}

void coaddSpectra(VRELDAQType* pS, VRELDataType* pD, int spectra, int lasers) {
    const int sps = pS->samplesPerSpectrum;
    const int nSparse = pS->NSparse;
    // Only the points handed on to the spectrum are summed: sums past them
    // would never be cleared and would grow until they overflow.
    int points = std::min(pS->AI_SpectrumScanLength / (pS->spectraPerScan * nSparse), pS->spectrumPoints);
    if (points * nSparse > sps) points = sps / nSparse;
    for (int laser = 0; laser < lasers; ++laser) {
        if (laser >= static_cast<int>(pD->coaddSums.size())) return;
        const int room = static_cast<int>(pD->coaddSums[laser].size());
        if (points > room) {
            reportOnce("Co-adding: " + std::to_string(points) + " points per spectrum exceed the " +
                       std::to_string(room) + " the spectrum holds; the rest is not summed.");
            points = room;
        }
    }
    for (int s = 0; s < spectra; ++s) {
        const std::int16_t* src = BigBuffer + static_cast<long>(s) * sps;
        std::int64_t* dst = pD->coaddSums[lasers == 2 ? (s & 1) : 0].data();
        for (int p = 0; p < points; ++p) {
            // One point of one spectrum fits 32 bits (at most 8192 samples of
            // 13 bits); the sum over the block's spectra needs 64.
            std::int32_t acc = 0;
            const std::int16_t* point = src + static_cast<long>(p) * nSparse;
            for (int k = 0; k < nSparse; ++k) acc += sampleValue(point[k]);
            dst[p] += acc;
        }
    }
}

void sumRingDowns(VRELDAQType* pS, VRELDataType* pD, int spectra, int lasers) {
    const int length = pS->ringDownLength;
    const int start = pS->ringDownStart;
    const int sps = pS->samplesPerSpectrum;
    if (length <= 0) return;
    if (start < 0 || start + length > sps) {
        reportOnce("Ring-down segment " + std::to_string(start) + " + " + std::to_string(length) +
                   " lies outside the spectrum; no ring-down sums.");
        return;
    }
    const int group = RingDownGroupSize(pS->ringDownGroupScans, spectra);
    int groups = (spectra - spectra % group) / group;
    for (int laser = 0; laser < lasers; ++laser) {
        if (laser >= static_cast<int>(pD->ringDownSums.size()) || laser >= static_cast<int>(pD->ringDownCounts.size())) {
            return;
        }
        const int room = std::min(static_cast<int>(pD->ringDownSums[laser].size()) / length,
                                  static_cast<int>(pD->ringDownCounts[laser].size()));
        if (groups > room) {
            reportOnce("Ring-down sums hold " + std::to_string(room) + " groups, the block has " +
                       std::to_string(groups) + "; later groups are not summed.");
            groups = room;
        }
    }
    for (int g = 0; g < groups; ++g) {
        for (int i = 0; i < group; ++i) {
            const int s = g * group + i;
            const int laser = lasers == 2 ? (i & 1) : 0;
            const std::int16_t* src = BigBuffer + static_cast<long>(s) * sps + start;
            std::int32_t* dst = pD->ringDownSums[laser].data() + static_cast<long>(g) * length;
            for (int j = 0; j < length; ++j) dst[j] += sampleValue(src[j]);
            ++pD->ringDownCounts[laser][g];
        }
    }
}

void sumAuxiliaryBlocks(VRELDAQType* pS, VRELDataType* pD, int spectra) {
    std::fill(pD->auxSums.begin(), pD->auxSums.end(), 0.0);
    std::fill(pD->auxCounts.begin(), pD->auxCounts.end(), 0);
    const int n = pS->spectraPerScan;
    pS->samplesPerSpectrum = pS->AI_SpectrumScanLength / n;
    const int sps = pS->samplesPerSpectrum;
    const int blockSamples = pS->auxBlockSamples;
    const int blocks = n == 1 ? 8 : n == 2 ? 4 : n == 4 ? 2 : 1;
    if (blockSamples <= 0) return;
    if (pS->signalSamples < 0 || pS->signalSamples + blocks * blockSamples > sps || pD->auxSums.size() < 8 ||
        pD->auxCounts.size() < 8) {
        reportOnce("Auxiliary blocks lie outside the spectrum; auxiliary channels not read.");
        return;
    }
    const int first = std::max(pS->auxFirstSample, 0);
    int position = 0;  // running position for 4 and more spectra per scan
    for (int s = 0; s < spectra; ++s) {
        for (int b = 0; b < blocks; ++b) {
            int k;
            if (n == 1) {
                k = b;
            } else if (n == 2) {
                k = (s & 1) * 4 + b;
            } else {
                k = position + b;
            }
            const std::int16_t* src =
                BigBuffer + static_cast<long>(s) * sps + pS->signalSamples + static_cast<long>(b) * blockSamples;
            std::int64_t sum = 0;
            for (int j = first; j < blockSamples; ++j) sum += sampleValue(src[j]);
            pD->auxSums[k] += static_cast<double>(sum);
            pD->auxCounts[k] += std::max(blockSamples - first, 0);
        }
        if (n == 4) {
            position = position + 2 > 7 ? 0 : position + 2;
        } else if (n >= 8) {
            position = position + 1 > 7 ? 0 : position + 1;
        }
    }
}

}  // namespace

int RingDownGroupSize(int groupScans, int spectra) {
    int group = groupScans;
    if (spectra < group) group = spectra;
    if (group % 2 != 0) group -= 1;
    if (group < 2) group = 2;
    return group;
}

int PreProcessData(VRELDAQType* pS, VRELDataType* pD) {
    const int lasers = laserCount(pS);
    if (!ValidSpectraPerScan(pS->spectraPerScan)) return -1;

    int spectra = pS->scansToCoadd;
    if (pS->samplesPerSpectrum <= 0 || pS->NSparse <= 0) {
        reportOnce("Co-adding: the scan geometry is not set up; the block is not read.");
        spectra = 0;
    } else if (static_cast<long>(spectra) * pS->samplesPerSpectrum > kBigBufferSamples) {
        spectra = kBigBufferSamples / pS->samplesPerSpectrum;
        reportOnce("Co-adding: the block is larger than the buffer; only " + std::to_string(spectra) +
                   " spectra are read.");
    }
    if (spectra < 0) spectra = 0;
    // With two lasers only whole pairs are summed, so that both lasers' sums
    // hold the same number of spectra, the number the cycle divides by.
    if (lasers == 2) spectra -= spectra % 2;

    if (pS->rampStart == 0 && spectra > 0) {
        coaddSpectra(pS, pD, spectra, lasers);
        sumRingDowns(pS, pD, spectra, lasers);
        sumAuxiliaryBlocks(pS, pD, spectra);
    }

    // From the state read: a block that completes in state 2 makes it 4
    // (an overflow the tick takes), which a plain store would overwrite.
    const int state = GetAcquisitionState(pS);
    if (state == 3) {
        ChangeAcquisitionState(pS, 3, 0);
    } else if (state == 2) {
        ChangeAcquisitionState(pS, 2, 3);
    }
    SavedNLoop = spectra;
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
    pS->cycleSpectra += SavedNLoop / lasers;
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
