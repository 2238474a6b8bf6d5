// The fitter's frequency-axis refit, lock line, etalon stretch and
// calibration operations. Included by nrfitfactoryt_impl.h; both element
// types run the same code and differ only in how an element is read
// (RefitElement<T>) and in which calibration they take part in.
#pragma once

#include <algorithm>
#include <cmath>
#include <deque>
#include <iostream>
#include <string>
#include <type_traits>

#include "core/bootstrap.h"
#include "core/instrumentmodels.h"
#include "fit/nrfitfactoryt.h"
#include "fit/refitelement.h"

// ---------------------------------------------------------------------------
// Frequency-axis refit

template <class T>
void nrFitFactoryT<T>::nrEtalonLoop(int n) {
    using E = RefitElement<T>;
    const Bootstrap* boot = daq_->bootstrap;
    auto key = [boot](const std::string& k) { return boot != nullptr ? boot->get(k) : std::string(); };
    EtalonRefitWork<T>& w = refit_;

    // The axis coefficients the bootstrap file asks to fit (ETALON_FIT0..4).
    bool ia[5];
    for (int k = 0; k < 5; ++k) ia[k] = key("ETALON_FIT" + std::to_string(k)) == "Y";

    // ETALON_FIT_PEAKS 0 or 1 switches the refit off; 2 to 6 is the number
    // of fitted lines Halvind and Gorvath require.
    const std::string peaks = key("ETALON_FIT_PEAKS");
    if (peaks == "0" || peaks == "1") return;
    int required = 2;
    if (peaks.size() == 1 && peaks[0] >= '2' && peaks[0] <= '6') required = peaks[0] - '0';

    // The lines that anchor the axis, chosen by instrument model; a model
    // without an axis refit, or too few lines, leaves the axis as it is.
    const AxisRefit refit = InstrumentModels::of(key("INST_NAME")).axisRefit;
    const bool co2Lines = refit == AxisRefit::CarbonDioxideLines;
    bool thirdLine = false;
    if (refit == AxisRefit::LinesInRange) {
        model_->getPeaksWithRange(w.chosen);
        if (w.chosen.size() < 2) return;
    } else if (co2Lines) {
        model_->getAllPeaks(w.chosen);
        if (w.chosen.size() < 2) return;
        std::size_t keep = 2;
        if (key("ETALON_FIT_WATER") == "Y" && w.chosen.size() >= 3) {
            auto disp = [](const T& e) { return E::centre(e) - E::refCentre(e); };
            const double d = std::fabs(disp(*w.chosen[2]) - disp(*w.chosen[0]));
            if (d < 0.1) {
                keep = 3;
                thirdLine = true;
            }
        }
        w.chosen.resize(keep);
    } else if (refit == AxisRefit::FittedLines) {
        model_->getPeaksWithRange(w.chosen);
        if (w.chosen.size() < 2) return;
        if (!E::centreFitted(*w.chosen[0])) return;
        int count = 1;
        for (std::size_t i = 1; i < w.chosen.size(); ++i)
            if (E::centreFitted(*w.chosen[i])) ++count;
        if (count < required) return;
    } else {
        return;
    }

    // Guards, checked before the points below are gathered so that a refit
    // that stops here changes nothing: the first line must lie within its
    // range, the first two must agree (unless the lock is still settling)
    // and the axis must have been recalibrated since the last refit.
    const T& e0 = *w.chosen[0];
    const T& e1 = *w.chosen[1];
    const double d0 = E::centre(e0) - E::refCentre(e0);
    const double d1 = E::centre(e1) - E::refCentre(e1);
    if (!(std::fabs(d0) <= E::range(e0))) return;
    const double spread = std::fabs(d1 - d0);
    if (!(spread <= 0.15) && daq_->lockUpdateCount < 0) return;
    if (!daq_->axisRecalibrated) return;

    // Point positions on the current axis against the reference centres;
    // an element off the axis (or before its first computed point) has no
    // position and is left out.
    const int m = static_cast<int>(w.chosen.size());
    if (w.x.size() != m) {
        w.x = NRVec<double>(m);
        w.y = NRVec<double>(m);
        w.sig = NRVec<double>(m);
    }
    int used = 0;
    for (const T* e : w.chosen) {
        const double x = GHz2pts(E::centre(*e));
        if (!(x >= 2.0) || !std::isfinite(E::refCentre(*e))) continue;
        w.x[used] = x;
        w.y[used] = E::refCentre(*e);
        w.sig[used] = 1.0;
        ++used;
    }
    if (used < 2) return;
    if (used != m) {
        NRVec<double> x(used), y(used), sig(used);
        for (int k = 0; k < used; ++k) {
            x[k] = w.x[k];
            y[k] = w.y[k];
            sig[k] = 1.0;
        }
        w.x = x;
        w.y = y;
        w.sig = sig;
    }

    // The fit starts from the current axis coefficients.
    if (w.a.size() != 5) {
        w.a = NRVec<double>(5);
        w.ia = NRVec<bool>(false, 5);
        w.covar = NRMat<double>(0.0, 5, 5);
        w.alpha = NRMat<double>(0.0, 5, 5);
    }
    for (int k = 0; k < 5; ++k) w.a[k] = axisCoeff_[k];
    for (int r = 0; r < 5; ++r)
        for (int c = 0; c < 5; ++c) w.covar[r][c] = w.alpha[r][c] = 0.0;

    // Coefficients that the instrument model always fits, whatever the
    // bootstrap file says.
    if (refit == AxisRefit::LinesInRange) {
        ia[0] = ia[1] = ia[2] = true;
    } else if (co2Lines) {
        ia[0] = ia[1] = true;
        const std::string adjust = key("ADJUST_ETALON");
        if (adjust == "Y1" || adjust == "y1") ia[0] = false;
        if (thirdLine) {
            if (std::fabs(w.a[3]) > 1e-5)
                ia[2] = true;
            else
                ia[4] = true;
        }
    }
    for (int k = 0; k < 5; ++k) w.ia[k] = ia[k];

    // Levenberg-Marquardt: a set-up call, n steps and a closing call that
    // fills the covariance.
    double chisq = 0.0;
    double alamda = -1.0;
    w.lm.mrqmin(w.x, w.y, w.sig, w.a, w.ia, w.covar, w.alpha, chisq, fEtalon, alamda);
    for (int k = 0; k < n; ++k) w.lm.mrqmin(w.x, w.y, w.sig, w.a, w.ia, w.covar, w.alpha, chisq, fEtalon, alamda);
    alamda = 0.0;
    w.lm.mrqmin(w.x, w.y, w.sig, w.a, w.ia, w.covar, w.alpha, chisq, fEtalon, alamda);

    // A coefficient that came out as (nearly) zero is raised to 1e-10, so
    // the ratio and deviation tests below never divide by zero.
    double a[5];
    for (int k = 0; k < 5; ++k) {
        a[k] = w.a[k];
        if (std::fabs(a[k]) < 1e-10) a[k] = 1e-10;
    }

    // Screens against the history and the reference axis. Every comparison
    // is written so that a coefficient that is not a number is refused.
    for (int k = 0; k < 5; ++k)
        if (!std::isfinite(a[k])) return;
    std::deque<double>* histories[5] = {&daq_->axisHistory0, &daq_->axisHistory1, &daq_->axisHistory2,
                                        &daq_->axisHistory3, &daq_->axisHistory4};
    if (daq_->lockUpdateCount < 0) {
        for (int k = 0; k < 2; ++k) {
            if (!ia[k]) continue;
            double mean = 0.0, deviation = 0.0;
            AvgStdev(*histories[k], mean, deviation);
            if (!std::isfinite(mean) || !std::isfinite(deviation)) return;
            if (deviation > 1e-10 && !(std::fabs(a[k] - mean) <= 10.0 * deviation)) return;
        }
    }
    if (!(std::fabs(a[0] - daq_->axisReference[0]) < 2.0)) return;
    if (!(std::fabs(a[1] / daq_->axisReference[1] - 1.0) < 1.0)) return;

    // History: every coefficient, newest first, at most the configured
    // length (only that many are ever read).
    const std::size_t length = daq_->axisHistoryLength > 0 ? static_cast<std::size_t>(daq_->axisHistoryLength) : 1;
    for (int k = 0; k < 5; ++k) {
        histories[k]->push_front(a[k]);
        while (histories[k]->size() > length) histories[k]->pop_back();
    }

    // The fitted coefficients are replaced by their averages over the
    // history, so one noisy refit moves the axis only a little.
    double mean = 0.0, deviation = 0.0;
    if (ia[0]) {
        AvgStdev(*histories[0], mean, deviation);
        a[0] = mean;
        AvgStdev(*histories[1], mean, deviation);
        a[1] = mean;
    }
    if (ia[2]) {
        AvgStdev(*histories[2], mean, deviation);
        a[2] = mean;
    }
    if (ia[4]) {
        AvgStdev(*histories[4], mean, deviation);
        a[4] = mean;
    }

    std::cout << "etalonfit-mean: " << a[0] << " " << a[1] << " " << a[2] << " " << a[3] << " " << a[4] << std::endl;

    // Write-back: the next intake builds its axis from these.
    std::vector<double>* row = vrel::fitdetail::perLaser(daq_->axisCoefficients, laser_);
    for (int k = 0; k < 5; ++k) {
        if (row != nullptr && static_cast<std::size_t>(k) < row->size()) (*row)[static_cast<std::size_t>(k)] = a[k];
        axisCoeff_[k] = a[k];
    }
}

