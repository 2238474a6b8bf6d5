#include "cycle/acquisitionloop.h"

#include <algorithm>
#include <cmath>
#include <iostream>
#include <vector>

#include "core/bootstrap.h"
#include "core/instrumentmodels.h"
#include "core/numparse.h"
#include "cycle/loopcontrol.h"
#include "core/ratemanager.h"
#include "core/vreltypes.h"
#include "core/vrelutils.h"
#include "gas/massflowcontroller.h"
#include "gas/valvecontroller.h"
#include "io/dataao.h"
#include "io/detectorlock.h"
#include "io/multirmm416.h"
#include "io/preprocess.h"
#include "io/pressuretemperaturesensors.h"
#include "io/ringdownfit.h"
#include "io/rtddma.h"
#include "io/serial_setup.h"
#include "logging/datalogger.h"
#include "logging/dataloggermanager.h"
#include "logging/filehandlemanager.h"
#include "logging/spectraio.h"
#include "platform/system/clock.h"

namespace {

int laserCount(const VRELDAQType* pS) { return static_cast<int>(pS->spectrumModels.size()); }

std::string instrumentModel(const VRELDAQType* pS) {
    return pS->bootstrap != nullptr ? pS->bootstrap->get("INST_NAME") : std::string();
}

// Gases of the analog data outputs and of the dilution controller, by model.
std::vector<std::string> analogOutputGases(const std::string& m) { return InstrumentModels::of(m).analogOutputGases; }

std::string dilutionGas(const std::string& m) { return InstrumentModels::of(m).dilutionGas; }

// Spectra per DMA block as co-adding takes them.
int blockSpectra(const VRELDAQType* pS) {
    int spectra = pS->scansToCoadd;
    if (pS->samplesPerSpectrum > 0 && static_cast<long>(spectra) * pS->samplesPerSpectrum > kBigBufferSamples) {
        spectra = kBigBufferSamples / pS->samplesPerSpectrum;
    }
    return std::max(spectra, 1);
}

}  // namespace

MeasurementCycle::MeasurementCycle(std::uint32_t simulationSeed) : simulator_(simulationSeed) {}

void MeasurementCycle::resetSums_(VRELDAQType* pS, VRELDataType* pD) {
    const int lasers = laserCount(pS);
    // The ring-down sums hold as many groups as co-adding fills from one
    // block, with the group size co-adding uses (a setting of 0 included).
    const int spectra = blockSpectra(pS);
    const int group = RingDownGroupSize(pS->ringDownGroupScans, spectra);
    const int groups = std::max(spectra / group, 1);
    const int length = std::max(pS->ringDownLength, 0);
    const auto need = static_cast<std::size_t>(std::max(lasers, 0));
    if (pD->measuredSpectra.size() < need) pD->measuredSpectra.resize(need);
    if (pD->ringDownSums.size() < need) pD->ringDownSums.resize(need);
    if (pD->ringDownCounts.size() < need) pD->ringDownCounts.resize(need);
    for (int k = 0; k < lasers; ++k) {
        pD->measuredSpectra[k].assign(static_cast<std::size_t>(std::max(pS->spectrumPoints, 0)), 0.0);
        pD->ringDownSums[k].assign(static_cast<std::size_t>(length) * static_cast<std::size_t>(groups), 0);
        pD->ringDownCounts[k].assign(static_cast<std::size_t>(groups), 0);
    }
}

namespace {

// Three significant digits, with a decimal point whatever the locale.
std::string counts(double value) { return vrel::formatSignificant(value, 3); }

// The spectrum file as the bootstrap file names it.
std::string spectrumFile(const VRELDAQType* pS) {
    const std::string file = pS->bootstrap != nullptr ? pS->bootstrap->get("spectrum") : std::string();
    const std::string dir = pS->bootstrap != nullptr ? pS->bootstrap->get("IniDir") : std::string();
    if (file.empty()) return "the spectrum file";
    return dir.empty() ? file : dir + "/" + file;
}

// A decay in the zero-level window is one that raises its mean above that of
// its later half by more than this many counts, and by more than
// kDecayOverNoise standard errors of a mean of its noise.
constexpr double kLeastDecayCounts = 1.0;
constexpr double kDecayOverNoise = 10.0;

}  // namespace

