// The element-independent part of the spectrum fitter (nrfitfactoryt.h):
// construction, spectrum intake and frequency axis, the estimates, the fit
// stages, the ring-down correction and the concentrations. Included by the
// source file of each element type, which instantiates the template.
#pragma once

#include <algorithm>
#include <cmath>
#include <iostream>
#include <limits>
#include <sstream>
#include <stdexcept>
#include <type_traits>

#include "core/bootstrap.h"
#include "core/numparse.h"
#include "fit/nrfitfactoryt.h"
#include "io/pressuretemperaturesensors.h"
#include "io/rtdacquisition.h"
#include "lines/baseline.h"
#include "platform/system/clock.h"

namespace vrel::fitdetail {

inline bool finite(double v) { return std::isfinite(v); }

// A number for a message: three significant digits, with a decimal point
// whatever the locale.
inline std::string shown(double v) { return vrel::formatSignificant(v, 3); }

template <class V>
bool allFinite(const V& v, int n) {
    for (int k = 0; k < n; ++k)
        if (!std::isfinite(v[k])) return false;
    return true;
}

// Element k of a per-laser vector, or nullptr when the vector is too short.
template <class V>
auto* perLaser(V& v, int laser) {
    return laser >= 0 && static_cast<std::size_t>(laser) < v.size() ? &v[static_cast<std::size_t>(laser)] : nullptr;
}

}  // namespace vrel::fitdetail

// ---------------------------------------------------------------------------
// Construction and parameter pass-through

template <class T>
nrFitFactoryT<T>::nrFitFactoryT(VRELDAQType* daq, VRELDataType* data, SpectraAbstractClass* model, int laser)
    : daq_(daq), data_(data), model_(model), laser_(laser) {
    if (daq_ == nullptr || data_ == nullptr || model_ == nullptr)
        throw std::invalid_argument("A spectrum fitter needs both records and a spectrum model.");
    static_cast<fitFactoryAbstractClass*>(this)->setShiftFitWindow(false);
    ownedGasConc_ = std::make_unique<gasConcT<T>>(laser_);
    gasConc_ = ownedGasConc_.get();
    static_cast<fitFactoryAbstractClass*>(this)->getVRELStructData();
    // The definition file's baseline at its configured coefficients: the
    // light the configuration expects.
    if (const baseline* configured = model_->getBaseline()) {
        configuredBaseline_ = std::make_unique<baseline>(*configured);
        configuredBaseline_->setParams(configured->getIniParams());
    }
    model_->getAllPeaks(all_);
    if (all_.empty()) report_(kNoElements, "the spectrum model has no element; only its baseline is fitted.");
}

template <class T>
nrFitFactoryT<T>::~nrFitFactoryT() = default;

template <class T>
NRVec<double> nrFitFactoryT<T>::getParams(bool airBroadening) {
    const std::vector<double> p = model_->getParams(airBroadening);
    NRVec<double> out(static_cast<int>(p.size()));
    for (int k = 0; k < out.size(); ++k) out[k] = p[static_cast<std::size_t>(k)];
    return out;
}

template <class T>
std::vector<double> nrFitFactoryT<T>::getSTLParams(bool airBroadening) {
    const NRVec<double> p = getParams(airBroadening);
    return std::vector<double>(p.data(), p.data() + p.size());
}

template <class T>
void nrFitFactoryT<T>::setParams(NRVec<double> a) {
    model_->setParams(a);
}

template <class T>
void nrFitFactoryT<T>::report_(Problem kind, const std::string& message) {
    if ((reported_ & kind) != 0u) return;
    reported_ |= kind;
    std::cerr << "Laser " << laser_ << ": " << message << std::endl;
}

// ---------------------------------------------------------------------------
// Spectrum intake and frequency axis

