#include "cycle/nrfit.h"

#include <cmath>
#include <iostream>

#include "core/bootstrap.h"
#include "core/instrumentmodels.h"
#include "core/ratemanager.h"
#include "core/vreltypes.h"
#include "core/vrelutils.h"
#include "fit/fitfactoryabstractclass.h"
#include "gas/massflowcontroller.h"
#include "gas/valvecontroller.h"
#include "io/detectorlock.h"
#include "io/linelock.h"
#include "io/preprocess.h"
#include "io/pressuretemperaturesensors.h"
#include "lines/spectraabstractclass.h"
#include "logging/dataloggermanager.h"

namespace {

const double kNaN = std::nan("");


// Mean of a window minus the zero level; NaN when the window is empty or
// lies outside the spectrum.
double windowMean(const std::vector<double>& s, int start, int length, double zero) {
    if (length < 1 || start < 0 || static_cast<long>(start) + length > static_cast<long>(s.size())) return kNaN;
    double sum = 0.0;
    for (int i = 0; i < length; ++i) sum += s[start + i];
    return sum / length - zero;
}

int at(const std::vector<int>& v, std::size_t i) { return i < v.size() ? v[i] : 0; }

double avg2(const VRELDAQType* pS, const std::string& key) {
    DataLogger* logger = pS->dataLoggerManager != nullptr ? pS->dataLoggerManager->dlfr(key) : nullptr;
    return logger != nullptr ? logger->getAvg(2) : 0.0;
}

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

void FitDriver::reportOnce_(const std::string& kind, const std::string& text) {
    const std::string key = "|" + kind + "|";
    if (reported_.find(key) != std::string::npos) return;
    reported_ += key;
    std::cerr << text << std::endl;
}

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
    pD->laser1Region1Signal = windowMean(s, at(pS->region1Start, 1), at(pS->region1Length, 1), b);
    pD->laser1Region2Signal = windowMean(s, at(pS->region2Start, 1), at(pS->region2Length, 1), b);
    pD->laser1Region3Signal = windowMean(s, at(pS->region3Start, 1), at(pS->region3Length, 1), b);
    pD->laser1Region4Signal = windowMean(s, at(pS->region4Start, 1), at(pS->region4Length, 1), b);
    // Said for a window that does not fit the spectrum, not for a zero level
    // that was not measured (which the measurement cycle says).
    auto fits = [&s](int start, int length, int least) {
        return length >= least && start >= 0 && static_cast<long>(start) + length <= static_cast<long>(s.size());
    };
    const bool windowsFit = fits(at(pS->region1Start, laser), at(pS->region1Length, laser), 2) &&
                            fits(at(pS->region2Start, laser), at(pS->region2Length, laser), 1) &&
                            fits(at(pS->region1Start, 1), at(pS->region1Length, 1), 1) &&
                            fits(at(pS->region2Start, 1), at(pS->region2Length, 1), 1) &&
                            fits(at(pS->region3Start, 1), at(pS->region3Length, 1), 1) &&
                            fits(at(pS->region4Start, 1), at(pS->region4Length, 1), 1);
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