double MeasurementCycle::trendFreeNoise_(const std::vector<double>& y, int first, int count) {
    // The second difference 2 y(i) - y(i-1) - y(i+1) of white noise of
    // standard deviation s has the variance 6 s^2, and a smooth trend hardly
    // enters it. Where a fast decay begins the second differences are large:
    // those beyond four standard deviations of the rest (judged by their
    // median absolute value, 0.6745 of a standard deviation) are left out.
    secondDifferences_.clear();
    for (int i = first + 1; i + 1 < first + count; ++i)
        secondDifferences_.push_back(std::abs(2.0 * y[i] - y[i - 1] - y[i + 1]));
    if (secondDifferences_.size() < 3) return std::nan("");
    const auto middle = secondDifferences_.begin() + static_cast<long>(secondDifferences_.size() / 2);
    std::nth_element(secondDifferences_.begin(), middle, secondDifferences_.end());
    const double limit = 4.0 * *middle / 0.6745;
    double squares = 0.0;
    int kept = 0;
    for (double d : secondDifferences_) {
        if (d > limit) continue;
        squares += d * d;
        ++kept;
    }
    return std::sqrt(squares / (6.0 * kept));
}

void MeasurementCycle::zeroLevelAndNoise_(VRELDAQType* pS, VRELDataType* pD, bool groundThroughDecay) {
    if (pD->measuredSpectra.empty() || pS->region3Length.empty()) return;
    const std::vector<double>& spectrum = pD->measuredSpectra[0];
    const int w = pS->region3Length[0];
    const int n = static_cast<int>(spectrum.size());
    if (w < 1 || w > n - 2) {
        // Every fit subtracts the zero level: without one no spectrum is
        // measured (the fitters take a zero level that is not a number as no
        // spectrum to fit), and the rows say so rather than carry a fit on
        // an unmeasured level.
        faults_.report("zerowindow", "The zero-level window of " + std::to_string(w) +
                                      " points does not fit a spectrum of " + std::to_string(n) +
                                      " points: the detector's zero level is not measured, and no spectrum is fitted.");
        pD->detectorBackground = std::nan("");
        pD->detectorNoise = std::nan("");
        pD->darkNoise = std::nan("");
        return;
    }
    const int s = n - 2 - w;
    double sum = 0.0;
    for (int i = s; i < s + w; ++i) sum += spectrum[i];
    const double mean = sum / w;
    double squares = 0.0;
    for (int i = s; i < s + w; ++i) squares += (spectrum[i] - mean) * (spectrum[i] - mean);
    pD->detectorBackground = mean;
    pD->detectorNoise = std::sqrt(squares / w);
    // The light test's floor: the noise about the window's local trend (its
    // spread where the window is too short for second differences).
    const double noise = trendFreeNoise_(spectrum, s, w);
    pD->darkNoise = std::isnan(noise) ? pD->detectorNoise : noise;

    // The window must hold the dark detector alone, except where the model
    // takes the ground through the decay (the level it tends to). The light's
    // ring-down after the ramp in its first points (a window longer than the
    // dark tail) raises its mean above that of its later half; that level,
    // subtracted from every spectrum, would read every gas high.
    if (groundThroughDecay || w < 2) return;
    const int half = w / 2;
    double later = 0.0;
    for (int i = s + half; i < s + w; ++i) later += spectrum[i];
    later /= (w - half);
    const double raised = mean - later;
    const double least = std::max(kLeastDecayCounts, kDecayOverNoise * pD->darkNoise / std::sqrt(static_cast<double>(w)));
    if (!(raised > least)) return;
    faults_.report("zerodecay",
                   "The zero-level window (points " + std::to_string(s) + " to " + std::to_string(s + w - 1) +
                       " of laser 0's spectrum, the last " + std::to_string(w) +
                       " before its final two: value line 6 of " + spectrumFile(pS) +
                       ") holds the decay of the light after the ramp, not the dark detector alone: its mean lies " +
                       counts(raised) + " counts above its later half's. That level would be taken for the "
                       "detector's zero level and read every gas high: no spectrum is measured while the window "
                       "holds the decay.");
    pD->detectorBackground = std::nan("");
    pD->detectorNoise = std::nan("");
    pD->darkNoise = std::nan("");
}

