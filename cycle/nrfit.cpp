/*
 * Runs one fit cycle. The data flag comes from the valve state; then, for each laser, the driver
 * filters the spectrum, checks the detector range, measures the signal windows, fits, collects the
 * concentrations and may step the line lock. resultsToLoggers_ then hands the conditions, hardware
 * and result maps to the loggers under the cycle's flag. It also feeds concentrations back to
 * laser 0's fitter, redraws the baselines, logs the fit parameters and updates the detector lock.
 * primaryEntries_ is one walk used both to fill values (resultsToLoggers_) and to list keys
 * (primaryKeys), so the listed keys and the logged keys match. State kept across cycles:
 * lockCounter_, lastFitTime_, fedBack_, the per-laser range state, reported_ and lastFlag_.
 */
#include "cycle/nrfit.h"

#include <algorithm>
#include <cmath>
#include <iostream>

#include "core/bootstrap.h"
#include "core/numparse.h"
#include "core/instrumentmodels.h"
#include "core/ratemanager.h"
#include "core/statenotice.h"
#include "core/vreltypes.h"
#include "core/vrelutils.h"
#include "fit/fitfactoryabstractclass.h"
#include "fit/gasconct.h"
#include "gas/massflowcontroller.h"
#include "gas/valvecontroller.h"
#include "io/detectorlock.h"
#include "io/linelock.h"
#include "io/preprocess.h"
#include "io/pressuretemperaturesensors.h"
#include "io/rtdacquisition.h"
#include "lines/peak.h"
#include "lines/spectraabstractclass.h"
#include "logging/dataloggermanager.h"
#include "platform/system/clock.h"
#include "spectra/basis.h"

namespace {

// Stands for "not measured" in the windows and the logged entries.
const double kNaN = std::nan("");


// Mean of a window minus the zero level; NaN when the window is empty or
// lies outside the spectrum.
double windowMean(const std::vector<double>& s, int start, int length, double zero) {
    // start + length is summed as long so large settings cannot overflow int. Example: values 1,
    // 2, 3, 4 with zero level 0.5 give 2.5 - 0.5 = 2.0.
    if (length < 1 || start < 0 || static_cast<long>(start) + length > static_cast<long>(s.size())) return kNaN;
    double sum = 0.0;
    for (int i = 0; i < length; ++i) sum += s[start + i];
    return sum / length - zero;
}

// A missing setting reads 0, so a window without a length gives NaN in windowMean.
int at(const std::vector<int>& v, std::size_t i) { return i < v.size() ? v[i] : 0; }

// A missing logger reads 0; the lock tests then see 0 for it.
double avg2(const VRELDAQType* pS, const std::string& key) {
    DataLogger* logger = pS->dataLoggerManager != nullptr ? pS->dataLoggerManager->dlfr(key) : nullptr;
    return logger != nullptr ? logger->getAvg(2) : 0.0;
}

// The mean of up to two entries flagged REC_SIG; the count written back into n is not used.
double flagged(const VRELDAQType* pS, const std::string& key) {
    DataLogger* logger = pS->dataLoggerManager != nullptr ? pS->dataLoggerManager->dlfr(key) : nullptr;
    if (logger == nullptr) return 0.0;
    int n = 2;
    double avg = 0.0, sd = 0.0, se = 0.0, c95 = 0.0, c99 = 0.0;
    logger->getFlaggedAvg(n, avg, sd, se, c95, c99, REC_SIG);
    return avg;
}

fitFactoryAbstractClass* fitterOf(const VRELDAQType* pS, int laser) {
    return laser >= 0 && laser < static_cast<int>(pS->fitFactories.size()) ? pS->fitFactories[laser] : nullptr;
}

LineLock* lockOf(const VRELDAQType* pS, int laser) {
    return laser >= 0 && laser < static_cast<int>(pS->lineLocks.size()) ? pS->lineLocks[laser] : nullptr;
}

}  // namespace

// Keys are wrapped in '|' so one key is never found inside another: "|nofitter1|" does not match
// inside "|nofitter12|". Each key is printed at most once for this driver.
void FitDriver::reportOnce_(const std::string& kind, const std::string& text) {
    const std::string key = "|" + kind + "|";
    if (reported_.find(key) != std::string::npos) return;
    reported_ += key;
    std::cerr << text << std::endl;
}