template <class T>
int nrFitFactoryT<T>::getVRELStructData() {
    using vrel::fitdetail::perLaser;
    const int L = laser_;
    const std::vector<double>* measured = perLaser(data_->measuredSpectra, L);
    if (measured == nullptr) {
        report_(kBadLaser, "the data record holds no spectrum for this laser; nothing is fitted.");
        spectrum_.clear();
        axis_.clear();
        intakeValid_ = false;
        overRange_ = false;
        return 0;
    }

    // The spectrum: at most as many points as the spectrum settings give.
    int n = daq_->spectrumPoints > 0 ? daq_->spectrumPoints : 0;
    if (static_cast<std::size_t>(n) > measured->size()) {
        report_(kShortSpectrum, "the measured spectrum holds fewer points than the spectrum settings give.");
        n = static_cast<int>(measured->size());
    }
    spectrum_.assign(measured->begin(), measured->begin() + n);
    const bool pointsFinite = vrel::fitdetail::allFinite(spectrum_, n);

    // Over range: either extreme beyond +-9.99 V on the detector channel.
    double lowest = 1e10, highest = -1e10;
    for (double v : spectrum_) {
        if (v < lowest) lowest = v;
        if (v > highest) highest = v;
    }
    const double voltsPerBit = Calc_AI_VoltsPerBit(daq_->aiGain[0], daq_->aiRange[0]);
    const int overRange =
        (lowest * voltsPerBit < -kAIRangeLimitVolts || highest * voltsPerBit > kAIRangeLimitVolts) ? 1 : 0;

    // Zero level and frequency axis.
    zeroLevel_ = data_->detectorBackground;
    if (const std::vector<double>* c = perLaser(daq_->axisCoefficients, L)) {
        for (std::size_t k = 0; k < 5 && k < c->size(); ++k) axisCoeff_[k] = (*c)[k];
    }
    static_cast<fitFactoryAbstractClass*>(this)->pts2GHz();

    // The two baseline regions of this laser.
    auto region = [L](const std::vector<int>& v) { return L >= 0 && static_cast<std::size_t>(L) < v.size() ? v[L] : 0; };
    setBaselineRegions(region(daq_->region1Start), region(daq_->region1Length), region(daq_->region2Start),
                       region(daq_->region2Length));

    // Fit region: the longer of two windows (window 0 on a tie), or window 0.
    int first0 = 0, count0 = 0;
    model_->getFitWindow(first0, count0, 0);
    if (model_->twoFit()) {
        int first1 = 0, count1 = 0;
        model_->getFitWindow(first1, count1, 1);
        if (count0 < count1)
            setSpectraRegion(first1, count1);
        else
            setSpectraRegion(first0, count0);
    } else {
        setSpectraRegion(first0, count0);
    }

    // Ring-down floor: a time below 0.1 is replaced by the control value,
    // in the record too.
    double* tau = perLaser(data_->ringDownTime, L);
    if (tau != nullptr && std::fabs(*tau) != daq_->ringDownControl && *tau < 0.1) *tau = daq_->ringDownControl;

    // Cell temperature, pressure and water, handed to the model.
    PressureTemperatureSensors* sensors = daq_->pressureTemperatureSensors;
    double celsius = model_->getSimCelsius(), torr = model_->getSimTorr(), water = 0.0;
    if (sensors != nullptr) {
        celsius = sensors->getTemperature(1);
        torr = sensors->getPressure(0);
        water = sensors->dewPoint;
    }
    tau_ = tau != nullptr ? *tau : std::numeric_limits<double>::quiet_NaN();
    const bool conditionsFinite = std::isfinite(celsius) && std::isfinite(torr) && std::isfinite(water);
    if (conditionsFinite) {
        gasCelsius_ = celsius;
        gasTorr_ = torr;
        // An undefined ring-down time does not reach the model's smoothing.
        model_->setPTTT(torr, celsius, water, std::isfinite(tau_) ? tau_ : daq_->ringDownControl,
                        daq_->ringDownControl);
    } else {
        report_(kBadConditions, "cell pressure, temperature or water is not a number; the spectrum is not fitted.");
    }
    if (!std::isfinite(tau_)) report_(kBadTau, "the ring-down time is not a number; no concentration is reported.");

    // The ring-down correction of the last fit does not carry over.
    tauCorrection_ = 1.0;

    if (!pointsFinite)
        report_(kBadPoints, "the spectrum holds points that are not numbers; it is not fitted.");
    else if (!std::isfinite(zeroLevel_))
        report_(kNoZeroLevel, "the detector's zero level is not measured; its spectra are not fitted.");
    intakeValid_ = pointsFinite && std::isfinite(zeroLevel_) && conditionsFinite && n > 0;
    overRange_ = overRange == 1;
    return overRange;
}

template <class T>
double nrFitFactoryT<T>::pts2GHz0(int i) {
    if (i < 2) return 0.0;
    const double x = static_cast<double>(i);
    const double l = std::log(x);
    return axisCoeff_[0] + axisCoeff_[1] * x + axisCoeff_[2] * x / l + axisCoeff_[3] * l / x + axisCoeff_[4] / x;
}

template <class T>
void nrFitFactoryT<T>::pts2GHz() {
    std::vector<double>* record = vrel::fitdetail::perLaser(data_->frequencyAxis, laser_);
    const int n = static_cast<int>(spectrum_.size());
    axis_.clear();
    for (int i = 0; i < n; ++i) {
        const double v = etalonStretch_ * pts2GHz0(i);
        axis_.push_back(v);
        if (record != nullptr && static_cast<std::size_t>(i) < record->size()) (*record)[static_cast<std::size_t>(i)] = v;
    }
}

template <class T>
double nrFitFactoryT<T>::GHz2pts(double frequency) {
    double result = 0.0;
    const int n = static_cast<int>(axis_.size());
    for (int i = 0; i + 1 < n; ++i) {
        const double a = axis_[static_cast<std::size_t>(i)];
        const double b = axis_[static_cast<std::size_t>(i) + 1];
        const double d = std::fabs(a - b);
        if (d > 1e-10 && std::fabs(frequency - a) <= d && std::fabs(frequency - b) <= d)
            result = i + (frequency - a) / (b - a);
    }
    return result;
}

template <class T>
void nrFitFactoryT<T>::setBaselineRegions(int start1, int length1, int start2, int length2) {
    baselineRegionStart_[0] = start1;
    baselineRegionStart_[1] = start2;
    baselineRegionLength_[0] = length1;
    baselineRegionLength_[1] = length2;
}

template <class T>
void nrFitFactoryT<T>::setSpectraRegion(int start, int count) {
    spectraStart_ = start;
    spectraLength_ = count;
}

template <class T>
bool nrFitFactoryT<T>::windowInside_(int first, int count) const {
    return first >= 0 && count > 0 && static_cast<long>(first) + count <= static_cast<long>(spectrum_.size());
}

// ---------------------------------------------------------------------------
// Estimates

