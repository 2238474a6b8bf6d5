/*
 * Sets up and drives the DM7520 board for an acquisition run. RTDSetup derives the scan geometry
 * from the settings in the DAQ record and replaces values the board cannot run. InitBuffers builds
 * one D/A word and one laser-select word per point for every spectrum of a scan, and copies them
 * into the two DAC sample arrays. StartDAQ opens the run's files through the hooks and, in mode 0,
 * writes the channel-gain table and starts the D/A output. StopDAQ closes the files and parks the
 * D/A outputs at the laser-off voltage. The hooks live in one file-level object that
 * SetAcquisitionHooks replaces as a whole.
 */
#include "io/rtdacquisition.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <iostream>

#include "core/bootstrap.h"
#include "core/instrumentmodels.h"
#include "core/ratemanager.h"
#include "core/vreltypes.h"
#include "core/vrelutils.h"
#include "io/dm7520.h"
#include "platform/board/driver.h"
#include "platform/paths/paths.h"
#include "platform/system/clock.h"

namespace {

// The services StartDAQ and StopDAQ call; every use checks that the member is set, so an empty
// member is skipped.
AcquisitionHooks hooks;

constexpr double kMaxSampleRate = 1250000.0;  // the pacer's upper limit
constexpr double kMinSampleRate = 305.0;      // the D/A clock must run above 20 MHz / 65535

// Without a bootstrap there are 0 lasers, so InitBuffers writes no ramp and leaves laserSelect
// untouched.
int numLasers(const VRELDAQType* pS) { return pS->bootstrap != nullptr ? pS->bootstrap->getNumLasers() : 0; }

// An invalid setting falls back to 1, so divisions by the spectra count always have a valid
// divisor.
int spectraPerScan(const VRELDAQType* pS) { return ValidSpectraPerScan(pS->spectraPerScan) ? pS->spectraPerScan : 1; }

// A converter code: truncated toward zero, then taken as a signed 16-bit
// value (values beyond the int range are first held at its ends).
std::int16_t toCode(double value) {
    double t = std::trunc(value);
    // Only NaN compares unequal to itself; it becomes code 0.
    if (!(t == t)) t = 0.0;
    t = std::clamp(t, static_cast<double>(INT_MIN), static_cast<double>(INT_MAX));
    return static_cast<std::int16_t>(static_cast<int>(t));
}

// The D/A word of a code and a tag: code in bits 3-15, tag in bits 0-2.
int dacWord(std::int16_t code, int tag) { return (static_cast<int>(code) * 8) | tag; }

// A laser beyond the configured voltages gets 0 V instead of an out-of-range index.
double voltageAt(const std::vector<double>& v, int laser) {
    return laser < static_cast<int>(v.size()) ? v[laser] : 0.0;
}

// The channel of the auxiliary blocks in scan order (see _ConfigureAIChannels).
int blocksPerSpectrum(int n) { return n <= 8 ? 8 / n : 1; }

}  // namespace

bool ValidSpectraPerScan(int n) { return n == 1 || n == 2 || n == 4 || n == 8 || n == 16 || n == 32; }

void SetAcquisitionHooks(AcquisitionHooks newHooks) { hooks = std::move(newHooks); }

const AcquisitionHooks& GetAcquisitionHooks() { return hooks; }