template <class T>
void nrFitFactoryT<T>::AvgStdev(const std::deque<double>& history, double& mean, double& deviation) {
    mean = 0.0;
    deviation = 0.0;
    // The newest axisHistoryLength entries, divided by that length; a
    // shorter history is averaged over what it holds.
    std::size_t L = daq_->axisHistoryLength > 0 ? static_cast<std::size_t>(daq_->axisHistoryLength) : 0;
    if (L > history.size()) L = history.size();
    if (L == 0) return;
    double sum = 0.0;
    for (std::size_t i = 0; i < L; ++i) sum += history[i];
    mean = sum / static_cast<double>(L);
    if (L < 3) return;
    double squares = 0.0;
    for (std::size_t i = 0; i < L; ++i) squares += (history[i] - mean) * (history[i] - mean);
    deviation = std::sqrt(squares / static_cast<double>(L));
}

// ---------------------------------------------------------------------------
// Lock line and etalon stretch

template <class T>
double nrFitFactoryT<T>::getSpectraOffset() {
    using E = RefitElement<T>;
    std::vector<T*>& v = refit_.all;
    model_->getPeaksWithRange(v);
    double sum = 0.0;
    int count = 0;
    for (const T* e : v) {
        if (!E::countsInLock(*e)) continue;
        sum += E::lockDisplacement(*e);
        ++count;
    }
    if (count == 0) return 0.0;
    const std::vector<int> targets = refit_.rampTargets ? refit_.rampTargets() : std::vector<int>();
    if (!targets.empty()) return E::centre(*v[0]) - pts2GHz0(targets[0]);
    // The sum of the displacements, not their mean: the lock's gain was set
    // for it.
    return sum;
}