template <class T>
long double nrFitFactoryT<T>::absorption_(double b, int p) const {
    const long double base = static_cast<long double>(b) + zeroLevel_;
    return (base - spectrum_[static_cast<std::size_t>(p)]) / (base - zeroLevel_);
}

template <class T>
std::vector<double> nrFitFactoryT<T>::baselineEst_(bool pointIndex) {
    double mean[2] = {0.0, 0.0};
    double position[2] = {0.0, 0.0};
    bool usable[2] = {false, false};
    for (int k = 0; k < 2; ++k) {
        const int s = baselineRegionStart_[k];
        const int n = baselineRegionLength_[k];
        if (!windowInside_(s, n)) continue;
        long double sum = 0.0L;
        for (int p = s; p < s + n; ++p) sum += spectrum_[static_cast<std::size_t>(p)] - zeroLevel_;
        mean[k] = static_cast<double>(sum / n);
        position[k] = pointIndex ? static_cast<double>(s + n / 2) : axis_[static_cast<std::size_t>(s + n / 2)];
        usable[k] = true;
    }
    if (!usable[0] || !usable[1]) {
        report_(kEmptyRegion, "a baseline region holds no point of the spectrum; the baseline is estimated from the other.");
        if (!usable[0] && !usable[1]) return {std::numeric_limits<double>::quiet_NaN(), 0.0};
        const double m = usable[0] ? mean[0] : mean[1];
        return {m, 0.0};
    }
    const double dx = position[1] - position[0];
    const double slope = std::fabs(dx) <= static_cast<double>(2.220446e-15f) ? 0.0 : (mean[1] - mean[0]) / dx;
    const double offset = ((mean[0] - slope * position[0]) + (mean[1] - slope * position[1])) * 0.5;
    return {offset, slope};
}

template <class T>
void nrFitFactoryT<T>::estNoise_() {
    long double sumSquares = 0.0L;
    int points = 0;
    for (int k = 0; k < 2; ++k) {
        const int s = baselineRegionStart_[k];
        const int n = baselineRegionLength_[k];
        if (!windowInside_(s, n)) continue;
        long double sum = 0.0L;
        for (int p = s; p < s + n; ++p) {
            const double x = axis_[static_cast<std::size_t>(p)];
            const double b = model_->baseline_f(x, p);
            sum += std::fabs(b) < 1e-10 ? 0.0L : absorption_(b, p);
        }
        const long double mean = sum / n;
        for (int p = s; p < s + n; ++p) {
            const double x = axis_[static_cast<std::size_t>(p)];
            const double b = model_->baseline_f(x, p);
            const long double r = std::fabs(b) < 1e-10 ? 0.0L : absorption_(b, p);
            sumSquares += (r - mean) * (r - mean);
        }
        points += n;
    }
    if (points == 0) {
        report_(kEmptyRegion, "both baseline regions hold no point of the spectrum; the noise is taken as 0.");
        noise_ = 0.0;
        return;
    }
    noise_ = static_cast<double>(std::sqrt(sumSquares / points));
}

template <class T>
int nrFitFactoryT<T>::locate_(double frequency) const {
    int index = -1;
    const int n = static_cast<int>(axis_.size());
    for (int i = 0; i + 1 < n; ++i) {
        const double a = axis_[static_cast<std::size_t>(i)];
        const double b = axis_[static_cast<std::size_t>(i) + 1];
        const double d = std::fabs(b - a);
        if (std::fabs(frequency - a) < d || std::fabs(frequency - b) < d) index = i;
    }
    return index;
}