void RTDSetup(VRELDAQType* pS, VRELDataType*) {
    // State 0 is the idle state from which StartDMAatEdge arms a block.
    pS->acquisitionState = 0;

    const std::string model = pS->bootstrap != nullptr ? pS->bootstrap->get("INST_NAME") : std::string();
    pS->auxFirstSample = 16;
    // This is the per-model length of an auxiliary block; the 16 and 32 spectra cases below
    // override it.
    pS->auxBlockSamples = InstrumentModels::of(model).auxBlockSamples;

    for (int c = 0; c < 7; ++c) {
        // A nonzero range select gives range code 2, otherwise 1; channel-gain bits 7 and 10 start
        // cleared.
        pS->aiRange[c] = pS->aiRangeSelect[c] != 0 ? 2 : 1;
        pS->aiCgtBit7[c] = 0;
        pS->aiCgtBit10[c] = 0;
    }
    pS->AI_SpectrumScanLength = kScanLength;
    pS->dacPointsPerScan = kScanLength;

    // Written as a negation so that a NaN rate also fails and is replaced. The rate must lie
    // strictly above 305 Hz, so the message gives 306 as the lowest rate.
    if (!(pS->aiSampleRate > kMinSampleRate && pS->aiSampleRate <= kMaxSampleRate)) {
        std::cerr << "Sample rate " << pS->aiSampleRate << " Hz is outside what the board's clocks can make ("
                  << static_cast<long>(kMinSampleRate) + 1 << " to " << static_cast<long>(kMaxSampleRate)
                  << " Hz); using " << static_cast<long>(kMaxSampleRate) << " Hz."
                  << std::endl;
        pS->aiSampleRate = kMaxSampleRate;
    }
    // The D/A runs at the A/D rate, and _ConfigureAIChannels paces the A/D from dacRate.
    pS->dacRate = pS->aiSampleRate;

    if (!ValidSpectraPerScan(pS->spectraPerScan)) {
        std::cerr << "Spectra per scan " << pS->spectraPerScan << " is not one of 1, 2, 4, 8, 16, 32; using 1."
                  << std::endl;
        pS->spectraPerScan = 1;
    }
    const int n = pS->spectraPerScan;
    pS->samplesPerSpectrum = kScanLength / n;
    if (n == 16) {
        pS->auxFirstSample = 8;
        pS->auxBlockSamples = 16;
    } else if (n == 32) {
        pS->auxFirstSample = 4;
        pS->auxBlockSamples = 8;
    }
    // Each spectrum gives its auxiliary blocks the tail of its samples. For n = 16 that is one
    // block of 16 samples, so the signal is samplesPerSpectrum - 16.
    pS->signalSamples = pS->samplesPerSpectrum - blocksPerSpectrum(n) * pS->auxBlockSamples;

    if (pS->NSparse < 1) {
        std::cerr << "NSparse must be greater than 1" << std::endl;
        pS->NSparse = 1;
    }
    // This only warns; NSparse is kept and spectrumPoints may fall below 64.
    if (pS->signalSamples / 64 < pS->NSparse) {
        std::cerr << "NSparse must be less than or equalt to pS->AI_SpectrumScanLength/64" << std::endl;
    }
    pS->spectrumPoints = pS->signalSamples / pS->NSparse;
    // The ramp ends at 90% of the spectrum; for a 1024-sample spectrum, rampEnd = 921.
    pS->rampEnd = static_cast<int>(0.9 * pS->samplesPerSpectrum);
    pS->ringDownStart = pS->rampEnd;
    // The ring-down window runs from the ramp end to the last signal sample, so no auxiliary
    // samples are included.
    pS->ringDownLength = pS->signalSamples - pS->ringDownStart;

    // This is checked after rampEnd is set, because the start must lie below it.
    if (pS->rampStart < 0 || pS->rampStart >= pS->rampEnd) {
        std::cerr << "Ramp start " << pS->rampStart << " is outside 0 to " << pS->rampEnd - 1 << "; using 0."
                  << std::endl;
        pS->rampStart = 0;
    }
}

bool OpenDM7520(VRELDAQType* pS) {
    // An open board is kept as it is; calling again neither reopens nor reinitialises it.
    if (pS->boardFile != nullptr) return true;
    std::FILE* file = vrel::board::driver().open(vrel::paths::dm7520Device());
    if (file == nullptr) {
        pS->boardFile = nullptr;
        pS->boardFd = -1;
        return false;
    }
    pS->boardFile = file;
    pS->boardFd = fileno(file);
    InitBoard7520(pS->boardFd);
    return true;
}

void CloseDM7520(VRELDAQType* pS) {
    // Does nothing when the board is not open; the clock and pacer stop before DMA mode is left
    // and the file closed.
    if (pS->boardFile == nullptr) return;
    const int fd = pS->boardFd;
    DACClockStop7520(fd);
    StopPacer7520(fd);
    UnSetDMAMode7520(fd, 0);
    vrel::board::driver().close(pS->boardFile);
    pS->boardFile = nullptr;
    pS->boardFd = -1;
}

