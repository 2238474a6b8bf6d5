#include "io/ringdownfit.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <iostream>
#include <utility>
#include <vector>

#include "core/vreltypes.h"

namespace ringdown {

void mrqcof(std::span<const double> y, Vec3& a, Mat3& alpha, Vec3& beta, double& chisq, int n) {
    for (auto& row : alpha) row.fill(0.0);
    beta.fill(0.0);
    chisq = 0.0;

    // Keep the parameters where the model stays meaningful; a trial step
    // beyond a guard is evaluated at the guard.
    double& amp = a[0];
    double& tau = a[1];
    double& off = a[2];
    if (tau < 0.1) tau = 0.1;
    if (tau > 2000.0) tau = 2000.0;
    if (amp > 1e5) amp = 1e5;
    if (amp < -1e5) amp = -1e5;
    if (std::fabs(amp) < 1e-4) amp = amp >= 0.0 ? 1e-4 : -1e-4;
    if (off > 1e5) off = 1e5;
    if (off < -1e5) off = -1e5;

    const double step = std::exp(-1.0 / tau);
    const double tau2 = tau * tau;
    double e = 1.0;
    for (int i = 0; i < n; ++i) {
        const double ae = amp * e;
        const double ymod = ae + off;
        const Vec3 dyda{e, i * ae / tau2, 1.0};
        const double dy = y[i] - ymod;
        for (int j = 0; j < 3; ++j) {
            for (int k = 0; k <= j; ++k) alpha[j][k] += dyda[j] * dyda[k];
            beta[j] += dy * dyda[j];
        }
        chisq += dy * dy;
        e *= step;
    }
    for (int j = 1; j < 3; ++j)
        for (int k = 0; k < j; ++k) alpha[k][j] = alpha[j][k];
}

void gaussj(Mat3& a, Vec3& b) {
    constexpr int n = 3;
    constexpr double kPivotFloor = 1e-6;
    int indxc[n]{}, indxr[n]{}, ipiv[n]{};
    for (int i = 0; i < n; ++i) {
        double big = 0.0;
        int irow = 0, icol = 0;
        for (int j = 0; j < n; ++j) {
            if (ipiv[j] == 1) continue;
            for (int k = 0; k < n; ++k) {
                if (ipiv[k] == 0 && std::fabs(a[j][k]) >= big) {
                    big = std::fabs(a[j][k]);
                    irow = j;
                    icol = k;
                }
            }
        }
        ++ipiv[icol];
        if (irow != icol) {
            std::swap(a[irow], a[icol]);
            std::swap(b[irow], b[icol]);
        }
        indxr[i] = irow;
        indxc[i] = icol;
        double pivot = a[icol][icol];
        if (std::fabs(pivot) < kPivotFloor) pivot = pivot >= 0.0 ? kPivotFloor : -kPivotFloor;
        const double pivinv = 1.0 / pivot;
        a[icol][icol] = 1.0;
        for (int l = 0; l < n; ++l) a[icol][l] *= pivinv;
        b[icol] *= pivinv;
        for (int ll = 0; ll < n; ++ll) {
            if (ll == icol) continue;
            const double dum = a[ll][icol];
            a[ll][icol] = 0.0;
            for (int l = 0; l < n; ++l) a[ll][l] -= a[icol][l] * dum;
            b[ll] -= b[icol] * dum;
        }
    }
    for (int l = n - 1; l >= 0; --l) {
        if (indxr[l] == indxc[l]) continue;
        for (int k = 0; k < n; ++k) std::swap(a[k][indxr[l]], a[k][indxc[l]]);
    }
}

void mrqmin(std::span<const double> y, Vec3& a, Mat3& covar, Mat3& alpha, double& chisq, double& alamda, int n,
            StepState& state) {
    if (alamda < 0.0) {
        alamda = 0.001;
        mrqcof(y, a, alpha, state.beta, chisq, n);
        state.ochisq = chisq;
        state.atry = a;
    }
    covar = alpha;
    for (int j = 0; j < 3; ++j) covar[j][j] = alpha[j][j] * (1.0 + alamda);
    Mat3 work = covar;
    Vec3 step = state.beta;
    gaussj(work, step);
    covar = work;
    state.da = step;
    if (alamda == 0.0) {
        state = StepState{};
        return;
    }
    for (int j = 0; j < 3; ++j) state.atry[j] = a[j] + state.da[j];
    mrqcof(y, state.atry, covar, state.da, chisq, n);
    if (chisq < state.ochisq) {
        alamda *= 0.1;
        state.ochisq = chisq;
        alpha = covar;
        state.beta = state.da;
        a = state.atry;
    } else {
        alamda *= 10.0;
        chisq = state.ochisq;
    }
}

}  // namespace ringdown

double stdev(std::span<const double> values, double mean, int n) {
    if (n < 2) return 0.0;
    double sum = 0.0;
    for (int i = 0; i < n; ++i) {
        const double d = values[i] - mean;
        sum += d * d;
    }
    const double meanSquare = sum / n;
    return meanSquare > 0.0 ? std::sqrt(meanSquare) : 0.0;
}