template <class T>
void nrFitFactoryT<T>::estPeakPosition_() {
    using E = FitElement<T>;
    model_->getPeaksWithRange(movable_);
    if (movable_.empty()) return;
    const int n = static_cast<int>(axis_.size());

    // Noise over the ten points before the end of the spectrum, about a
    // straight line through them.
    double noise10 = 1e-10;
    const int last = static_cast<int>(GHz2pts(n > 0 ? axis_.back() : 0.0));
    if (last - 10 >= 0 && last <= n) {
        long double r[10];
        long double mean = 0.0L, early = 0.0L, late = 0.0L;
        for (int k = 0; k < 10; ++k) {
            const int i = last - 10 + k;
            const double x = axis_[static_cast<std::size_t>(i)];
            const double b = model_->baseline_f(x, i);
            r[k] = std::fabs(b) < 1e-10 ? 0.0L : absorption_(b, i);
            mean += r[k];
            if (last - i >= 6)
                early += r[k];
            else
                late += r[k];
        }
        mean /= 10.0L;
        const long double s = 0.2L * (early / 5.0L - late / 5.0L);
        long double sum = 0.0L;
        for (int k = 0; k < 10; ++k) {
            const int d = 10 - k;
            const long double e = r[k] - ((d - 5.0L) * s + mean);
            sum += e * e;
        }
        noise10 = static_cast<double>(std::sqrt(0.1L * sum));
        if (!(noise10 >= 1e-10)) noise10 = 1e-10;
    } else {
        report_(kShortEndNoise, "the spectrum ends before ten points of noise; the noise floor is used.");
    }

    // The absorption maximum in each movable element's window.
    const bool rising = n > 1 && axis_.front() < axis_.back();
    shifts_.clear();
    double shift0 = 0.0;
    for (std::size_t k = 0; k < movable_.size(); ++k) {
        T& element = *movable_[k];
        const double c = E::centre(element);
        const double R = E::range(element);
        const double boundA = rising ? c - R : c + R;
        const double boundB = rising ? c + R : c - R;
        const int iA = locate_(boundA);
        const int iB = locate_(boundB);
        double best = 0.0;
        double xBest = -1e10;
        if (iA == -1 || iB == -1) {
            // Said once for each element: the cause (an axis that does not
            // reach the element's window) stays from spectrum to spectrum.
            if (outOfBoundsSaid_.size() <= k) outOfBoundsSaid_.resize(k + 1, 0);
            if (outOfBoundsSaid_[k] == 0) {
                outOfBoundsSaid_[k] = 1;
                double low = INFINITY, high = -INFINITY;
                for (int i = 2; i < n; ++i) {
                    low = std::min(low, axis_[static_cast<std::size_t>(i)]);
                    high = std::max(high, axis_[static_cast<std::size_t>(i)]);
                }
                std::cerr << "peak  " << k << "   Center range window out of bounds! Laser " << laser_ << ": "
                          << E::describe(element) << "'s window, " << vrel::fitdetail::shown(std::min(boundA, boundB))
                          << " to " << vrel::fitdetail::shown(std::max(boundA, boundB))
                          << " GHz, reaches beyond the frequencies of the spectrum's axis, "
                          << vrel::fitdetail::shown(low) << " to " << vrel::fitdetail::shown(high)
                          << " GHz: it is not searched, and only its amplitude is fitted." << std::endl;
            }
        } else {
            const int w = (iB - iA + 1) / 4;
            for (int i = iA; i <= iB; ++i) {
                const double x = axis_[static_cast<std::size_t>(i)];
                const double full = model_->baseline_f(x, i);
                const double straight = model_->baseline_fest(x, i);
                const double r = std::fabs(full) < 1e-10 ? 0.0 : static_cast<double>(absorption_(straight, i));
                if (!(r > best)) continue;
                // Both neighbours must lie in the spectrum for a maximum.
                const int left = i - w + 1;
                const int right = i + w;
                if (left < 0 || right >= n) continue;
                const double rL = static_cast<double>(
                    absorption_(model_->baseline_fest(axis_[static_cast<std::size_t>(left)], left), left));
                const double rR = static_cast<double>(
                    absorption_(model_->baseline_fest(axis_[static_cast<std::size_t>(right)], right), right));
                if (r > rL && r > rR) {
                    best = r;
                    xBest = x;
                }
            }
        }
        const double snr = std::fabs(noise10) > 1e-10 ? best * 0.707 / noise10 : 0.0;
        double deviation = 0.0;
        if (k == 0)
            shift0 = xBest - c;
        else
            deviation = std::fabs((xBest - c) - shift0);
        if (!(snr > 10.0) || !(deviation < 1.0))
            E::setLowSNR(element, snr, 9.99, 10.0);
        else
            shifts_.push_back(xBest - c);
    }

    // Every element moves by the mean shift.
    double meanShift = 0.0;
    if (!shifts_.empty()) {
        long double sum = 0.0L;
        for (double s : shifts_) sum += s;
        meanShift = static_cast<double>(sum / static_cast<long double>(shifts_.size()));
    }
    model_->shiftPeaks(meanShift);

    // The end-of-spectrum noise weighs the fit; the sliding fit window is
    // not offered.
    noise_ = noise10;
    if (shiftFitWindow_) std::cerr << "Sliding fit window disabled." << std::endl;
}

template <class T>
void nrFitFactoryT<T>::estPeakAmplitudes_(int iterations) {
    using E = FitElement<T>;
    model_->getAllPeaks(all_);
    estimates_.assign(all_.size(), Estimate::NotRun);
    const int n = static_cast<int>(spectrum_.size());
    for (int pass = 0; pass < iterations; ++pass) {
        for (std::size_t k = 0; k < all_.size(); ++k) {
            T* element = all_[k];
            // An amplitude set from the measurement in an earlier pass stays
            // a measured one when a later pass leaves it as it is.
            auto outcome = [this, k](Estimate e) {
                if (estimates_[k] != Estimate::Measured || e == Estimate::NoNoise) estimates_[k] = e;
            };
            const double c = E::centre(*element);
            const int p = static_cast<int>(GHz2pts(c));
            // One past the fit region's last point still counts; never a
            // point outside the spectrum.
            if (p < spectraStart_ || p > spectraStart_ + spectraLength_ || p < 0 || p >= n) {
                outcome(Estimate::Outside);
                continue;
            }
            const double B = model_->baseline_f(c, p);
            if (!(std::fabs(B) > 1e-10)) {
                outcome(Estimate::NoBaseline);
                continue;
            }
            const long double base = static_cast<long double>(B) + zeroLevel_;
            const long double meas = (base - spectrum_[static_cast<std::size_t>(p)]) / (base - zeroLevel_);
            const long double mod = (B - model_->f(c, p)) / (base - zeroLevel_);
            double a = E::amplitude(*element);
            // A noise-free end of the spectrum gives nothing to weigh the
            // absorption against: the amplitude is scaled down, a start for
            // the fit and no measurement.
            if (noise_ <= 1e-10) {
                a *= 0.01;
                outcome(Estimate::NoNoise);
            } else if (E::range(*element) > 1e-6 && meas / noise_ > 2.0L && mod > 1e-6L) {
                const double scaled = static_cast<double>(a * meas / mod);
                if (std::isfinite(scaled)) {
                    a = scaled;
                    outcome(Estimate::Measured);
                } else {
                    outcome(Estimate::NoModel);
                }
            } else if (!(E::range(*element) > 1e-6)) {
                outcome(Estimate::NoRange);
            } else if (!(meas / noise_ > 2.0L)) {
                outcome(Estimate::Weak);
            } else {
                outcome(Estimate::NoModel);
            }
            E::setAmplitude(*element, a);
        }
    }
}