void InitBuffers(VRELDAQType* pS, VRELDataType* pD) {
    const int n = spectraPerScan(pS);
    // Points are limited by the smallest of the four arrays, so every write below stays in bounds.
    const int points = std::clamp(pS->dacPointsPerScan, 0,
                                  static_cast<int>(std::min({pD->dacWaveform.size(), pD->laserSelect.size(),
                                                             pD->dac1Samples.size(), pD->dac2Samples.size()})));
    const int lasers = numLasers(pS);
    // Only one or two lasers get a ramp; any other count leaves every point at the off level.
    const bool ramp = lasers == 1 || lasers == 2;

    double span = pS->aoSpan;
    if (!(span > 1e-10)) {
        std::cerr << "Bad AOSpan value in InitBuffers()." << std::endl;
        span = 1.0;
    }
    // 4095 counts span the output range; a 10 V span gives 409.5 counts per volt.
    const double countsPerVolt = 4095.0 / span;
    const std::int16_t offCode = toCode(pS->laserOffVoltage * countsPerVolt);

    const int perSpectrum = points / n;
    const int rampStart = std::clamp(pS->rampStart, 0, perSpectrum);
    const int rampEnd = std::clamp(pS->rampEnd, rampStart, perSpectrum);
    // Uses the unclamped settings, and 1 when they are equal to avoid a division by zero. For
    // example, 1 V to 3 V over 900 points gives a slope of about 0.00222 V per point.
    const double rampPoints = pS->rampEnd != pS->rampStart ? pS->rampEnd - pS->rampStart : 1.0;
    double slope[kLasers] = {};
    for (int laser = 0; laser < (lasers == 2 ? 2 : 1); ++laser) {
        slope[laser] = (voltageAt(pS->rampEndVoltage, laser) - voltageAt(pS->rampStartVoltage, laser)) / rampPoints;
    }

    for (int k = 0; k < n; ++k) {
        // Spectrum k starts at k*points/n; base + points/n never passes points.
        const int base = k * points / n;
        for (int i = 0; i < rampStart; ++i) {
            pD->dacWaveform[base + i] = dacWord(offCode, 1);
            if (ramp) pD->laserSelect[base + i] = 3;
        }
        int tailStart = rampStart;
        if (ramp) {
            // With two lasers, even spectra ramp laser 0 (tag 2, select 3) and odd spectra ramp
            // laser 1 (tag 1, select 0).
            const int laser = lasers == 2 ? k % 2 : 0;
            const int tag = laser == 0 ? 2 : 1;
            const int select = k % 2 == 0 ? 3 : 0;
            const double startVolts = voltageAt(pS->rampStartVoltage, laser);
            for (int i = rampStart; i < rampEnd; ++i) {
                // Volts are measured from the configured rampStart, so a clamped start still lies
                // on the same line.
                const double volts = startVolts + (i - pS->rampStart) * slope[laser];
                pD->dacWaveform[base + i] = dacWord(toCode(volts * countsPerVolt), tag);
                pD->laserSelect[base + i] = select;
            }
            tailStart = rampEnd;
        }
        // After the ramp, or from rampStart when there is no ramp, the off code is written with
        // tag 3.
        for (int i = tailStart; i < perSpectrum; ++i) {
            pD->dacWaveform[base + i] = dacWord(offCode, 3);
            if (ramp) pD->laserSelect[base + i] = 3;
        }
    }

    for (auto* spectra : {&pD->measuredSpectra, &pD->detectorSpectra}) {
        for (auto& laserSpectrum : *spectra) std::fill(laserSpectrum.begin(), laserSpectrum.end(), 0.0);
    }
    pD->detectorBackground = 0.0;
    for (int i = 0; i < points; ++i) {
        // Only the low 16 bits are kept. Code -1 with tag 3 gives -8|3 = -5, which becomes 0xFFFB.
        pD->dac1Samples[i] = static_cast<std::uint16_t>(pD->dacWaveform[i] & 0xFFFF);
        pD->dac2Samples[i] = static_cast<std::uint16_t>(pD->laserSelect[i] & 0xFFFF);
    }
}