bool FitDriver::detectorOverRange() const {
    for (char over : overRange_)
        if (over != 0) return true;
    return false;
}

// The operator hears once when a laser's detector signal goes beyond what the
// converter reads (whose cycles then write no row), with what to change, and
// once when it has stayed in range for a while: a peak that sits at the
// converter's limit goes over and back from spectrum to spectrum, and is
// said once for as long as it does. The dashboard follows every spectrum.
void FitDriver::detectorRange_(VRELDAQType* pS, VRELDataType* pD, int l, bool over) {
    const auto laser = static_cast<std::size_t>(l);
    // The per-laser vectors grow the first time a laser index is seen.
    if (overRange_.size() <= laser) overRange_.resize(laser + 1, 0);
    if (overRangeNotice_.size() <= laser) overRangeNotice_.resize(laser + 1);
    overRange_[laser] = over ? 1 : 0;
    const StateNotice::Say say = overRangeNotice_[laser].update(over, vrel::clock::current().monotonicSeconds());
    // Most calls end here; the message is built only when the notice says something.
    if (say == StateNotice::Say::Nothing) return;

    // The extreme the converter judged: the one beyond its range, or the
    // larger either way of 0 V once back in range.
    const std::vector<double>& s = pD->measuredSpectra[laser];
    // At most spectrumPoints points are scanned (a negative setting counts as 0), and never more
    // than the spectrum holds.
    const std::size_t n = std::min(s.size(), static_cast<std::size_t>(std::max(pS->spectrumPoints, 0)));
    double lowest = 0.0, highest = 0.0;
    if (n > 0) {
        const auto [low, high] = std::minmax_element(s.begin(), s.begin() + static_cast<std::ptrdiff_t>(n));
        lowest = *low;
        highest = *high;
    }
    const double voltsPerBit = Calc_AI_VoltsPerBit(pS->aiGain[0], pS->aiRange[0]);
    // Over range picks the high extreme when it exceeds the limit in volts, else the low one. Back
    // in range picks the one with the larger magnitude; for example, a highest of 30000 counts
    // against a lowest of -2000 picks 30000.
    const bool high = over ? highest * voltsPerBit > kAIRangeLimitVolts : std::abs(highest) >= std::abs(lowest);
    const double counts = high ? highest : lowest;
    const std::string reach = "its spectrum reaches " + vrel::formatSignificant(counts, 3) + " counts, " +
                              vrel::formatSignificant(counts * voltsPerBit, 3) + " V";
    const std::string limit = vrel::formatSignificant(kAIRangeLimitVolts, 3);
    std::string text = "Laser " + std::to_string(l) + ": detector ";
    if (over) {
        const std::string file = pS->bootstrap != nullptr ? pS->bootstrap->get("settings") : std::string();
        const std::string dir = pS->bootstrap != nullptr ? pS->bootstrap->get("IniDir") : std::string();
        // The settings path is dir/file, or the file alone without a directory, or generic words
        // when no file is named.
        const std::string settings =
            file.empty() ? std::string("the settings file") : (dir.empty() ? file : dir + "/" + file);
        text += "over range: " + reach + " at " + vrel::formatSignificant(voltsPerBit, 3) +
                " V per count, beyond the +-" + limit + " V the converter reads (A/D channel 0 on gain code " +
                std::to_string(pS->aiGain[0]) + " and range code " + std::to_string(pS->aiRange[0]) +
                ", set by value lines 22 and 30 of " + settings +
                "). No row is written while it lasts: lower the light on the detector or its gain, or set the "
                "channel's gain and range to what the detector gives.";
    } else {
        text += "back in range: " + reach + ", within the +-" + limit +
                " V the converter reads; its cycles count toward the rows again.";
    }
    std::cerr << text << std::endl;
}

// Splits the window into halves and takes a straight line whose slope comes from the difference of
// the two half means. It returns the RMS of the samples about that line, so a constant window of
// 5, 5, 5, 5 gives 0. Windows shorter than 2 or outside the spectrum give NaN.
double FitDriver::windowNoise(const std::vector<double>& s, int start, int n) {
    if (n < 2 || start < 0 || static_cast<long>(start) + n > static_cast<long>(s.size())) return kNaN;
    const int h = n / 2;
    double m1 = 0.0, m2 = 0.0;
    for (int i = 0; i < h; ++i) m1 += s[start + i];
    for (int i = h; i < n; ++i) m2 += s[start + i];
    m1 /= h;
    m2 /= (n - h);
    const double k = (m2 - m1) / (n - h);
    const double c = m1 - k * h * 0.5;
    double sum = 0.0;
    for (int i = 0; i < n; ++i) {
        const double r = s[start + i] - (k * i + c);
        sum += r * r;
    }
    return std::sqrt(sum / n);
}