template <class T>
const char* nrFitFactoryT<T>::estimateReason_(Estimate e) {
    switch (e) {
        case Estimate::NotRun: return "no amplitude estimate ran on this spectrum (the rate's estimate count is 0)";
        case Estimate::Measured: return "measured";
        case Estimate::Outside: return "its centre lies outside the fit region";
        case Estimate::NoBaseline: return "the baseline at its centre is zero";
        case Estimate::NoNoise:
            return "the end of the spectrum holds no noise to weigh its absorption against, so its start value is "
                   "only scaled down for a fit";
        case Estimate::NoRange: return "it has no search range, so it keeps its start value";
        case Estimate::Weak: return "its absorption at its centre is within twice the noise";
        case Estimate::NoModel: return "its modelled absorption at its centre is nil";
    }
    return "";
}

// ---------------------------------------------------------------------------
// Fit stages

template <class T>
void nrFitFactoryT<T>::snapshotInto_(std::vector<double>& curve) {
    curve.resize(axis_.size());
    for (std::size_t i = 0; i < axis_.size(); ++i) curve[i] = model_->f(axis_[i], static_cast<int>(i));
}

template <class T>
std::vector<double> nrFitFactoryT<T>::getSnapshotOfFit_() {
    std::vector<double> curve;
    snapshotInto_(curve);
    return curve;
}

template <class T>
void nrFitFactoryT<T>::setFitFlags(NRVec<bool>& flags, int) {
    const std::vector<bool> f = model_->getFitFlags();
    const int n = std::min(flags.size(), static_cast<int>(f.size()));
    for (int k = 0; k < n; ++k) flags[k] = f[static_cast<std::size_t>(k)];
}

template <class T>
void nrFitFactoryT<T>::fitSpectra(std::vector<double>& curve1, std::vector<double>& curve2,
                                  std::vector<double>& curve3, bool show1, bool show2, bool show3,
                                  int estimateIterations, int iterations, int stride, bool feedForward) {
    fitValid_ = intakeValid_;
    estimates_.clear();
    if (!intakeValid_) return;  // reported at intake; the model keeps its parameters
    // A detector without light gives a spectrum of noise about the zero
    // level: nothing to fit, and a fit would only move the model away from
    // the gas for the spectra after it.
    if (!lightOnDetector_()) {
        fitValid_ = false;
        return;
    }

    // Whether this spectrum starts from the previous fit: not when the
    // baseline slope changed sign or by more than half since the start.
    baseline* base = model_->getBaseline();
    const std::vector<bool> baseFlags = base->getFitFlags(0);
    if (baseFlags.size() < 2 || !baseFlags[0] || !baseFlags[1]) baselineEstimateDue_ = false;
    if (!baselineEstimateDue_) feedForward = true;
    const double s0 = base->getIniParams()[1];
    const double s = base->getLastParams()[1];
    if (std::fabs(s0) > 1e-6) {
        if (s / s0 < 0.0) feedForward = false;
        if (std::fabs(std::fabs(s / s0) - 1.0) > 0.5) feedForward = false;
        if (!std::isfinite(s)) feedForward = false;
    }

    // Reset to the starting parameters, or keep the last fit's baseline.
    if (!feedForward) {
        model_->resetSpectra();
    } else {
        model_->resetSpectraFeedForward();
        base->setParams(base->getLastParams());
    }
    model_->skew();

    // Baseline estimate from the baseline regions.
    auto estimateBaseline = [this, base] {
        const std::vector<double> c = baselineEst_(base->isBinFit());
        if (std::isfinite(c[0]) && std::isfinite(c[1])) base->setParams(c);
    };
    if (!feedForward) {
        model_->resetBaseline();
        if (show1) snapshotInto_(curve1);
        estimateBaseline();
        baselineEstimateDue_ = true;
    } else if (baselineEstimateDue_) {
        if (show1) snapshotInto_(curve1);
        estimateBaseline();
        baselineEstimateDue_ = false;
    }

    // Noise, line position and amplitude estimates before the fit.
    const bool peakFit = daq_->bootstrap != nullptr && daq_->bootstrap->get("FIT_TYPE") == "PEAK";
    estNoise_();
    estPeakPosition_();
    estPeakAmplitudes_(estimateIterations);
    if (show2) snapshotInto_(curve2);

    // Fit stages, and once more after re-placing lines that ran away.
    if (daq_->fitEnabled != 0) {
        nrLoop(iterations, iterations, stride);
        if (peakFit) runawayLines_(iterations, stride);
    }

    // The fitted curve for display.
    if (show3) snapshotInto_(curve3);
}