int StartDAQ(VRELDAQType* pS, VRELDataType* pD) {
    // Without a rate manager the flow counts as FAST; either batch flow marks the run as batch and
    // selects the batch file path.
    const RateManager::flowRate flow =
        pS->rateManager != nullptr ? pS->rateManager->getFlowRate() : RateManager::FAST;
    const bool batchFlow = flow == RateManager::BATCH0 || flow == RateManager::BATCH1;
    pS->batchActive = batchFlow;

    if (hooks.openDataFiles) hooks.openDataFiles(pS->batchActive);
    if (hooks.writeHeaders) hooks.writeHeaders(pS, pD);

    // Spectra files are opened only outside mode 2 and when saveSpectra returns true. Model 0 gets
    // the .spa path and every later model the .spb path.
    if (pS->acquisitionMode != 2 && hooks.saveSpectra && hooks.saveSpectra()) {
        const std::string dataPath = hooks.dataFilePath ? hooks.dataFilePath(batchFlow) : std::string();
        const std::string archive = hooks.archivePath ? hooks.archivePath() : std::string();
        for (int i = 0; i < static_cast<int>(pS->spectrumModels.size()); ++i) {
            const std::string path = dataPath + ".sp" + (i == 0 ? "a" : "b");
            if (hooks.openSpectraFile) hooks.openSpectraFile(i, path, archive);
        }
    }

    pS->cycleSpectra = 0;
    pS->startTime = VRELclock();
    // The refresh and the file rotation count intervals on the monotonic clock.
    pS->lastDisplayUpdate = vrel::clock::current().monotonicSeconds();
    pS->fileOpenTime = pS->lastDisplayUpdate;

    // Copies the arrays again, so changes to dacWaveform or laserSelect made after InitBuffers
    // reach the board.
    const int points = std::clamp(pS->dacPointsPerScan, 0,
                                  static_cast<int>(std::min({pD->dacWaveform.size(), pD->laserSelect.size(),
                                                             pD->dac1Samples.size(), pD->dac2Samples.size()})));
    for (int i = 0; i < points; ++i) {
        pD->dac1Samples[i] = static_cast<std::uint16_t>(pD->dacWaveform[i] & 0xFFFF);
        pD->dac2Samples[i] = static_cast<std::uint16_t>(pD->laserSelect[i] & 0xFFFF);
    }

    // Only mode 0 touches the board. The D/A outputs are first held at the off voltage, then
    // StartAO replaces the constant level with the ramp.
    if (pS->acquisitionMode == 0) {
        ConfigureAI(pS);
        SetAO(pS, 0, pS->laserOffVoltage);
        if (numLasers(pS) == 2) SetAO(pS, 1, pS->laserOffVoltage);
        StartAO(pS, pD);
    }
    return 0;
}

void StopDAQ(VRELDAQType* pS) {
    if (hooks.closeDataFiles) hooks.closeDataFiles();
    // Mirrors StartDAQ: the spectra files are closed under the same condition under which they
    // were opened.
    if (pS->acquisitionMode != 2 && hooks.saveSpectra && hooks.saveSpectra()) {
        for (int i = 0; i < static_cast<int>(pS->spectrumModels.size()); ++i) {
            if (hooks.closeSpectraFile) hooks.closeSpectraFile(i);
        }
    }
    if (pS->rateManager != nullptr) pS->rateManager->writeData();
    if (hooks.writeDataFileSettings) hooks.writeDataFileSettings();
    // Output stops before both converters are parked at the laser-off level.
    if (pS->acquisitionMode == 0) {
        StopAO(pS);
        SetAO(pS, 0, pS->laserOffVoltage);
        if (numLasers(pS) == 2) SetAO(pS, 1, pS->laserOffVoltage);
    }
}

void SetAO(VRELDAQType* pS, int channel, double volts) {
    // Any channel other than 0 or 1 is reported and nothing is written to the board.
    if (channel != 0 && channel != 1) {
        std::cerr << "Bad channel number in SetAO()." << std::endl;
        return;
    }
    double span = pS->aoSpan;
    if (!(span > 1e-10)) {
        std::cerr << "Bad AOSpan value in SetAO()." << std::endl;
        span = 1.0;
    }
    // Tag 0 is used. For example, 2.5 V over a 10 V span gives 1023.75, which becomes code 1023
    // and word 8184.
    const auto word = static_cast<unsigned>(dacWord(toCode(volts * 4095.0 / span), 0) & 0xFFFF);
    const int fd = pS->boardFd;
    // The whole FIFO is filled with one word, so the clocked D/A puts out a constant level.
    const int points = std::clamp(pS->dacPointsPerScan, 0, kScanLength);

    DACClockStop7520(fd);
    StopPacer7520(fd);
    if (channel == 0) {
        ClearDAC1Fifo7520(fd);
        SetupDAC7520(fd, 2, static_cast<unsigned>(pS->aoRange[0]), 1, 4);
        for (int i = 0; i < points; ++i) WriteDac1Fifo7520(fd, word);
    } else {
        ClearDAC2Fifo7520(fd);
        SetupDAC7520(fd, 3, static_cast<unsigned>(pS->aoRange[1]), 1, 4);
        for (int i = 0; i < points; ++i) WriteDac2Fifo7520(fd, word);
    }
    DACClockStart7520(fd);
}