void FitDriver::signalStatistics_(VRELDAQType* pS, VRELDataType* pD, int l) {
    const std::vector<double>& s = pD->measuredSpectra[l];
    const double b = pD->detectorBackground;
    const auto laser = static_cast<std::size_t>(l);
    // The seven statistics fields in their declared order: window 1's
    // signal and noise, window 2's signal, then the four windows of the
    // second column of the window settings.
    pD->region1Signal = windowMean(s, at(pS->region1Start, laser), at(pS->region1Length, laser), b);
    pD->region1Noise = windowNoise(s, at(pS->region1Start, laser), at(pS->region1Length, laser));
    pD->region2Signal = windowMean(s, at(pS->region2Start, laser), at(pS->region2Length, laser), b);
    // These four windows always use the settings at index 1, whichever laser is being measured.
    pD->laser1Region1Signal = windowMean(s, at(pS->region1Start, 1), at(pS->region1Length, 1), b);
    pD->laser1Region2Signal = windowMean(s, at(pS->region2Start, 1), at(pS->region2Length, 1), b);
    pD->laser1Region3Signal = windowMean(s, at(pS->region3Start, 1), at(pS->region3Length, 1), b);
    pD->laser1Region4Signal = windowMean(s, at(pS->region4Start, 1), at(pS->region4Length, 1), b);
    // Said for a window that does not fit the spectrum, not for a zero level
    // that was not measured (which the measurement cycle says).
    auto fits = [&s](int start, int length, int least) {
        return length >= least && start >= 0 && static_cast<long>(start) + length <= static_cast<long>(s.size());
    };
    // Window 1 needs at least two points because its noise splits it in halves.
    const bool windowsFit = fits(at(pS->region1Start, laser), at(pS->region1Length, laser), 2) &&
                            fits(at(pS->region2Start, laser), at(pS->region2Length, laser), 1) &&
                            fits(at(pS->region1Start, 1), at(pS->region1Length, 1), 1) &&
                            fits(at(pS->region2Start, 1), at(pS->region2Length, 1), 1) &&
                            fits(at(pS->region3Start, 1), at(pS->region3Length, 1), 1) &&
                            fits(at(pS->region4Start, 1), at(pS->region4Length, 1), 1);
    // One report covers all lasers and all cycles.
    if (!windowsFit)
        reportOnce_("window", "A signal window lies outside the spectrum or is too short; its level is not measured.");
}