// The light of a spectrum is the mean of its fit region above the zero level.
// Light to measure lies above two floors:
//  - kLightOverNoise times the noise of the dark tail (about its local trend,
//    so that the light's decay in it does not count), and at least one A/D
//    count for a tail without noise: a laser that went out, a blocked beam;
//  - kLeastShareOfUsualLight of the laser's usual light. A dark detector with
//    a small offset (a laser driven below threshold, the ramp picked up on
//    the detector line) is flat and far above the tail's noise, but its fit
//    reads a gas that is not there. A dim laser (3 % of its usual light) is
//    still above it, a dark detector with an offset of 1 % of it is not.
// The usual light is the most light the laser has held: the highest the
// median of its latest kHeldLightSpectra measured spectra has been, taken
// after each of them once there are kLeastHeldSpectra. A median, so that one
// bright spectrum (a reflection, a jump of the laser) sets no bar for the
// spectra after it; the highest, so that a laser whose light fades out over
// many spectra (a failing laser, a fogging window, an alignment that drifts)
// does not take the bar down with it to where the offset of the dark
// detector it leaves passes for light. A laser that dims and stays dim
// measures down to the share above. Until the laser has kLeastHeldSpectra
// measured spectra the light its configuration expects (the definition
// file's baseline over the fit region) judges, but never more than the
// converter reads above the zero level: the configured baseline is a start
// value for the fit, and one far above the converter's range must not refuse
// every spectrum; once the laser's own light is known it judges no more. A
// spectrum refused for want of light, or one beyond the converter's range,
// never counts toward the held light, so a detector that is dark from the
// start, or goes dark after measuring, stays refused.
//
// The operator is told once when the light goes, and once when it has held
// again for the notice's quiet time: a light that comes and goes (a signal
// sitting at the floor) is not said at every spectrum. Each spectrum is
// judged on its own either way.
namespace vrel::fitdetail {
inline constexpr double kLightOverNoise = 10.0;
inline constexpr double kLeastLightCounts = 1.0;
inline constexpr double kLeastShareOfUsualLight = 0.02;
inline constexpr int kLeastHeldSpectra = 8;
}  // namespace vrel::fitdetail

template <class T>
double nrFitFactoryT<T>::configuredLight_() const {
    if (!configuredBaseline_) return 0.0;
    const int first = std::max(spectraStart_, 0);
    const int end = std::min(spectraStart_ + spectraLength_, static_cast<int>(axis_.size()));
    if (end <= first) return 0.0;
    double sum = 0.0;
    for (int i = first; i < end; ++i) sum += configuredBaseline_->f(axis_[static_cast<std::size_t>(i)], i);
    const double light = sum / (end - first);
    return std::isfinite(light) && light > 0.0 ? light : 0.0;
}

template <class T>
double nrFitFactoryT<T>::usualLight_(UsualLight& source) const {
    using namespace vrel::fitdetail;
    if (heldLightCount_ >= kLeastHeldSpectra) {
        source = highestHeldLight_ > heldLightMedian_ ? UsualLight::HeldBefore : UsualLight::Held;
        return highestHeldLight_;
    }
    const double configured = configuredLight_();
    const double limit =
        kAIRangeLimitVolts / Calc_AI_VoltsPerBit(daq_->aiGain[0], daq_->aiRange[0]) - zeroLevel_;
    if (std::isfinite(limit) && limit > 0.0 && configured > limit) {
        source = UsualLight::ConverterLimit;
        return limit;
    }
    source = UsualLight::Configured;
    return configured;
}

template <class T>
void nrFitFactoryT<T>::keepLight_(double light) {
    heldLight_[static_cast<std::size_t>(heldLightNext_)] = light;
    heldLightNext_ = (heldLightNext_ + 1) % kHeldLightSpectra;
    heldLightCount_ = std::min(heldLightCount_ + 1, kHeldLightSpectra);
    if (heldLightCount_ < vrel::fitdetail::kLeastHeldSpectra) return;
    // The lower median: a bright minority does not raise it.
    const auto first = heldLightWork_.begin();
    const auto last = first + heldLightCount_;
    std::copy(heldLight_.begin(), heldLight_.begin() + heldLightCount_, first);
    const auto middle = first + (heldLightCount_ - 1) / 2;
    std::nth_element(first, middle, last);
    heldLightMedian_ = *middle;
    highestHeldLight_ = std::max(highestHeldLight_, heldLightMedian_);
}

template <class T>
bool nrFitFactoryT<T>::fitRegionFrequencies_(double& low, double& high) const {
    const int first = std::max(spectraStart_, 0);
    const int end = std::min(spectraStart_ + spectraLength_, static_cast<int>(axis_.size()));
    low = INFINITY;
    high = -INFINITY;
    for (int i = first; i < end; ++i) {
        const double x = axis_[static_cast<std::size_t>(i)];
        if (!std::isfinite(x)) continue;
        low = std::min(low, x);
        high = std::max(high, x);
    }
    return low <= high;
}