void StartAO(VRELDAQType* pS, VRELDataType* pD) {
    const int fd = pS->boardFd;
    const int n = spectraPerScan(pS);
    DACClockStop7520(fd);
    StopPacer7520(fd);
    // User counter 1 is loaded with one spectrum's length minus 1. StartDMAatEdge reads it to
    // start the pacer near a spectrum edge.
    LoadUcnt17520(fd, static_cast<unsigned>(kScanLength / n - 1));
    ClearDAC1Fifo7520(fd);
    ClearDAC2Fifo7520(fd);
    SetupDAC7520(fd, 2, static_cast<unsigned>(pS->aoRange[0]), 1, 2);
    SetupDAC7520(fd, 3, static_cast<unsigned>(pS->aoRange[0]), 1, 2);
    const int points = std::clamp(pS->dacPointsPerScan, 0,
                                  static_cast<int>(std::min(pD->dac1Samples.size(), pD->dac2Samples.size())));
    // Both FIFOs are loaded point by point with the words InitBuffers or StartDAQ prepared.
    for (int i = 0; i < points; ++i) {
        WriteDac1Fifo7520(fd, pD->dac1Samples[i]);
        WriteDac2Fifo7520(fd, pD->dac2Samples[i]);
    }
    DACClockFreeRun7520(fd, 1);
    DACClockStartSelect7520(fd, 7);
    DACClockStopSelect7520(fd, 7);
    float actual = 0.0f;
    SetDACRateF7520(fd, static_cast<float>(pS->dacRate), 1, &actual);
    DACClockStart7520(fd);
}

void StopAO(VRELDAQType* pS) {
    const int fd = pS->boardFd;
    DACClockStop7520(fd);
    StopPacer7520(fd);
    // Pacer start is switched off so the pacer cannot restart the conversions.
    SetPacerStart7520(fd, 0);
    ClearDAC1Fifo7520(fd);
    ClearDAC2Fifo7520(fd);
    // One scan of zero words goes through the FIFOs, which are then cleared again.
    for (int i = 0; i < kScanLength; ++i) {
        WriteDac1Fifo7520(fd, 0);
        WriteDac2Fifo7520(fd, 0);
    }
    ClearDAC1Fifo7520(fd);
    ClearDAC2Fifo7520(fd);
    StopPacer7520(fd);
}

int ConfigureAI(VRELDAQType* pS) {
    // The table is written first; -1 means only that DMA mode could not be set.
    _ConfigureAIChannels(pS);
    if (SetAD_DMAMode7520(pS->boardFd, 0) < 0) {
        std::cerr << "Error setting DMA mode in ConfigureAI()." << std::endl;
        return -1;
    }
    return 0;
}