namespace {

// Mean of w samples from y[i] on, less the baseline.
double windowLevel(std::span<const double> y, int i, int w, double divisor, double baseline) {
    double sum = 0.0;
    for (int k = 0; k < w; ++k) sum += y[i + k];
    return sum / divisor - baseline;
}

}  // namespace

int ExpPreProcess(int n, std::span<const double> y, const RingDownSettings& settings, double snr, int& m,
                  std::span<double> yd, std::array<double, 3>& a, int& start) {
    const int w = static_cast<int>(settings[kRdWindow]);
    const int nb = static_cast<int>(settings[kRdBaseline]);
    // The windows must fit the curve: a window or baseline block longer than
    // the curve, or an output too small, would read or write past the arrays.
    if (n < 1 || w < 1 || nb < 1 || nb > n || static_cast<std::size_t>(n) > y.size() ||
        static_cast<std::size_t>(n) > yd.size())
        return kExpBadGeometry;

    // Baseline and noise from the end of the curve.
    const std::span<const double> tail = y.subspan(n - nb, nb);
    double baseline = 0.0;
    for (double v : tail) baseline += v;
    baseline /= nb;
    const double noise = stdev(tail, baseline, nb);

    // Decay start: the first window whose mean comes within the start level
    // of the baseline. A negative first sample is taken as 0.
    const double divisor = settings[kRdWindow];
    int i = std::max(0, static_cast<int>(settings[kRdFirstSample]));
    const int searchEnd = static_cast<int>(n - settings[kRdWindow]);
    double d = 0.0;
    for (; i < searchEnd; ++i) {
        d = windowLevel(y, i, w, divisor, baseline);
        if (std::fabs(d) <= std::fabs(settings[kRdStartLevel])) break;
    }
    if (i >= n - w - 10) return kExpNoStart;
    start = i;

    // 1/e point of the decay.
    for (; i < n - w - 10; ++i) {
        if (std::fabs(windowLevel(y, i, w, divisor, baseline)) < std::fabs(0.368 * d)) break;
    }

    int dec = (i - start) / 10;
    if (dec < 2) dec = 1;
    m = (n - start) / dec;
    if (m < 10) return kExpTooShort;

    for (int j = 0; j < m; ++j) {
        double sum = 0.0;
        const int first = start + dec * j;
        for (int k = 0; k < dec; ++k) sum += y[first + k];
        yd[j] = sum / dec;
    }

    // Two-point estimate from the sums of two consecutive blocks of h points.
    int h = ((i - start) / dec) / 2 + 3;
    if (m < 2 * h) h = m / 2;
    double s1 = 0.0, s2 = 0.0;
    for (int j = 0; j < h; ++j) s1 += yd[j];
    for (int j = h; j < 2 * h; ++j) s2 += yd[j];
    s1 -= h * baseline;
    s2 -= h * baseline;

    if (s2 == 0.0) return kExpZeroHalfSum;
    const double ratio = s1 / s2;
    if (std::fabs(ratio) > 1000.0) return kExpRatioTooLarge;
    if (ratio < 1.1) return kExpRatioTooSmall;

    const double tau = h / std::log(ratio);
    const double amp = s1 / ((1.0 - std::exp(-h / tau)) * tau);
    a = {amp, tau, baseline};

    if (snr * noise > std::fabs(amp)) return kExpBelowNoise;

    const double fitted = tau * settings[kRdDecayTimes];
    if (fitted < m) m = static_cast<int>(fitted);
    return dec;
}

double ExpLMFit(int n, std::span<double> work, std::span<const double> yd, std::array<double, 3>& a) {
    // Never copy more points than either array holds.
    n = static_cast<int>(std::min({static_cast<std::size_t>(std::max(n, 0)), work.size(), yd.size()}));
    for (int i = 0; i < n; ++i) work[i] = yd[i];
    const std::span<const double> y(work.data(), static_cast<std::size_t>(n));
    ringdown::StepState state;
    ringdown::Mat3 covar{}, alpha{};
    double chisq = 0.0;
    double alamda = -1.0;
    for (int step = 0; step < 3; ++step) ringdown::mrqmin(y, a, covar, alpha, chisq, alamda, n, state);
    alamda = 0.0;
    ringdown::mrqmin(y, a, covar, alpha, chisq, alamda, n, state);
    return chisq;
}