void MeasurementCycle::ringDownTimes_(VRELDAQType* pS, VRELDataType* pD, const std::string& model, bool measured) {
    if (pD->ringDownTime.size() < 2 || pD->avgRingDownTime.empty() || pD->tauGA.empty()) return;
    const int lasers = laserCount(pS);
    const double control = pS->ringDownControl;
    bool fitted = false;
    if (std::abs(control) > 4.0 && measured) {
        bool failed0 = false;
        for (int k = 0; k < lasers; ++k) {
            const int result = RingDownFit(pS, pD, k);
            if (k == 0 && result != kRingDownFitOk) failed0 = true;
        }
        // A failed fit leaves the last fitted time for the concentrations
        // (the mirrors change slowly), but what is logged as this cycle's
        // ring-down time is marked as not measured, so no row passes the
        // stale value off as a new reading.
        const double logged = failed0 ? std::nan("") : pD->ringDownTime[0];
        pD->avgRingDownTime[0] = logged;
        pD->tauGA[0] = logged;
        fitted = true;
    }
    const RingDownRule rule = InstrumentModels::of(model).ringDown;
    if (rule == RingDownRule::FixedToControl) {
        pD->ringDownTime[0] = control;
        pD->avgRingDownTime[0] = pD->tauGA[0] = control;
    } else if (control >= 0.0) {
        if (rule == RingDownRule::TenMicroseconds) {
            pD->ringDownTime[0] = pD->ringDownTime[1] = 10.0;
            pD->avgRingDownTime[0] = pD->tauGA[0] = 10.0;
        }
    } else {
        pD->ringDownTime[0] = std::abs(control);
        if (!fitted) pD->avgRingDownTime[0] = pD->tauGA[0] = std::abs(control);
    }
}

void MeasurementCycle::groundByExtrapolation_(VRELDAQType* pS, VRELDataType* pD) {
    if (pD->measuredSpectra.empty() || pS->region3Length.empty() || pD->ringDownTime.empty()) return;
    const std::vector<double>& spectrum = pD->measuredSpectra[0];
    const int w = pS->region3Length[0];
    const int n = static_cast<int>(spectrum.size());
    if (w < 1 || w > n - 2) return;
    const int s = n - 2 - w;
    const double yFirst = spectrum[s];
    const double yLast = spectrum[n - 1];
    const double dt = (w * pS->NSparse) / (1e-6 * pS->aiSampleRate);
    const double tau = pD->ringDownTime[0];
    if (tau > 0.1 && std::abs(dt / tau) > 1e-6 && yLast < yFirst) {
        const double g = (yLast - yFirst) / (1.0 - std::exp(-dt / tau)) + yFirst;
        if (g < pD->detectorBackground) pD->detectorBackground = g;
    }
}

void MeasurementCycle::analogOutputs_(VRELDAQType* pS, const std::string& model, bool recorded) {
    if (pS->dataAO == nullptr) return;
    for (const std::string& gas : analogOutputGases(model)) {
        double value = 0.0;
        if (recorded) {
            DataLogger* logger = pS->dataLoggerManager != nullptr ? pS->dataLoggerManager->dlfr(gas) : nullptr;
            if (logger == nullptr) {
                faults_.report("ao" + gas, "No logger " + gas + " for its analog output; the output is held at 0.");
            } else {
                value = logger->getAvg(pS->rateManager != nullptr ? pS->rateManager->getNFits() : 1);
            }
        }
        pS->dataAO->setConc(gas, value);
    }
}

void MeasurementCycle::dilution_(VRELDAQType* pS, const std::string& model, bool recorded) {
    const std::string gas = dilutionGas(model);
    if (gas.empty() || pS->massFlowController == nullptr) return;
    bool valid = recorded && pS->valveController != nullptr &&
                 (pS->valveController->currFlowRate == valveSeq::SLOW ||
                  pS->valveController->currFlowRate == valveSeq::FAST);
    DataLogger* logger = pS->dataLoggerManager != nullptr ? pS->dataLoggerManager->dlfr(gas) : nullptr;
    double ppm = 0.0;
    if (logger == nullptr) {
        faults_.report("mfc" + gas, "No logger " + gas + " for the dilution controller; its readings are invalid.");
        valid = false;
    } else {
        ppm = logger->getNewestData();
    }
    pS->massFlowController->updateController(ppm, valid);
}