void FitDriver::lockRule_(VRELDAQType* pS, int l, const std::string& model, dataFlag flag) {
    LineLock* lock = lockOf(pS, l);
    fitFactoryAbstractClass* fitter = fitterOf(pS, l);
    const InstrumentModel& row = InstrumentModels::of(model);
    const LockRule rule = row.lockRule;
    const bool special = rule != LockRule::None;
    const bool waterIdle = rule == LockRule::WaterIsotopes && flag == NORMAL;
    // Idle path: no rule, the water-isotope rule while the flag is NORMAL, or no lock or fitter.
    // The counter keeps cycling, wrapping to 0 once past 100 (101 becomes 0).
    if (!special || waterIdle || lock == nullptr || fitter == nullptr) {
        if (special && (lock == nullptr || fitter == nullptr) && !waterIdle) {
            reportOnce_("nolock", "Laser " + std::to_string(l) + " has no line lock: the lock rule of " + model +
                                      " does not run.");
        }
        if (lockCounter_ > 100) {
            lockCounter_ = 0;
        } else {
            ++lockCounter_;
        }
        return;
    }

    // Most rules run once the counter reaches n. The counter only rises on cycles where the rule
    // does not run, so with n = 5 the rule first runs on the sixth cycle after a reset.
    const int n = static_cast<int>(lock->getUpdateInterval());
    const std::string adjust = pS->bootstrap != nullptr ? pS->bootstrap->get("ADJUST_ETALON") : std::string();
    // Only "Y", "y", "Y1" or "y1" turn on the etalon loop after a lock step.
    const bool adjustEtalon = adjust == "Y" || adjust == "y" || adjust == "Y1" || adjust == "y1";
    auto lockStep = [&] { lock->update(fitter->getSpectraOffset()); };
    // lockUpdateCount counts lock steps from 0 up to axisHistoryLength, then becomes -1, where
    // neither branch changes it again. On that transition, withFlag also marks the axis as
    // recalibrated.
    auto warmUp = [&](bool withFlag) {
        if (pS->lockUpdateCount >= 0 && pS->lockUpdateCount < pS->axisHistoryLength) {
            ++pS->lockUpdateCount;
        } else if (pS->lockUpdateCount >= pS->axisHistoryLength) {
            pS->lockUpdateCount = -1;
            if (withFlag) pS->axisRecalibrated = true;
        }
    };

    bool runs = false;
    bool passes = false;
    if (rule == LockRule::WaterIsotopes) {
        // The water-isotope rule waits more than ten cycles, independent of n. Both isotope
        // thresholds are fixed fractions of the same 400 that H2O must exceed.
        runs = lockCounter_ > 10;
        if (runs) passes = avg2(pS, "H2O") > 400.0 && avg2(pS, "H2O18") > 0.002 * 400.0 && avg2(pS, "HOD") > 0.000156 * 400.0;
        // A rule that runs but fails its test is not reset and not counted up, so it tests again
        // on the next cycle.
        if (runs && passes) {
            lockStep();
            fitter->nrEtalonLoop(5);
            lockCounter_ = 0;
        }
    } else if (rule == LockRule::CarbonDioxide) {
        runs = lockCounter_ > n - 1;
        if (runs) {
            // The CO2 floor comes from the model's row; a missing DELTA logger reads 0 and passes
            // its test.
            passes = avg2(pS, "CO2") > row.lockMinimumCO2 && std::abs(avg2(pS, "DELTA")) < 500.0;
        }
        if (runs && passes) {
            lockStep();
            lockCounter_ = 0;
            warmUp(false);
            if (adjustEtalon) fitter->nrEtalonLoop(5);
        }
    } else if (rule == LockRule::NitrousOxide) {
        // Outside REC_SIG and CAL the N2O rule does not run, so its counter keeps rising.
        runs = lockCounter_ > n - 1 && (flag == REC_SIG || flag == CAL);
        if (runs) {
            const double v = flagged(pS, "NNO");
            passes = v > 0.2 && v < 10.0;
        }
        if (runs && passes) {
            lockStep();
            lockCounter_ = 0;
            warmUp(true);
            if (adjustEtalon) fitter->nrEtalonLoop(5);
        }
    } else if (rule == LockRule::MethaneIsotopes) {
        runs = lockCounter_ > n - 1;
        if (runs) passes = flagged(pS, "12CH4") > 0.3;
        if (runs && passes) {
            lockStep();
            lockCounter_ = 0;
            warmUp(true);
            if (adjustEtalon) fitter->nrEtalonLoop(5);
        }
    } else {  // LockRule::Methane
        runs = lockCounter_ > n - 1;
        if (runs) passes = flagged(pS, "CH4") > 0.5;
        if (runs && passes) {
            lockStep();
            lockCounter_ = 0;
        }
    }
    if (!runs) ++lockCounter_;
}