    const int n = static_cast<int>(lock->getUpdateInterval());
    const std::string adjust = pS->bootstrap != nullptr ? pS->bootstrap->get("ADJUST_ETALON") : std::string();
    const bool adjustEtalon = adjust == "Y" || adjust == "y" || adjust == "Y1" || adjust == "y1";
    auto lockStep = [&] { lock->update(fitter->getSpectraOffset()); };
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
        runs = lockCounter_ > 10;
        if (runs) passes = avg2(pS, "H2O") > 400.0 && avg2(pS, "H2O18") > 0.002 * 400.0 && avg2(pS, "HOD") > 0.000156 * 400.0;
        if (runs && passes) {
            lockStep();
            fitter->nrEtalonLoop(5);
            lockCounter_ = 0;
        }
    } else if (rule == LockRule::CarbonDioxide) {
        runs = lockCounter_ > n - 1;
        if (runs) {
            passes = avg2(pS, "CO2") > row.lockMinimumCO2 && std::abs(avg2(pS, "DELTA")) < 500.0;
        }
        if (runs && passes) {
            lockStep();
            lockCounter_ = 0;
            warmUp(false);
            if (adjustEtalon) fitter->nrEtalonLoop(5);
        }
    } else if (rule == LockRule::NitrousOxide) {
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
            results.emplace_back();
            continue;
        }
        if (pS->acquisitionMode != 2) Boxcar_Filter(pS, pD, l);
        if (fitter->getVRELStructData() == 1) flag = NORMAL;

        pD->region1Signal = pD->region1Noise = pD->region2Signal = pD->laser1Region1Signal = 0.0;
        pD->laser1Region2Signal = pD->laser1Region3Signal = pD->laser1Region4Signal = 0.0;
        if (flag != NORMAL) signalStatistics_(pS, pD, l);

        const std::array<bool, 3> snap =
            snapshotSwitches_ ? snapshotSwitches_() : std::array<bool, 3>{false, false, false};
        const int estIters = pS->rateManager != nullptr ? pS->rateManager->getEstIters() : 3;
        const int nIters = pS->rateManager != nullptr ? pS->rateManager->getNIters() : 10;
        const int stride = pS->rateManager != nullptr ? pS->rateManager->getMrqcofStride() : 1;
        fitter->fitSpectra(pD->baselineEstimateCurve[l], pD->peakEstimateCurve[l], pD->fitCurve[l], snap[0], snap[1],
                           snap[2], estIters, nIters, stride, false);
        fitter->CorrectTauForGA();
        results.push_back(fitter->getConcentrations());
        lockRule_(pS, l, model, flag);
    }

    // The results reach the loggers with the cycle's flag.
    resultsToLoggers_(pS, pD, model, flag, results);
    lastFlag_ = flag;
}