void MeasurementCycle::spectraRecords_(VRELDAQType* pS, VRELDataType* pD, double elapsed, bool measured) {
    FileHandleManager* files = pS->fileHandleManager;
    if (measured && files != nullptr && files->SAVE_SPECTRA) {
        PressureTemperatureSensors* sensors = pS->pressureTemperatureSensors;
        const int lasers = laserCount(pS);
        for (int k = 0; k < lasers && k < static_cast<int>(pS->spectraFiles.size()); ++k) {
            SpectraIO* file = pS->spectraFiles[k];
            if (file == nullptr || k >= static_cast<int>(pD->measuredSpectra.size())) continue;
            file->setTimeStamp(elapsed);
            file->setCelsius(sensors != nullptr ? sensors->getTemperature(1) : std::nan(""));
            file->setTorr(sensors != nullptr ? sensors->getPressure(0) : std::nan(""));
            file->setAvgTau(k < static_cast<int>(pD->ringDownTime.size()) ? pD->ringDownTime[k] : std::nan(""));
            file->setYgnd(pD->detectorBackground);
            file->setSpectra(pD->measuredSpectra[k]);
            file->writeData();
        }
    }
    fitsSinceSpectra_ = 0;
}

void MeasurementCycle::rotate_(VRELDAQType* pS, VRELDataType* pD, double t1, bool measured) {
    FileHandleManager* files = pS->fileHandleManager;
    fitsSinceRow_ = 0;
    fitsSinceSpectra_ = 0;
    pS->fileOpenTime = t1;
    if (files == nullptr) return;
    files->closeFiles();
    const int flow = pS->rateManager != nullptr ? pS->rateManager->getFlowRate() : RateManager::SLOW;
    pS->batchActive = flow == RateManager::BATCH0 || flow == RateManager::BATCH1;
    files->openFiles(pS->batchActive);
    writeHeaders(pS, pD);
    if (files->SAVE_SPECTRA && measured) {
        const int flowNow = pS->rateManager != nullptr ? pS->rateManager->getFlowRate() : RateManager::SLOW;
        const std::string& base =
            flowNow == RateManager::BATCH0 || flowNow == RateManager::BATCH1 ? files->batchFilePath : files->flowFilePath;
        const int lasers = laserCount(pS);
        for (int k = 0; k < lasers && k < static_cast<int>(pS->spectraFiles.size()); ++k) {
            SpectraIO* file = pS->spectraFiles[k];
            if (file == nullptr) continue;
            file->close();
            file->open(base + ".sp" + (k == 0 ? "a" : "b"), files->archiveZipPath, std::ios::out);
        }
    }
}

int MeasurementCycle::AcquisitionLoop(VRELDAQType* pS, VRELDataType* pD) {
    if (!ownSource_ || ownSourceMode_ != pS->acquisitionMode) {
        ownSource_ = makeSpectrumSource(pS->acquisitionMode, simulator_);
        ownSourceMode_ = pS->acquisitionMode;
    }
    return AcquisitionLoop(pS, pD, *ownSource_);
}