void FitDriver::nrFit(VRELDAQType* pS, VRELDataType* pD) {
    // The data flag of this cycle, from the valve state.
    const std::string model = pS->bootstrap != nullptr ? pS->bootstrap->get("INST_NAME") : std::string();
    // Bootstrap takes precedence over recorded signal, which takes precedence over calibration;
    // otherwise the cycle is NORMAL.
    dataFlag flag = NORMAL;
    if (pS->valveController != nullptr) {
        if (pS->valveController->isBootstrap()) {
            flag = BOOTSTRAP;
        } else if (pS->valveController->isRecSig()) {
            flag = REC_SIG;
        } else if (pS->valveController->isCal()) {
            flag = CAL;
        }
    }

    // Every laser's spectrum is fitted.
    const int lasers = static_cast<int>(pS->spectrumModels.size());
    std::vector<std::map<std::string, double>> results;
    results.reserve(static_cast<std::size_t>(lasers));
    for (int l = 0; l < lasers; ++l) {
        fitFactoryAbstractClass* fitter = fitterOf(pS, l);
        if (fitter == nullptr || l >= static_cast<int>(pD->measuredSpectra.size())) {
            reportOnce_("nofitter" + std::to_string(l),
                        "Laser " + std::to_string(l) + " has no fitter: its spectrum is not fitted.");
            // An empty map keeps `results` indexed by laser for the loggers and
            // pD->concentrations.
            results.emplace_back();
            continue;
        }
        // Acquisition mode 2 skips the boxcar filter.
        if (pS->acquisitionMode != 2) Boxcar_Filter(pS, pD, l);
        const bool over = fitter->getVRELStructData() == 1;
        // flag is shared by the whole cycle: one laser over range makes this and every later
        // laser, and the logged flag, NORMAL.
        if (over) flag = NORMAL;
        detectorRange_(pS, pD, l, over);

        // Cleared per laser, so the logged statistics are those of the last laser that reached
        // here, or zeros when that laser's cycle is NORMAL.
        pD->region1Signal = pD->region1Noise = pD->region2Signal = pD->laser1Region1Signal = 0.0;
        pD->laser1Region2Signal = pD->laser1Region3Signal = pD->laser1Region4Signal = 0.0;
        if (flag != NORMAL) signalStatistics_(pS, pD, l);

        // Without a snapshot callback all three switches are off.
        const std::array<bool, 3> snap =
            snapshotSwitches_ ? snapshotSwitches_() : std::array<bool, 3>{false, false, false};
        // Without a rate manager the fit uses 3 estimate iterations, 10 iterations and a stride of
        // 1.
        const int estIters = pS->rateManager != nullptr ? pS->rateManager->getEstIters() : 3;
        const int nIters = pS->rateManager != nullptr ? pS->rateManager->getNIters() : 10;
        const int stride = pS->rateManager != nullptr ? pS->rateManager->getMrqcofStride() : 1;
        fitter->fitSpectra(pD->baselineEstimateCurve[l], pD->peakEstimateCurve[l], pD->fitCurve[l], snap[0], snap[1],
                           snap[2], estIters, nIters, stride, false);
        fitter->CorrectTauForGA();
        results.push_back(fitter->getConcentrations());
        // The lock rule runs after the fit, because its step reads the fitter's new spectral
        // offset.
        lockRule_(pS, l, model, flag);
    }

    // The results reach the loggers with the cycle's flag.
    resultsToLoggers_(pS, pD, model, flag, results);
    lastFlag_ = flag;
}