void FitDriver::resultsToLoggers_(VRELDAQType* pS, VRELDataType* pD, const std::string& model, dataFlag flag,
                                  const std::vector<std::map<std::string, double>>& results) {
    const double now = VRELclock();
    const int lasers = static_cast<int>(pS->spectrumModels.size());
    PressureTemperatureSensors* sensors = pS->pressureTemperatureSensors;
    auto pressure = [&](int ch) { return sensors != nullptr ? sensors->getPressure(ch) : kNaN; };
    auto temperature = [&](int ch) { return sensors != nullptr ? sensors->getTemperature(ch) : kNaN; };
    auto element = [](const std::vector<double>& v, std::size_t i) { return i < v.size() ? v[i] : kNaN; };

    hardware_.clear();
    conditions_.clear();
    hardware_["HZ"] = lastFitTime_ > 1e-10 ? 1.0 / (now - lastFitTime_) : 0.0;

    conditions_["GAS_TORR"] = pressure(0);
    conditions_["GAS_CELSIUS"] = temperature(1);
    if (pS->peltierDryer != nullptr) conditions_["PELTIER_CELSIUS"] = temperature(2);
    conditions_["AMB_CELSIUS"] = temperature(2);
    if (pS->massFlowController != nullptr) conditions_["DILUTE_FACT"] = pS->massFlowController->getDilutionFactor();
    conditions_["RINGDOWN_0"] = element(pD->avgRingDownTime, 0);
    conditions_["TAUGA_0"] = element(pD->tauGA, 0);
    if (lasers == 2) conditions_["RINGDOWN_1"] = element(pD->ringDownTime, 1);

    hardware_["SIGNAL"] = pD->region1Signal;
    hardware_["SIGNAL2"] = pD->region2Signal;
    hardware_["SIGNAL3"] = pD->laser1Region1Signal;
    hardware_["SIGNAL4"] = pD->laser1Region2Signal;
    hardware_["SIGNAL5"] = pD->laser1Region3Signal;
    hardware_["SIGNAL6"] = pD->laser1Region4Signal;
    hardware_["SIGNALSTDEV"] = pD->region1Noise;
    hardware_["YGND"] = pD->detectorBackground;
    hardware_["YGNDSTDEV"] = pD->detectorNoise;
    // Without a line lock (or a fitter) the columns that read it are marked
    // as not measured.
    LineLock* lock0 = lockOf(pS, 0);
    fitFactoryAbstractClass* fitter0 = fitterOf(pS, 0);
    hardware_["LTC0_BITS"] = lock0 != nullptr ? static_cast<double>(lock0->getCode()) : kNaN;
    hardware_["LTC0_VOLTS"] = lock0 != nullptr ? lock0->getProgrammedVoltage() : kNaN;
    hardware_["LASER0_OFFSET"] = fitter0 != nullptr ? fitter0->getSpectraOffset() : kNaN;
    hardware_["AIN5"] = temperature(3);
    hardware_["AIN6"] = temperature(4);
    hardware_["AIN7"] = temperature(5);
    const std::vector<double> noAxis;
    const std::vector<double>& c = pS->axisCoefficients.empty() ? noAxis : pS->axisCoefficients[0];
    const InstrumentModel& row = InstrumentModels::of(model);
    if (row.axisColumns == 3) {
        hardware_["XAXIS_0"] = element(c, 0);
        hardware_["XAXIS_1"] = element(c, 1);
        hardware_["XAXIS_2"] = element(c, 2);
    }
    if (row.logsLockPeak) {
        hardware_["PK0"] = fitter0 != nullptr ? fitter0->getLockPeakPos() : kNaN;
    }
    if (row.axisColumns == 4) {
        hardware_["XAXIS_0"] = element(c, 0);
        hardware_["XAXIS_1"] = element(c, 1);
        hardware_["XAXIS_2"] = std::abs(element(c, 2)) > 0.001 ? element(c, 2) : element(c, 4);
        hardware_["XAXIS_3"] = element(c, 3);
    }
    if (pS->detectorLock != nullptr) hardware_["DETECTOR_OFFSET"] = pS->detectorLock->getActualVoltage();
    if (fitter0 != nullptr && std::isnan(hardware_["LASER0_OFFSET"])) hardware_["LASER0_OFFSET"] = 0.0;
    if (lasers == 2) {
        LineLock* lock1 = lockOf(pS, 1);
        fitFactoryAbstractClass* fitter1 = fitterOf(pS, 1);
        hardware_["LTC1_BITS"] = lock1 != nullptr ? static_cast<double>(lock1->getCode()) : kNaN;
        hardware_["LTC1_VOLTS"] = lock1 != nullptr ? lock1->getProgrammedVoltage() : kNaN;
        hardware_["LASER1_OFFSET"] = fitter1 != nullptr ? fitter1->getSpectraOffset() : kNaN;
        hardware_["ETALON1_DEV"] = 0.0;
        hardware_["ETALON1_STRETCH"] = 0.0;
    }

    DataLoggerManager* loggers = pS->dataLoggerManager;
    if (loggers != nullptr) {
        loggers->setPrimaryData(flag, now, conditions_);
        loggers->setPrimaryData(flag, now, hardware_);
        for (const auto& map : results) loggers->setPrimaryData(flag, now, map);
        loggers->setDependentData(flag, now);
    }
    pD->concentrations = results;

    // Concentration feedback to the first fitter.
    const std::string& gas = row.feedbackGas;
    if (!gas.empty() && fitter0 != nullptr && loggers != nullptr) {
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
            if (!std::isnan(value)) return fedBack_[key] = value;
            const auto last = fedBack_.find(key);
            return last != fedBack_.end() ? last->second : 0.0;
        };
        std::map<std::string, double> feedback{{gas, average(gas)}, {"H2O", average("H2O")}};
        double water = feedback["H2O"];
        if (sensors != nullptr) {
            sensors->setDewPoint(feedback["H2O"]);
            water = sensors->dewPoint;
        }
        fitter0->setConcMap(feedback);
        fitter0->setWaterConc(water);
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
        const int points = std::min({pS->spectrumPoints, static_cast<int>(curve.size()), static_cast<int>(axis.size())});
        for (int i = 0; i < points; ++i) curve[i] = m->baseline_f(axis[i], i);
    }

    // Fit parameters.
    const std::string gair = pS->bootstrap != nullptr ? pS->bootstrap->get("OUTPUT_GAIR") : std::string();
    const bool modelBool = row.fitParamsAirBroadening;
    for (int j = 0; j < lasers; ++j) {
        fitFactoryAbstractClass* fitter = fitterOf(pS, j);
        if (fitter == nullptr || loggers == nullptr) continue;
        const bool b = (gair == "Y" || gair == "y") ? true : modelBool;
        loggers->setSpectraParameters(j, flag, now, fitter->getSTLParams(b));
    }

    if (pS->acquisitionMode == 0 && pS->detectorLock != nullptr) {
        pS->detectorLock->update(pD->detectorBackground, pS->signalVoltsPerBit);
    }
    lastFitTime_ = now;
}