int MeasurementCycle::AcquisitionLoop(VRELDAQType* pS, VRELDataType* pD, SpectrumSource& source) {
    ++calls_;
    RateManager* rates = pS->rateManager;
    FileHandleManager* files = pS->fileHandleManager;
    const int lasers = laserCount(pS);
    const bool measured = source.measures();

    // Rows, averages and spectra records are counted in fits.
    const int nRow = rates != nullptr ? rates->getNFits() : 1;
    const int nAvgRow = rates != nullptr ? rates->getNFits() : 1;
    const int nSpectra = files != nullptr ? files->SAVE_SPECTRA_N_FITS : 1;
    double elapsed = 0.0;
    const int nAvg = std::max(rates != nullptr ? rates->getNAvg() : 1, 1);

    if (lasers < 1) {
        faults_.report("nolaser", "The measurement cycle has no spectrum model: nothing is measured.");
        return 0;
    }

    // New sums at the start of a cycle.
    if (pS->cycleSpectra == 0 && measured) resetSums_(pS, pD);

    // Taking the spectra from the source.
    vrel::clock::Clock& clock = vrel::clock::current();
    const double t0 = clock.monotonicSeconds();
    source.collect(pS, pD, t0);

    // Completeness. The rows' time stamps take the wall clock; the file
    // rotation counts on the monotonic one.
    const double t1 = VRELclock();
    const double t1Interval = clock.monotonicSeconds();
    if (measured && (nAvg > lasers * pS->cycleSpectra || pS->cycleSpectra <= 0)) return 0;

    // Seconds since the run start, the time stamp of this cycle's rows.
    elapsed = t1 - pS->startTime;

    // Averaging: the sums become mean spectra (play-back reads them).
    if (!measured) {
        if (!source.readRecorded(pS, pD, elapsed)) return 0;
    } else {
        const double divisor = static_cast<double>(pS->cycleSpectra) * std::max(pS->NSparse, 1);
        const int points = std::max(pS->spectrumPoints, 0);
        for (std::size_t k = 0; k < pD->measuredSpectra.size(); ++k) {
            std::vector<double>& spectrum = pD->measuredSpectra[k];
            const std::size_t n = std::min(spectrum.size(), static_cast<std::size_t>(points));
            if (pD->detectorSpectra.size() <= k) pD->detectorSpectra.resize(k + 1);
            if (pD->detectorSpectra[k].size() < n) pD->detectorSpectra[k].resize(n);
            for (std::size_t i = 0; i < n; ++i) {
                spectrum[i] /= divisor;
                pD->detectorSpectra[k][i] = spectrum[i];
            }
        }
        pS->cycleSpectra = 0;
    }

    // Zero level and noise from laser 0's tail.
    const std::string model = instrumentModel(pS);
    const bool groundThroughDecay = InstrumentModels::of(model).groundByExtrapolation;
    zeroLevelAndNoise_(pS, pD, groundThroughDecay);

    // Ring-down times.
    ringDownTimes_(pS, pD, model, measured);

    // Ground by exponential extrapolation.
    if (groundThroughDecay) groundByExtrapolation_(pS, pD);

    // Detector lock.
    if (source.onBoard() && pS->detectorLock != nullptr) {
        pS->detectorLock->update(pD->detectorBackground, pS->signalVoltsPerBit);
    }

    // Fit.
    if (fit_) fit_(pS, pD);
    ++completedCycles_;

    // Only cycles in a recorded valve state count towards rows and spectra.
    const bool recorded = pS->valveController == nullptr || pS->valveController->isRecSig();
    if (recorded) {
        ++fitsSinceRow_;
        ++fitsSinceSpectra_;
    }

    // Analog outputs, dilution and the output boards.
    analogOutputs_(pS, model, recorded);
    dilution_(pS, model, recorded);
    if (pS->multiRMM416 != nullptr) pS->multiRMM416->update(0);

    // Data row.
    if (fitsSinceRow_ >= nRow && ((files != nullptr && files->PRINT_ALL_PARAMS) || recorded)) {
        WriteOutputData(pS, pD, true, nAvgRow);
        fitsSinceRow_ = 0;
    }

    // Serial row.
    if (pS->serialOutputEnabled != 0 && recorded) {
        const std::string row = WriteOutputData(pS, pD, false, nAvgRow);
        if (pS->serialInterface != nullptr) pS->serialInterface->RxTxSerialInterface(pS, pD, row, elapsed, 0);
    }

    // Spectra records.
    if (fitsSinceSpectra_ >= nSpectra) spectraRecords_(pS, pD, elapsed, measured);

    // Rotation to new data files when their interval is over.
    if (files != nullptr && t1Interval - pS->fileOpenTime > files->NEW_FILE_INTERVAL * 60.0) rotate_(pS, pD, t1Interval, measured);
    return 0;
}