// Every conditions and hardware entry the driver hands to the loggers, in the
// order in which the values are taken: put(to, key, read) with the map the
// entry goes to and how its value is read. A key that the configuration
// excludes is not put at all. The start-up lists the keys through the same
// walk without reading a value (primaryKeys).
template <class Put>
void FitDriver::primaryEntries_(VRELDAQType* pS, VRELDataType* pD, const std::string& model, double now, Put&& put) {
    using Map = std::map<std::string, double>;
    // Entries go into the driver's own maps, which resultsToLoggers_ clears before each walk.
    Map& conditions = conditions_;
    Map& hardware = hardware_;
    const int lasers = static_cast<int>(pS->spectrumModels.size());
    PressureTemperatureSensors* sensors = pS->pressureTemperatureSensors;
    // Without sensors, every pressure and temperature entry is NaN.
    auto pressure = [sensors](int ch) { return sensors != nullptr ? sensors->getPressure(ch) : kNaN; };
    auto temperature = [sensors](int ch) { return sensors != nullptr ? sensors->getTemperature(ch) : kNaN; };
    auto element = [](const std::vector<double>& v, std::size_t i) { return i < v.size() ? v[i] : kNaN; };

    const double last = lastFitTime_;
    // The fit rate from the previous cycle's time: 0 on the first cycle, and with last 100.0 and
    // now 100.5 it is 2 Hz.
    put(hardware, "HZ", [last, now] { return last > 1e-10 ? 1.0 / (now - last) : 0.0; });

    put(conditions, "GAS_TORR", [&] { return pressure(0); });
    put(conditions, "GAS_CELSIUS", [&] { return temperature(1); });
    // The Peltier and ambient temperatures both read channel 2.
    if (pS->peltierDryer != nullptr) put(conditions, "PELTIER_CELSIUS", [&] { return temperature(2); });
    put(conditions, "AMB_CELSIUS", [&] { return temperature(2); });
    if (pS->massFlowController != nullptr) {
        put(conditions, "DILUTE_FACT", [pS] { return pS->massFlowController->getDilutionFactor(); });
    }
    put(conditions, "RINGDOWN_0", [&] { return element(pD->avgRingDownTime, 0); });
    put(conditions, "TAUGA_0", [&] { return element(pD->tauGA, 0); });
    // With two laser models only: the second ringdown reads ringDownTime, not the averaged vector.
    if (lasers == 2) put(conditions, "RINGDOWN_1", [&] { return element(pD->ringDownTime, 1); });

    put(hardware, "SIGNAL", [pD] { return pD->region1Signal; });
    put(hardware, "SIGNAL2", [pD] { return pD->region2Signal; });
    put(hardware, "SIGNAL3", [pD] { return pD->laser1Region1Signal; });
    put(hardware, "SIGNAL4", [pD] { return pD->laser1Region2Signal; });
    put(hardware, "SIGNAL5", [pD] { return pD->laser1Region3Signal; });
    put(hardware, "SIGNAL6", [pD] { return pD->laser1Region4Signal; });
    put(hardware, "SIGNALSTDEV", [pD] { return pD->region1Noise; });
    put(hardware, "YGND", [pD] { return pD->detectorBackground; });
    put(hardware, "YGNDSTDEV", [pD] { return pD->detectorNoise; });
    // Without a line lock (or a fitter) the columns that read it are marked
    // as not measured.
    LineLock* lock0 = lockOf(pS, 0);
    fitFactoryAbstractClass* fitter0 = fitterOf(pS, 0);
    put(hardware, "LTC0_BITS", [lock0] { return lock0 != nullptr ? static_cast<double>(lock0->getCode()) : kNaN; });
    put(hardware, "LTC0_VOLTS", [lock0] { return lock0 != nullptr ? lock0->getProgrammedVoltage() : kNaN; });
    put(hardware, "LASER0_OFFSET", [fitter0] { return fitter0 != nullptr ? fitter0->getSpectraOffset() : kNaN; });
    put(hardware, "AIN5", [&] { return temperature(3); });
    put(hardware, "AIN6", [&] { return temperature(4); });
    put(hardware, "AIN7", [&] { return temperature(5); });
    // Without coefficients, an empty vector makes each XAXIS entry NaN.
    const std::vector<double> noAxis;
    const std::vector<double>& c = pS->axisCoefficients.empty() ? noAxis : pS->axisCoefficients[0];
    const InstrumentModel& row = InstrumentModels::of(model);
    // The position of PK0 between the three- and four-coefficient sets fixes the order in which
    // the entries are taken.
    if (row.axisColumns == 3) {
        put(hardware, "XAXIS_0", [&] { return element(c, 0); });
        put(hardware, "XAXIS_1", [&] { return element(c, 1); });
        put(hardware, "XAXIS_2", [&] { return element(c, 2); });
    }
    if (row.logsLockPeak) {
        put(hardware, "PK0", [fitter0] { return fitter0 != nullptr ? fitter0->getLockPeakPos() : kNaN; });
    }
    if (row.axisColumns == 4) {
        put(hardware, "XAXIS_0", [&] { return element(c, 0); });
        put(hardware, "XAXIS_1", [&] { return element(c, 1); });
        // Coefficient 2 unless its magnitude is 0.001 or less; then coefficient 4 is taken, for
        // example when c[2] is 0.0005, and NaN if there is no fifth coefficient.
        put(hardware, "XAXIS_2", [&] { return std::abs(element(c, 2)) > 0.001 ? element(c, 2) : element(c, 4); });
        put(hardware, "XAXIS_3", [&] { return element(c, 3); });
    }
    if (pS->detectorLock != nullptr) {
        put(hardware, "DETECTOR_OFFSET", [pS] { return pS->detectorLock->getActualVoltage(); });
    }
    if (lasers == 2) {
        LineLock* lock1 = lockOf(pS, 1);
        fitFactoryAbstractClass* fitter1 = fitterOf(pS, 1);
        put(hardware, "LTC1_BITS", [lock1] { return lock1 != nullptr ? static_cast<double>(lock1->getCode()) : kNaN; });
        put(hardware, "LTC1_VOLTS", [lock1] { return lock1 != nullptr ? lock1->getProgrammedVoltage() : kNaN; });
        put(hardware, "LASER1_OFFSET", [fitter1] { return fitter1 != nullptr ? fitter1->getSpectraOffset() : kNaN; });
        // Always 0 with two lasers.
        put(hardware, "ETALON1_DEV", [] { return 0.0; });
        put(hardware, "ETALON1_STRETCH", [] { return 0.0; });
    }
}