namespace {

// Fewest decimated points a decay needs.
constexpr int kMinDecimatedPoints = 10;

// Checks that the laser and the record's ring-down arrays can serve a fit;
// writes the reason to standard error when they cannot.
bool inputUsable(const VRELDAQType& daq, const VRELDataType& data, int laser) {
    const auto holds = [laser](const auto& perLaser) {
        return laser >= 0 && static_cast<std::size_t>(laser) < perLaser.size();
    };
    if (!holds(data.ringDownSums) || !holds(data.ringDownCounts) || !holds(data.ringDownCurves) ||
        !holds(data.ringDownFitParams) || !holds(data.ringDownAmplitude) || !holds(data.ringDownTime) ||
        !holds(data.ringDownOffset) || !holds(data.ringDownStartPoint) || !holds(daq.ringDownMinSnr)) {
        std::cerr << "Ringdown fit: no ring-down data for laser " << laser << "." << std::endl;
        return false;
    }
    const int length = daq.ringDownLength;
    const auto u = static_cast<std::size_t>(length);
    if (length < 1 || data.ringDownCurves[laser].size() < u || data.ringDownFitParams[laser].size() < u) {
        std::cerr << "Ringdown fit: ring-down length " << length << " does not fit the curve buffers of laser "
                  << laser << "." << std::endl;
        return false;
    }
    if (data.ringDownWork.size() < static_cast<std::size_t>(kMinDecimatedPoints)) {
        std::cerr << "Ringdown fit: the work buffer holds only " << data.ringDownWork.size() << " values."
                  << std::endl;
        return false;
    }
    if (!(daq.aiSampleRate > 0.0)) {
        std::cerr << "Ringdown fit: A/D sample rate " << daq.aiSampleRate << " is not positive." << std::endl;
        return false;
    }
    return true;
}

}  // namespace

int RingDownFit(VRELDAQType* daq, VRELDataType* data, int laser) {
    if (!inputUsable(*daq, *data, laser)) {
        const bool resultsHeld = laser >= 0 && static_cast<std::size_t>(laser) < data->ringDownAmplitude.size() &&
                                 static_cast<std::size_t>(laser) < data->ringDownOffset.size() &&
                                 static_cast<std::size_t>(laser) < data->ringDownStartPoint.size();
        std::cerr << "Ringdown fit failed." << std::endl;
        if (resultsHeld) {
            data->ringDownAmplitude[laser] = 0.0;
            data->ringDownOffset[laser] = 0.0;
            data->ringDownStartPoint[laser] = 0.0;
        }
        return kRingDownFitBadInput;
    }

    const double usPerSample = 1e6 / daq->aiSampleRate;
    const RingDownSettings settings{static_cast<double>(daq->ringDownMinSnr[laser]), 2000.0, 3.0, 10.0, 20.0};
    const int length = daq->ringDownLength;

    const std::vector<std::int32_t>& sums = data->ringDownSums[laser];
    const std::vector<int>& counts = data->ringDownCounts[laser];
    std::vector<double>& curve = data->ringDownCurves[laser];
    std::vector<double>& decimated = data->ringDownFitParams[laser];
    std::vector<double>& work = data->ringDownWork;

    double ampSum = 0.0, offSum = 0.0, tauSum = 0.0;
    int fits = 0;
    int start = 0;

    // A group is read only when all of its sums lie inside the array: sums
    // sized for fewer groups than the counts announce are never read past.
    const std::size_t groupsHeld = sums.size() / static_cast<std::size_t>(length);
    std::size_t g = 0;
    for (; g < counts.size() && counts[g] != 0; ++g) {
        if (g >= groupsHeld) {
            std::cerr << "Ringdown fit: the ring-down sums of laser " << laser << " hold " << groupsHeld
                      << " groups; later groups are not read." << std::endl;
            break;
        }
        const std::int64_t count = counts[g];
        const std::int32_t* groupSums = sums.data() + g * static_cast<std::size_t>(length);
        // The mean decay in whole counts: the integer division is deliberate.
        // The board's sums are integers and the decay has always been fitted
        // to their truncated means, so the fitted times stay as they were.
        for (int i = 0; i < length; ++i) curve[i] = static_cast<double>(groupSums[i] / count);

        std::array<double, 3> a{};
        int m = 0;
        const int dec = ExpPreProcess(length, curve, settings, 3.0, m, decimated, a, start);
        if (dec <= 0) continue;
        // The fit copies its points into the work buffer; a decay longer than
        // the buffer is fitted over its first part.
        if (static_cast<std::size_t>(m) > work.size()) m = static_cast<int>(work.size());
        ExpLMFit(m, work, decimated, a);
        ++fits;
        tauSum += dec * usPerSample * a[1];
        ampSum += a[0];
        offSum += a[2];
    }

    if (fits > 0) {
        data->ringDownAmplitude[laser] = ampSum / fits;
        data->ringDownOffset[laser] = offSum / fits;
        data->ringDownTime[laser] = tauSum / fits;
        data->ringDownStartPoint[laser] = daq->NSparse > 0 ? static_cast<double>(start) / daq->NSparse : start;
        return kRingDownFitOk;
    }

    std::cerr << "Ringdown fit failed." << std::endl;
    data->ringDownAmplitude[laser] = 0.0;
    data->ringDownOffset[laser] = 0.0;
    data->ringDownStartPoint[laser] = 0.0;
    return kRingDownFitFailed;
}