template <class T>
bool nrFitFactoryT<T>::lightOnDetector_() {
    using namespace vrel::fitdetail;
    const int first = std::max(spectraStart_, 0);
    const int end = std::min(spectraStart_ + spectraLength_, static_cast<int>(spectrum_.size()));
    if (end <= first) return true;  // a fit region outside the spectrum is refused by the stages
    double sum = 0.0;
    for (int i = first; i < end; ++i) sum += spectrum_[static_cast<std::size_t>(i)] - zeroLevel_;
    const double light = sum / (end - first);
    const double noise = std::isfinite(data_->darkNoise) ? std::fabs(data_->darkNoise) : 0.0;
    UsualLight source = UsualLight::Configured;
    const double usual = usualLight_(source);
    const double byNoise = kLightOverNoise * noise;
    const double byUsual = kLeastShareOfUsualLight * usual;
    const double least = std::max({byNoise, byUsual, kLeastLightCounts});
    const bool lit = light > least;
    if (lit && !overRange_) keepLight_(light);
    const StateNotice::Say say = noLight_.update(!lit, vrel::clock::current().monotonicSeconds());
    if (say == StateNotice::Say::Nothing) return lit;
    std::ostringstream text;
    text << "Laser " << laser_ << ": ";
    if (say == StateNotice::Say::Started) {
        text << "no light on the detector: the fit region lies " << shown(light)
             << " counts above the zero level, where light to measure lies above " << shown(least) << " counts (";
        if (least == byNoise) {
            text << kLightOverNoise << " times the dark tail's noise of " << shown(noise) << " counts";
        } else if (least == byUsual) {
            text << 100.0 * kLeastShareOfUsualLight << " % of the laser's usual light of " << shown(usual)
                 << " counts, ";
            switch (source) {
                case UsualLight::Held:
                    text << "the median of its last " << heldLightCount_ << " measured spectra";
                    break;
                case UsualLight::HeldBefore:
                    text << "the highest the median of its latest measured spectra has been, which a light that "
                            "fades away does not lower (its last "
                         << heldLightCount_ << " now give " << shown(heldLightMedian_) << " counts)";
                    break;
                case UsualLight::Configured:
                    text << "what its definition file's baseline gives over the fit region";
                    break;
                case UsualLight::ConverterLimit:
                    text << "the most the converter reads above the zero level (its definition file's baseline "
                            "gives "
                         << shown(configuredLight_()) << " counts over the fit region)";
                    break;
            }
        } else {
            text << "one A/D count";
        }
        text << "); its spectra are not measured until the light comes back, which is said once it has held for "
             << shown(StateNotice::kDefaultQuietSeconds) << " s.";
    } else {
        text << "light on the detector again: it has held for " << shown(StateNotice::kDefaultQuietSeconds)
             << " s, the fit region lying " << shown(light) << " counts above the zero level; its spectra are measured.";
    }
    std::cerr << text.str() << std::endl;
    return lit;
}

template <class T>
void nrFitFactoryT<T>::runawayLines_(int iterations, int stride) {
    model_->getPeaksWithRange(lines_);
    if (lines_.empty()) return;
    const double range0 = lines_[0]->getRange();
    const double offset0 = lines_[0]->getParam(0, false) - lines_[0]->getOrigParam(0);
    bool allIn = true;
    for (std::size_t i = 0; i < lines_.size(); ++i) {
        peak& line = *lines_[i];
        const double d = line.getParam(0, false) - line.getOrigParam(0);
        if (!(std::fabs(d) > line.getRange())) continue;
        line.resetParams();
        if (i != 0 && std::fabs(offset0) < range0) line.setParam(line.getOrigParam(0) + offset0, 0);
        line.setFitFlagsForLowSNR(1.0, 9.99, 10.0);
        allIn = false;
    }
    if (!allIn) nrLoop(iterations, iterations, stride);
}

template <class T>
void nrFitFactoryT<T>::loadWindow_(int first, int count, NRVec<double>& x, NRVec<double>& y) const {
    if (x.size() != count) x = NRVec<double>(count);
    if (y.size() != count) y = NRVec<double>(count);
    for (int j = 0; j < count; ++j) {
        x[j] = axis_[static_cast<std::size_t>(first + j)];
        y[j] = spectrum_[static_cast<std::size_t>(first + j)] - zeroLevel_;
    }
}

template <class T>
void nrFitFactoryT<T>::nrLoop(int iterations0, int iterations1, int stride) {
    // The parameter layout fixes the size of the work space.
    const int na = static_cast<int>(model_->getParams(false).size());
    if (covar_.nrows() != na || covar_.ncols() != na) {
        covar_ = NRMat<double>(0.0, na, na);
        alpha_ = NRMat<double>(0.0, na, na);
    } else {
        for (int r = 0; r < na; ++r)
            for (int c = 0; c < na; ++c) covar_[r][c] = alpha_[r][c] = 0.0;
    }
    if (flags_.size() != na) flags_ = NRVec<bool>(false, na);
    for (int k = 0; k < na; ++k) flags_[k] = false;

    int first0 = 0, count0 = 0;
    model_->getFitWindow(first0, count0, 0);
    if (!model_->twoFit()) {
        if (!windowInside_(first0, count0)) {
            report_(kBadWindow, "the fit window lies outside the spectrum; the spectrum is not fitted.");
            fitValid_ = false;
            return;
        }
        loadWindow_(first0, count0, x0_, y0_);
        stage_(x0_, y0_, first0, iterations1, stride, 0);
        return;
    }
    int first1 = 0, count1 = 0;
    model_->getFitWindow(first1, count1, 1);
    if (!windowInside_(first0, count0) || !windowInside_(first1, count1)) {
        report_(kBadWindow, "a fit window lies outside the spectrum; the spectrum is not fitted.");
        fitValid_ = false;
        return;
    }
    loadWindow_(first0, count0, x0_, y0_);
    loadWindow_(first1, count1, x1_, y1_);
    stage_(x0_, y0_, first0, iterations0, stride, 0);
    stage_(x1_, y1_, first1, iterations1, stride, 1);
}