std::set<std::string> FitDriver::primaryKeys(VRELDAQType* pS) {
    std::set<std::string> keys;
    const std::string model = pS->bootstrap != nullptr ? pS->bootstrap->get("INST_NAME") : std::string();
    // A fresh driver walks the entries, so this driver's maps and counters are not touched.
    FitDriver lister;
    // The lister ignores `read`, so no value is read; this is why a null data pointer is allowed
    // here.
    lister.primaryEntries_(pS, nullptr, model, 0.0,
                           [&keys](std::map<std::string, double>&, const char* key, auto&&) { keys.insert(key); });
    // The result maps: one concentration per reported element of each
    // laser's model, under the name its calculator reports it by.
    for (SpectraAbstractClass* m : pS->spectrumModels) {
        if (m == nullptr) continue;
        // Adds each laser model's result names from both the peak and the basis calculators.
        for (const std::set<std::string>& names : {gasConcT<peak>::reportedNames(*m), gasConcT<basis>::reportedNames(*m)})
            keys.insert(names.begin(), names.end());
    }
    return keys;
}

std::vector<FitDriver::ReadBack> FitDriver::loggersReadBack(VRELDAQType* pS) {
    std::vector<ReadBack> read;
    const std::string model = pS->bootstrap != nullptr ? pS->bootstrap->get("INST_NAME") : std::string();
    const InstrumentModel& row = InstrumentModels::of(model);
    // Lists the keys the driver reads back from the loggers, each with the reason shown to the
    // operator.
    if (!row.feedbackGas.empty() && fitterOf(pS, 0) != nullptr) {
        // A gas no fit of this configuration measures is fed back as 0 by
        // design (no water line: no water); one that a fit measures is read
        // from its logger.
        const std::set<std::string> handed = primaryKeys(pS);
        // The feedback gas and H2O are listed only when a fit of this configuration hands them on.
        for (const std::string& key : {row.feedbackGas, std::string("H2O")})
            if (handed.count(key) != 0) read.push_back({key, "is fed back to laser 0's fitter (its line shapes take it)"});
    }
    std::vector<std::string> lockKeys;
    switch (row.lockRule) {
        case LockRule::None: break;
        case LockRule::WaterIsotopes: lockKeys = {"H2O", "H2O18", "HOD"}; break;
        // Its DELTA test passes on a delta that reads 0 (no logger): only
        // CO2 stops the lock when it is missing.
        case LockRule::CarbonDioxide: lockKeys = {"CO2"}; break;
        case LockRule::NitrousOxide: lockKeys = {"NNO"}; break;
        case LockRule::MethaneIsotopes: lockKeys = {"12CH4"}; break;
        case LockRule::Methane: lockKeys = {"CH4"}; break;
    }
    bool locks = false;
    // Lock keys are listed only when at least one laser has both a lock and a fitter.
    for (std::size_t l = 0; l < pS->spectrumModels.size(); ++l)
        locks = locks || (lockOf(pS, static_cast<int>(l)) != nullptr && fitterOf(pS, static_cast<int>(l)) != nullptr);
    if (locks)
        for (const std::string& key : lockKeys)
            read.push_back({key, "the lock rule of " + model + " reads before every step of a line lock"});
    return read;
}