template <class T>
double nrFitFactoryT<T>::getLockPeakPos() {
    std::vector<T*>& v = refit_.all;
    model_->getAllPeaks(v);
    if (v.empty()) return 0.0;
    return GHz2pts(RefitElement<T>::centre(*v[0]));
}

template <class T>
double nrFitFactoryT<T>::etalonDeviation() {
    if constexpr (std::is_same_v<T, peak>) {
        std::vector<peak*>& v = refit_.all;
        model_->getAllPeaks(v);
        if (v.size() < 2) return 1.0;
        return (v[1]->getParam(0) - v[0]->getParam(0)) / (v[1]->getOrigParam(0) - v[0]->getOrigParam(0));
    } else {
        // A basis model has no line spacing to measure.
        return 1.0;
    }
}

template <class T>
void nrFitFactoryT<T>::adjustEtalon(double deviation) {
    if constexpr (std::is_same_v<T, peak>) {
        std::vector<peak*>& v = refit_.all;
        model_->getPeaksWithRange(v);
        etalonStretch_ = etalonStretch_ / deviation;
        if (v.empty()) return;
        if (!RefitElement<peak>::centreFitted(*v[0])) static_cast<fitFactoryAbstractClass*>(this)->resetEtalon();
    } else {
        (void)deviation;
    }
}

template <class T>
bool nrFitFactoryT<T>::XRunAway(int) {
    if constexpr (std::is_same_v<T, peak>) {
        using E = RefitElement<peak>;
        std::vector<peak*>& v = refit_.all;
        model_->getPeaksWithRange(v);
        double limit = 0.0;
        for (const peak* p : v) limit = std::max(limit, p->getRange());
        model_->getAllPeaks(v);
        for (const peak* p : v)
            if (E::centreFitted(*p) && std::fabs(p->getParam(0) - p->getOrigParam(0)) > limit) return true;
    }
    return false;
}

// ---------------------------------------------------------------------------
// Calibration: each fitter reaches the calibration of its element type; the
// other kind's slots do nothing.

template <class T>
void nrFitFactoryT<T>::setCalCoefficients(double totalPpm, double delta) {
    if constexpr (!std::is_same_v<T, peak>) gasConc_->setCarbonIsotopeCalCoefficients(model_, totalPpm, delta);
}

template <class T>
std::map<moleculeName, double> nrFitFactoryT<T>::setCalCoefficients(std::map<moleculeName, double> measured) {
    if constexpr (std::is_same_v<T, peak>) return gasConc_->setCalCoefficients(model_, std::move(measured));
    return {};
}

template <class T>
std::map<std::string, double> nrFitFactoryT<T>::setCalCoefficients(std::map<std::string, double> measured) {
    if constexpr (!std::is_same_v<T, peak>) return gasConc_->setCalCoefficients(model_, std::move(measured));
    return {};
}

template <class T>
void nrFitFactoryT<T>::setCalGasConcentrations(std::map<std::string, double> concs) {
    if constexpr (!std::is_same_v<T, peak>) {
        // "delta" first, "totalPPM" second; a missing key reads as 0.
        const double delta = concs["delta"];
        const double total = concs["totalPPM"];
        gasConc_->setCarbonConcFromPPMAndDelta(model_, total, delta);
    }
}

template <class T>
void nrFitFactoryT<T>::setCalGasConcentrations1(std::map<std::string, double> concs) {
    if constexpr (!std::is_same_v<T, peak>) gasConc_->setCalGasConc(model_, std::move(concs));
}

template <class T>
void nrFitFactoryT<T>::setCalGasConcentrations(std::map<moleculeName, double> concs) {
    if constexpr (std::is_same_v<T, peak>) gasConc_->setCalGasConc(model_, std::move(concs));
}