template <class T>
void nrFitFactoryT<T>::stage_(const NRVec<double>& x, const NRVec<double>& y, int first, int iterations, int stride,
                              int pass) {
    {
        const std::vector<double> p = model_->getParams(false);
        const int na = static_cast<int>(p.size());
        if (a_.size() != na) a_ = NRVec<double>(na);
        for (int k = 0; k < na; ++k) a_[k] = p[static_cast<std::size_t>(k)];
    }
    aStart_ = a_;
    setFitFlags(flags_, pass);
    stagePoints_ = x.size();

    double alamda = -1.0;
    lm_.mrqmin(x, y, a_, flags_, covar_, alpha_, chisq_, alamda, stride, first, *model_);
    ++solverCalls_;
    for (int k = 0; k < iterations; ++k) {
        lm_.mrqmin(x, y, a_, flags_, covar_, alpha_, chisq_, alamda, stride, first, *model_);
        ++solverCalls_;
    }
    alamda = 0.0;
    lm_.mrqmin(x, y, a_, flags_, covar_, alpha_, chisq_, alamda, stride, first, *model_);
    ++solverCalls_;

    if (!vrel::fitdetail::allFinite(a_, a_.size()) || !std::isfinite(chisq_)) {
        report_(kSolverDiverged, "the fit gave parameters that are not numbers; the stage's start values are kept.");
        a_ = aStart_;
        fitValid_ = false;
    }
    model_->setParams(a_);
}

// ---------------------------------------------------------------------------
// Ring-down correction, concentrations and concentration feedback

template <class T>
void nrFitFactoryT<T>::CorrectTauForGA() {
    const int i = getSpectraStart() + getSpectraLength() - 1;
    if (i < 0 || static_cast<std::size_t>(i) >= axis_.size()) {
        report_(kBadWindow, "the fit region ends outside the spectrum; the ring-down time is not corrected.");
        return;
    }
    const double x = axis_[static_cast<std::size_t>(i)];
    double b = model_->baseline_f(x, i);
    if (!(b >= 1e-7)) b = 1e-7;
    const double m = model_->f(x, i);
    double h = (b - m) / b;
    if (!(std::fabs(h - 1.0) >= 1e-8)) h = 1e-8;
    tauCorrection_ = 1.0 + h / (1.0 - h);
}

template <class T>
std::map<std::string, double> nrFitFactoryT<T>::getConcentrations() {
    const double tauCorrected = tau_ * tauCorrection_;
    if (double* record = vrel::fitdetail::perLaser(data_->tauGA, laser_)) *record = tauCorrected;
    // A concentration that the calculator could not compute, or one above
    // its range, is reported as not a number: the loggers, rows, pages and
    // outputs see no value rather than the calculator's mark. A measured
    // zero keeps its value.
    std::map<std::string, double> result = gasConc_->measurements(
        gasConc_->gasConcentrations(*model_, daq_, data_, gasCelsius_, gasTorr_, tauCorrected, tau_));
    // A spectrum that could not be fitted, or an undefined ring-down time,
    // gives no measurement: every reported element is marked NaN.
    if (!fitValid_ || !intakeValid_ || !std::isfinite(tauCorrected)) {
        for (auto& entry : result) entry.second = std::numeric_limits<double>::quiet_NaN();
    }
    // With the spectral fit off the concentrations are those of the
    // estimates: an element whose amplitude the estimate did not set from
    // this spectrum's absorption has no measurement. The calculator reports
    // the last reported element of a name.
    if (daq_->fitEnabled == 0) {
        using E = FitElement<T>;
        model_->getAllPeaks(all_);
        for (auto& entry : result) {
            for (std::size_t k = all_.size(); k-- > 0;) {
                if (!E::reported(*all_[k]) || E::resultName(*all_[k]) != entry.first) continue;
                const Estimate e = k < estimates_.size() ? estimates_[k] : Estimate::NotRun;
                if (e != Estimate::Measured) {
                    if (!std::isnan(entry.second))
                        report_(kNotEstimated, "with the spectral fit off, the estimate did not measure " +
                                                   E::describe(*all_[k]) + ": " + estimateReason_(e) +
                                                   "; it is reported as not a number while the fit is off.");
                    entry.second = std::numeric_limits<double>::quiet_NaN();
                }
                break;
            }
        }
    }
    // An element whose centre lies outside the frequencies of the fit region
    // (an axis of the wrong sign or offset, named at start-up) is fitted to
    // the far wing of its line at most: no measurement. The calculator
    // reports the last reported element of a name.
    double low = 0.0, high = 0.0;
    if (fitRegionFrequencies_(low, high)) {
        using E = FitElement<T>;
        model_->getAllPeaks(all_);
        for (auto& entry : result) {
            for (auto element = all_.rbegin(); element != all_.rend(); ++element) {
                if (!E::reported(**element) || E::resultName(**element) != entry.first) continue;
                const double centre = E::centre(**element);
                if (!(centre >= low && centre <= high)) entry.second = std::numeric_limits<double>::quiet_NaN();
                break;
            }
        }
    }
    return result;
}

template <class T>
void nrFitFactoryT<T>::updateAllConcDependence() {
    if constexpr (std::is_same_v<T, peak>) model_->updateAllConcDependence(concMap_, waterConc_);
}

#include "fit/nrfitfactoryt_refit_impl.h"