void FitDriver::resultsToLoggers_(VRELDAQType* pS, VRELDataType* pD, const std::string& model, dataFlag flag,
                                  const std::vector<std::map<std::string, double>>& results) {
    const double now = VRELclock();
    const int lasers = static_cast<int>(pS->spectrumModels.size());
    PressureTemperatureSensors* sensors = pS->pressureTemperatureSensors;
    const InstrumentModel& row = InstrumentModels::of(model);
    fitFactoryAbstractClass* fitter0 = fitterOf(pS, 0);

    hardware_.clear();
    conditions_.clear();
    // Here each read runs at once, inside the walk, so the [&] captures in primaryEntries_ are
    // still alive.
    primaryEntries_(pS, pD, model, now,
                    [](std::map<std::string, double>& to, const char* key, auto&& read) { to[key] = read(); });
    // Laser 0's offset that is not a number is logged as 0 (laser 1's as it is).
    if (fitter0 != nullptr && std::isnan(hardware_["LASER0_OFFSET"])) hardware_["LASER0_OFFSET"] = 0.0;

    DataLoggerManager* loggers = pS->dataLoggerManager;
    if (loggers != nullptr) {
        // Conditions, hardware and every laser's results all go in before the dependent data,
        // which can then use all of them.
        loggers->setPrimaryData(flag, now, conditions_);
        loggers->setPrimaryData(flag, now, hardware_);
        for (const auto& map : results) loggers->setPrimaryData(flag, now, map);
        loggers->setDependentData(flag, now);
    }
    pD->concentrations = results;

    // Concentration feedback to the first fitter.
    const std::string& gas = row.feedbackGas;
    if (!gas.empty() && fitter0 != nullptr && loggers != nullptr) {
        // The feedback averages over the rate manager's fit count, or 1 entry without one.
        const int n = pS->rateManager != nullptr ? pS->rateManager->getNFits() : 1;
        // What the window's fits that are numbers give: a fit that gave no
        // measurement (no light, a failed fit) does not make the gas fed back
        // 0. While none of them is a number, what was fed back last stays.
        auto average = [&](const std::string& key) {
            DataLogger* logger = loggers->dlfr(key);
            if (logger == nullptr) {
                reportOnce_("feedback" + key, "No logger " + key + " for the concentration feedback; 0 is fed back.");
                return 0.0;
            }
            const double value = logger->getAvgOfNumbers(n);
            // A number is remembered in fedBack_ for cycles whose window holds none. A missing
            // logger gives 0 without changing what is remembered.
            if (!std::isnan(value)) return fedBack_[key] = value;
            const auto last = fedBack_.find(key);
            return last != fedBack_.end() ? last->second : 0.0;
        };
        std::map<std::string, double> feedback{{gas, average(gas)}, {"H2O", average("H2O")}};
        double water = feedback["H2O"];
        // With sensors, the water value given to the fitter is the dew point computed from the
        // fed-back H2O; without sensors it is the H2O concentration itself.
        if (sensors != nullptr) {
            sensors->setDewPoint(feedback["H2O"]);
            water = sensors->dewPoint;
        }
        fitter0->setConcMap(feedback);
        fitter0->setWaterConc(water);
        // Recomputed only after both the map and the water value are set.
        fitter0->updateAllConcDependence();
    }

    // Baseline curves for the displays.
    for (int l = 0; l < lasers; ++l) {
        SpectraAbstractClass* m = pS->spectrumModels[l];
        if (m == nullptr || l >= static_cast<int>(pD->baselineCurve.size()) ||
            l >= static_cast<int>(pD->frequencyAxis.size())) {
            continue;
        }
        std::vector<double>& curve = pD->baselineCurve[l];
        const std::vector<double>& axis = pD->frequencyAxis[l];
        // Limited to the configured points and to the lengths of both the curve and the axis.
        const int points = std::min({pS->spectrumPoints, static_cast<int>(curve.size()), static_cast<int>(axis.size())});
        for (int i = 0; i < points; ++i) curve[i] = m->baseline_f(axis[i], i);
    }

    // Fit parameters.
    const std::string gair = pS->bootstrap != nullptr ? pS->bootstrap->get("OUTPUT_GAIR") : std::string();
    const bool modelBool = row.fitParamsAirBroadening;
    for (int j = 0; j < lasers; ++j) {
        fitFactoryAbstractClass* fitter = fitterOf(pS, j);
        if (fitter == nullptr || loggers == nullptr) continue;
        // OUTPUT_GAIR of "Y" or "y" forces air broadening into the parameters; otherwise the
        // model's row decides.
        const bool b = (gair == "Y" || gair == "y") ? true : modelBool;
        loggers->setSpectraParameters(j, flag, now, fitter->getSTLParams(b));
    }

    // The detector lock follows the background only in acquisition mode 0.
    if (pS->acquisitionMode == 0 && pS->detectorLock != nullptr) {
        pS->detectorLock->update(pD->detectorBackground, pS->signalVoltsPerBit);
    }
    // Set last, so the next cycle's HZ is measured from this cycle's time.
    lastFitTime_ = now;
}