void _ConfigureAIChannels(VRELDAQType* pS) {
    const int fd = pS->boardFd;
    StopPacer7520(fd);
    float actual = 0.0f;
    SetPacerClockF7520(fd, 0, 0, 0, 1, static_cast<float>(pS->dacRate), pS->dacRate > 700000.0 ? 1 : 0, &actual);
    SetConversionSelect7520(fd, 1);
    SetEtrgPolarity7520(fd, 1);
    ClearCGT7520(fd);

    // Each spectrum: the detector channel for its signal samples, then its
    // auxiliary blocks. The auxiliary channel runs 1..8 and wraps; with 16
    // spectra per scan it restarts for every group of four spectra. Channel
    // 8 has no settings of its own and takes channel 7's.
    auto writeRows = [&](int channel, int count) {
        const int c = std::min(channel, kAIChannels - 1);
        std::uint32_t row = 0;
        SetupCgtRow7520(&row, channel, pS->aiGain[c], pS->aiRange[c], pS->aiCgtBit7[c], pS->aiCgtBit10[c], 0, 0, 0,
                        0);
        for (int i = 0; i < count; ++i) WriteCGTAnalog7520(fd, row);
    };
    const int n = spectraPerScan(pS);
    const int aux = pS->auxBlockSamples;
    const int signal = pS->signalSamples;
    // The rows must fill exactly one spectrum, otherwise the table would drift against the scan.
    // For n = 16 with 16-sample blocks, signal + 16 must equal kScanLength/16.
    if (signal < 0 || aux < 0 || signal + blocksPerSpectrum(n) * aux != kScanLength / n) {
        std::cerr << "The scan geometry does not fill a scan; the channel-gain table is left empty." << std::endl;
        return;
    }
    int auxChannel = 1;
    for (int k = 0; k < n; ++k) {
        // With 16 spectra there is one block per spectrum, so each group of four spectra uses
        // channels 1 to 4.
        if (n == 16 && k % 4 == 0) auxChannel = 1;
        writeRows(0, signal);
        for (int b = 0; b < blocksPerSpectrum(n); ++b) {
            writeRows(auxChannel, aux);
            auxChannel = auxChannel == 8 ? 1 : auxChannel + 1;
        }
    }
}

void ConfigureDO(VRELDAQType* pS) {
    SetDIO0Direction7520(pS->boardFd, 0x0F);
    SetDIO1Direction7520(pS->boardFd, 1);
}

int DigitalOut(VRELDAQType* pS, short line, short on) {
    // Only mode 0 writes a port; other modes return 0 without touching the board.
    if (pS->acquisitionMode != 0) return 0;
    const int fd = pS->boardFd;
    const bool port1 = line >= 8;
    std::uint8_t byte = 0;
    if (port1) ReadDIO17520(fd, &byte); else ReadDIO07520(fd, &byte);
    // A line outside 0-15 writes its port back unchanged; negative lines go to port 0.
    if (line >= 0 && line <= 15) {
        const auto bit = static_cast<std::uint8_t>(1U << (line % 8));
        byte = on == 1 ? static_cast<std::uint8_t>(byte | bit) : static_cast<std::uint8_t>(byte & ~bit);
    }
    if (port1) WriteDIO17520(fd, byte); else WriteDIO07520(fd, byte);
    return 0;
}

double Calc_AI_VoltsPerBit(int gain, int range) {
    // A gain of -9999 gives 1 volt per bit, so counts pass through unscaled.
    if (gain == -9999) return 1.0;
    // A gain code outside 0-7 is taken as 0, the widest input range.
    const int g = gain >= 0 && gain <= 7 ? gain : 0;
    const double base = 10.0 / 4095.0 / static_cast<double>(1 << g);
    // Range 1 doubles the step. Gain 0, range 0 gives about 2.442 mV per bit; gain 2, range 1
    // gives about 1.221 mV.
    return range == 1 ? 2.0 * base : base;
}

int voltsToBits(int lower, int upper, double volts) {
    // An upper limit of 0 returns 0 before the division.
    if (upper == 0) return 0;
    // A range symmetric about 0 V has 2047 counts per side. At 5 V, -10 to 10 V gives 1023, while
    // 0 to 10 V gives 2047.
    const double fullScale = upper == std::abs(lower) ? 2047.0 : 4095.0;
    double t = std::trunc(volts * fullScale / upper);
    if (!(t == t)) return 0;
    return static_cast<int>(std::clamp(t, static_cast<double>(INT_MIN), static_cast<double>(INT_MAX)));
}

void UpdateDA1(VRELDAQType* pS, VRELDataType*, int, int, int code) {
    if (pS == nullptr) return;
    const int fd = pS->boardFd;
    ClearDAC2Fifo7520(fd);
    // The code goes into bits 3-15 with tag 0. The FIFO is cleared first, so this single word is
    // what UpdateDAC2 puts out; the range arguments are not used here.
    WriteDac2Fifo7520(fd, static_cast<unsigned>(code) << 3);
    UpdateDAC27520(fd);
}

void UpdateDA1(VRELDAQType* pS, VRELDataType* pD, int lower, int upper, double volts) {
    // Converts the volts with the given range, then sends the code through the overload above.
    UpdateDA1(pS, pD, lower, upper, voltsToBits(lower, upper, volts));
}
