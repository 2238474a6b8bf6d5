// Ring-down decay fit: recovery of known decays, the failure codes, the
// grouped sums as the fit reads them, and the guards on the record's arrays.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "core/inifileio.h"
#include "core/vreltypes.h"
#include "io/ringdownfit.h"

namespace {

constexpr int kLength = 564;          // ring-down segment of the one-spectrum-per-scan geometry
constexpr double kSampleRate = 1.25e6;  // 0.8 us per sample
constexpr double kUsPerSample = 1e6 / kSampleRate;
const RingDownSettings kSettings{0.0, 2000.0, 3.0, 10.0, 20.0};

using Curve = std::function<double(int)>;

Curve decay(double amp, double tau, double offset) {
    return [=](int i) { return amp * std::exp(-i / tau) + offset; };
}

std::vector<double> sample(const Curve& y, int n = kLength) {
    std::vector<double> v(n);
    for (int i = 0; i < n; ++i) v[i] = y(i);
    return v;
}

// Mean of dec consecutive samples of a pure decay, relative to its first:
// the amplitude a decimated fit of that decay must find.
double decimationFactor(double tau, int dec) {
    double s = 0.0;
    for (int k = 0; k < dec; ++k) s += std::exp(-k / tau);
    return s / dec;
}

struct Records {
    VRELDAQType daq;
    VRELDataType data;
    Records() {
        DefaultSetup(&daq, &data);
        daq.ringDownLength = kLength;
        daq.aiSampleRate = kSampleRate;
        daq.NSparse = 16;
    }
    // Stores group g of a laser as the acquisition co-adds it: count tails
    // summed into 32-bit integers.
    void putGroup(int laser, int g, int count, const Curve& y) {
        auto& sums = data.ringDownSums[laser];
        for (int i = 0; i < daq.ringDownLength; ++i)
            sums[g * daq.ringDownLength + i] = static_cast<std::int32_t>(std::llround(count * y(i)));
        data.ringDownCounts[laser][g] = count;
    }
};

int fitLaser(Records& r, int laser, std::string* err = nullptr) {
    testing::internal::CaptureStderr();
    const int code = RingDownFit(&r.daq, &r.data, laser);
    const std::string text = testing::internal::GetCapturedStderr();
    if (err) *err = text;
    return code;
}

// Inverse of a symmetric 3 x 3 matrix by cofactors.
ringdown::Mat3 inverse3(const ringdown::Mat3& m) {
    ringdown::Mat3 c{};
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) {
            const int i1 = (i + 1) % 3, i2 = (i + 2) % 3, j1 = (j + 1) % 3, j2 = (j + 2) % 3;
            c[j][i] = m[i1][j1] * m[i2][j2] - m[i1][j2] * m[i2][j1];
        }
    const double det = m[0][0] * c[0][0] + m[0][1] * c[1][0] + m[0][2] * c[2][0];
    for (auto& row : c)
        for (double& v : row) v /= det;
    return c;
}

}  // namespace

TEST(RingDownFit, PreProcessAndFitRecoverAnExactDecay) {
    // tau 40 samples, amplitude under the start level: the decay starts at 0.
    const double amp = 1500.0, tau = 40.0, offset = 300.0;
    const std::vector<double> y = sample(decay(amp, tau, offset));
    std::vector<double> yd(kLength), work(1024);
    std::array<double, 3> a{};
    int m = 0, start = -1;
    const int dec = ExpPreProcess(kLength, y, kSettings, 3.0, m, yd, a, start);
    ASSERT_GT(dec, 1);
    EXPECT_EQ(start, 0);
    EXPECT_LE(m, static_cast<int>(10 * a[1]));
    // The estimate is close, the fit is exact.
    EXPECT_NEAR(a[1] * dec, tau, 0.1 * tau);
    ExpLMFit(m, work, yd, a);
    EXPECT_NEAR(a[1] * dec, tau, 1e-6 * tau);
    EXPECT_NEAR(a[0], amp * decimationFactor(tau, dec), 1e-6 * amp);
    EXPECT_NEAR(a[2], offset, 1e-6);
}

TEST(RingDownFit, LargeDecayStartsWhereItComesWithinTheStartLevel) {
    const double amp = 30000.0, tau = 50.0, offset = -200.0;
    Records r;
    r.putGroup(0, 0, 1, decay(amp, tau, offset));
    ASSERT_EQ(fitLaser(r, 0), kRingDownFitOk);
    const int start = static_cast<int>(std::lround(r.data.ringDownStartPoint[0] * r.daq.NSparse));
    // The start is the first 3-sample window within 2000 counts of the baseline.
    const auto window = [&](int i) {
        double s = 0;
        for (int k = 0; k < 3; ++k) s += amp * std::exp(-(i + k) / tau);
        return s / 3;
    };
    ASSERT_GT(start, 0);
    EXPECT_LE(window(start), 2000.0 + 1.0);
    EXPECT_GT(window(start - 1), 2000.0 - 1.0);
    EXPECT_NEAR(r.data.ringDownTime[0], tau * kUsPerSample, 0.005 * tau * kUsPerSample);
    EXPECT_NEAR(r.data.ringDownOffset[0], offset, 1.0);
    // The amplitude is that of the decay at its start, lowered slightly by
    // the averaging of the decimation (a factor of at most ten samples).
    const double atStart = amp * std::exp(-start / tau);
    EXPECT_LE(r.data.ringDownAmplitude[0], atStart * 1.001);
    EXPECT_GE(r.data.ringDownAmplitude[0], atStart * decimationFactor(tau, 10) * 0.999);
}

TEST(RingDownFit, TimeIsDecimationTimesSamplePeriodTimesFittedPoints) {
    // tau of 20 samples: decimation 2, a fitted tau of 10 points, 16 us.
    Records r;
    r.putGroup(0, 0, 4, decay(1500.0, 20.0, 100.0));
    ASSERT_EQ(fitLaser(r, 0), kRingDownFitOk);
    EXPECT_NEAR(r.data.ringDownTime[0], 16.0, 0.05);
    EXPECT_NEAR(r.data.ringDownOffset[0], 100.0, 1.0);
    EXPECT_NEAR(r.data.ringDownAmplitude[0], 1500.0 * decimationFactor(20.0, 2), 5.0);
    EXPECT_DOUBLE_EQ(r.data.ringDownStartPoint[0], 0.0);
}

TEST(RingDownFit, NoisyDecayIsRecoveredWithinItsUncertainty) {
    // Gaussian noise on every sample; the expected spread of the fitted
    // parameters follows from the Jacobian of the model at the true values
    // over the decimated points the fit uses (noise sigma / sqrt(dec)).
    const double amp = 1200.0, tau = 35.0, offset = 250.0, sigma = 15.0;
    std::mt19937 gen(20240611);
    std::normal_distribution<double> noise(0.0, sigma);
    double sumSqTau = 0.0;
    const int trials = 40;
    for (int t = 0; t < trials; ++t) {
        std::vector<double> y = sample(decay(amp, tau, offset));
        for (double& v : y) v += noise(gen);
        std::vector<double> yd(kLength), work(1024);
        std::array<double, 3> a{};
        int m = 0, start = 0;
        const int dec = ExpPreProcess(kLength, y, kSettings, 3.0, m, yd, a, start);
        ASSERT_GT(dec, 0) << "trial " << t;
        ExpLMFit(m, work, yd, a);

        const double tauDec = tau / dec;
        const double ampDec = amp * std::exp(-start / tau) * decimationFactor(tau, dec);
        ringdown::Mat3 jtj{};
        for (int i = 0; i < m; ++i) {
            const double e = std::exp(-i / tauDec);
            const double g[3] = {e, i * ampDec * e / (tauDec * tauDec), 1.0};
            for (int j = 0; j < 3; ++j)
                for (int k = 0; k < 3; ++k) jtj[j][k] += g[j] * g[k];
        }
        const ringdown::Mat3 cov = inverse3(jtj);
        const double s2 = sigma * sigma / dec;
        const double sdAmp = std::sqrt(s2 * cov[0][0]), sdTau = std::sqrt(s2 * cov[1][1]),
                     sdOff = std::sqrt(s2 * cov[2][2]);
        EXPECT_LT(std::fabs(a[0] - ampDec), 4.0 * sdAmp) << "trial " << t;
        EXPECT_LT(std::fabs(a[1] - tauDec), 4.0 * sdTau) << "trial " << t;
        EXPECT_LT(std::fabs(a[2] - offset), 4.0 * sdOff) << "trial " << t;
        sumSqTau += std::pow((a[1] - tauDec) / sdTau, 2);
    }
    // Over all trials the scatter matches the stated uncertainty.
    EXPECT_LT(std::sqrt(sumSqTau / trials), 1.5);
}

TEST(RingDownFit, PreProcessFailureCodes) {
    const int n = kLength;
    struct Case {
        const char* name;
        Curve y;
        RingDownSettings settings;
        int code;
    };
    const std::vector<Case> cases = {
        // Still rising steeply at the end: no window comes near the baseline in time.
        {"no start", [](int i) { return 1000.0 * i; }, kSettings, kExpNoStart},
        {"first sample past the end", decay(1500, 40, 0), {n - 5.0, 2000, 3, 10, 20}, kExpNoStart},
        {"flat curve", [](int) { return 300.0; }, kSettings, kExpZeroHalfSum},
        // Decay so fast that the second half-sum is almost nothing.
        {"ratio above 1000", decay(1500, 0.4, 0), kSettings, kExpRatioTooLarge},
        // Nothing early, a bump later: the early half-sum is below 1.1 x the later one.
        {"early below later", [](int i) { return (i >= 300 && i < 500) ? 1300.0 : 300.0; }, kSettings,
         kExpRatioTooSmall},
        // Amplitude 100 over a tail whose noise is 50: below 3 x noise.
        {"below noise",
         [n](int i) { return 100.0 * std::exp(-i / 40.0) + (i >= n - 20 ? (i % 2 ? 50.0 : -50.0) : 0.0); },
         kSettings, kExpBelowNoise},
        {"window longer than the curve", decay(1500, 40, 0), {0, 2000, 3, 10, n + 1.0}, kExpBadGeometry},
    };
    for (const Case& c : cases) {
        const std::vector<double> y = sample(c.y, n);
        std::vector<double> yd(n);
        std::array<double, 3> a{};
        int m = 0, start = 0;
        EXPECT_EQ(ExpPreProcess(n, y, c.settings, 3.0, m, yd, a, start), c.code) << c.name;
    }
    // An output buffer shorter than the curve is refused rather than overrun.
    const std::vector<double> y = sample(decay(1500, 40, 0), n);
    std::vector<double> shortOut(n / 2);
    std::array<double, 3> a{};
    int m = 0, start = 0;
    EXPECT_EQ(ExpPreProcess(n, y, kSettings, 3.0, m, shortOut, a, start), kExpBadGeometry);
}

TEST(RingDownFit, NegativeFirstSampleIsTakenAsZero) {
    const std::vector<double> y = sample(decay(1500, 40, 10));
    std::vector<double> yd(kLength);
    std::array<double, 3> a{};
    int m = 0, start = -1;
    EXPECT_GT(ExpPreProcess(kLength, y, {-50.0, 2000, 3, 10, 20}, 3.0, m, yd, a, start), 0);
    EXPECT_EQ(start, 0);
}

TEST(RingDownFit, StdevIsThePopulationDeviation) {
    const std::vector<double> v{2, 4, 4, 4, 5, 5, 7, 9};
    EXPECT_DOUBLE_EQ(stdev(v, 5.0, 8), 2.0);
    EXPECT_DOUBLE_EQ(stdev(v, 5.0, 1), 0.0);
    EXPECT_DOUBLE_EQ(stdev(std::vector<double>{3, 3, 3}, 3.0, 3), 0.0);
}

TEST(RingDownFit, CurvatureGuardsHoldTheParametersInRange) {
    // A trial beyond a guard is evaluated at the guard.
    const std::vector<double> y = sample(decay(500, 5, 10), 50);
    struct Case {
        ringdown::Vec3 in, guarded;
    };
    const std::vector<Case> cases = {
        {{500, 0.01, 10}, {500, 0.1, 10}},     {{500, 5000, 10}, {500, 2000, 10}},
        {{2e5, 5, 10}, {1e5, 5, 10}},          {{-2e5, 5, 10}, {-1e5, 5, 10}},
        {{1e-6, 5, 10}, {1e-4, 5, 10}},        {{-1e-6, 5, 10}, {-1e-4, 5, 10}},
        {{0.0, 5, 10}, {1e-4, 5, 10}},         {{500, 5, 3e5}, {500, 5, 1e5}},
        {{500, 5, -3e5}, {500, 5, -1e5}},
    };
    for (const Case& c : cases) {
        ringdown::Vec3 a = c.in, beta{};
        ringdown::Mat3 alpha{};
        double chisq = -1;
        ringdown::mrqcof(y, a, alpha, beta, chisq, 50);
        EXPECT_EQ(a, c.guarded);
        double expected = 0;
        for (int i = 0; i < 50; ++i) expected += std::pow(y[i] - (c.guarded[0] * std::exp(-i / c.guarded[1]) + c.guarded[2]), 2);
        EXPECT_NEAR(chisq, expected, 1e-9 * (1 + expected));
    }
}

TEST(RingDownFit, CurvatureMatchesCentralDifferences) {
    std::vector<double> y = sample(decay(800, 12, 40), 120);
    for (int i = 0; i < 120; i += 3) y[i] += 7.0;  // away from the minimum
    ringdown::Vec3 a{700, 14, 30}, beta{};
    ringdown::Mat3 alpha{};
    double chisq = 0;
    ringdown::mrqcof(y, a, alpha, beta, chisq, 120);
    const auto chi = [&](ringdown::Vec3 p) {
        double s = 0;
        for (int i = 0; i < 120; ++i) s += std::pow(y[i] - (p[0] * std::exp(-i / p[1]) + p[2]), 2);
        return s;
    };
    // beta is minus half the gradient of chi-square.
    for (int j = 0; j < 3; ++j) {
        const double h = 1e-5 * std::fabs(a[j]);
        ringdown::Vec3 up = a, dn = a;
        up[j] += h;
        dn[j] -= h;
        EXPECT_NEAR(beta[j], -(chi(up) - chi(dn)) / (4 * h), 1e-5 * (1 + std::fabs(beta[j])));
    }
    EXPECT_EQ(alpha[0][1], alpha[1][0]);
    EXPECT_EQ(alpha[0][2], alpha[2][0]);
    EXPECT_EQ(alpha[1][2], alpha[2][1]);
}

TEST(RingDownFit, StepAtTheMinimumFailsAndKeepsChiSquare) {
    // Data that the model reproduces to the last bit (its exponential is a
    // running product), so no step can lower chi-square below 0.
    std::vector<double> y(100);
    double e = 1.0;
    for (double& v : y) {
        v = 800 * e + 40;
        e *= std::exp(-1.0 / 12);
    }
    ringdown::Vec3 a{800, 12, 40};
    ringdown::Mat3 covar{}, alpha{};
    ringdown::StepState state;
    double chisq = 0, alamda = -1;
    ringdown::mrqmin(y, a, covar, alpha, chisq, alamda, 100, state);
    EXPECT_DOUBLE_EQ(alamda, 0.01);
    EXPECT_EQ(chisq, 0.0);
    EXPECT_EQ(a, (ringdown::Vec3{800, 12, 40}));

    // From a start off the minimum a step succeeds and lowers chi-square.
    ringdown::Vec3 b{700, 14, 30};
    ringdown::StepState fresh;
    double chi2 = 0, lam = -1;
    ringdown::Vec3 setup = b, beta{};
    double chi0 = 0;
    ringdown::mrqcof(y, setup, alpha, beta, chi0, 100);
    ringdown::mrqmin(y, b, covar, alpha, chi2, lam, 100, fresh);
    EXPECT_DOUBLE_EQ(lam, 0.0001);
    EXPECT_LT(chi2, chi0);
}

TEST(RingDownFit, GaussJordanSolvesAndFloorsSmallPivots) {
    ringdown::Mat3 m{{{4, 1, 2}, {1, 5, 3}, {2, 3, 6}}};
    ringdown::Vec3 b{1, 2, 3};
    ringdown::Mat3 inv = m;
    ringdown::Vec3 x = b;
    ringdown::gaussj(inv, x);
    for (int i = 0; i < 3; ++i) {
        double r = 0;
        for (int j = 0; j < 3; ++j) {
            r += m[i][j] * x[j];
            double p = 0;
            for (int k = 0; k < 3; ++k) p += m[i][k] * inv[k][j];
            EXPECT_NEAR(p, i == j ? 1.0 : 0.0, 1e-12);
        }
        EXPECT_NEAR(r, b[i], 1e-12);
    }
    // A singular matrix gives finite numbers: the zero pivot becomes 1e-6.
    ringdown::Mat3 s{{{0, 0, 0}, {0, 1, 0}, {0, 0, 1}}};
    ringdown::Vec3 rhs{1, 1, 1};
    ringdown::gaussj(s, rhs);
    EXPECT_DOUBLE_EQ(rhs[0], 1e6);
    EXPECT_DOUBLE_EQ(s[0][0], 1e6);
}

TEST(RingDownFit, GroupsAreIntegerMeansAveragedOverTheAcceptedFits) {
    Records r;
    const double taus[3] = {20.0, 30.0, 40.0};
    const double offsets[3] = {100.0, 200.0, 300.0};
    const int counts[3] = {3, 5, 2};
    for (int g = 0; g < 3; ++g) r.putGroup(0, g, counts[g], decay(1500.0, taus[g], offsets[g]));
    // A group behind the first zero count is never read.
    r.putGroup(0, 4, 1, decay(1500.0, 200.0, 5000.0));
    ASSERT_EQ(fitLaser(r, 0), kRingDownFitOk);
    EXPECT_NEAR(r.data.ringDownTime[0], kUsPerSample * (20.0 + 30.0 + 40.0) / 3.0, 0.05);
    EXPECT_NEAR(r.data.ringDownOffset[0], 200.0, 1.0);
    // The curve buffer holds the last group's mean, truncated toward zero.
    for (int i = 0; i < kLength; i += 37) {
        const std::int32_t sum = r.data.ringDownSums[0][2 * kLength + i];
        EXPECT_EQ(r.data.ringDownCurves[0][i], std::trunc(static_cast<double>(sum) / 2.0));
    }
}

TEST(RingDownFit, NegativeSumsTruncateTowardZero) {
    Records r;
    r.putGroup(0, 0, 2, decay(1500.0, 25.0, -400.0));
    r.data.ringDownSums[0][kLength - 1] = -7;  // -3.5 per spectrum
    fitLaser(r, 0);
    EXPECT_EQ(r.data.ringDownCurves[0][kLength - 1], -3.0);
}

TEST(RingDownFit, TwoLasersAreFittedIndependently) {
    Records r;
    r.putGroup(0, 0, 2, decay(1500.0, 20.0, 50.0));
    r.putGroup(1, 0, 2, decay(1500.0, 45.0, 80.0));
    ASSERT_EQ(fitLaser(r, 0), kRingDownFitOk);
    ASSERT_EQ(fitLaser(r, 1), kRingDownFitOk);
    EXPECT_NEAR(r.data.ringDownTime[0], 20.0 * kUsPerSample, 0.05);
    EXPECT_NEAR(r.data.ringDownTime[1], 45.0 * kUsPerSample, 0.1);
}

TEST(RingDownFit, FailedFitIsReportedAndLeavesNoMadeUpTime) {
    struct Case {
        const char* name;
        std::function<void(Records&)> fill;
    };
    const std::vector<Case> cases = {
        {"first count zero", [](Records&) {}},
        {"every group rejected", [](Records& r) { r.putGroup(0, 0, 3, [](int) { return 300.0; }); }},
    };
    for (const Case& c : cases) {
        Records r;
        r.data.ringDownTime[0] = 12.5;  // the previous cycle's fitted time
        r.data.ringDownAmplitude[0] = 900;
        r.data.ringDownOffset[0] = 40;
        r.data.ringDownStartPoint[0] = 3;
        c.fill(r);
        std::string err;
        EXPECT_EQ(fitLaser(r, 0, &err), kRingDownFitFailed) << c.name;
        EXPECT_EQ(err, "Ringdown fit failed.\n") << c.name;
        EXPECT_EQ(r.data.ringDownTime[0], 12.5) << c.name;
        EXPECT_EQ(r.data.ringDownAmplitude[0], 0.0) << c.name;
        EXPECT_EQ(r.data.ringDownOffset[0], 0.0) << c.name;
        EXPECT_EQ(r.data.ringDownStartPoint[0], 0.0) << c.name;
    }
}

TEST(RingDownFit, SumsSizedForFewerGroupsAreNotReadPast) {
    Records r;
    for (int g = 0; g < 5; ++g) r.putGroup(0, g, 2, decay(1500.0, 20.0 + 10 * g, 100.0));
    // Room for two whole groups and part of a third, as a smaller group
    // count would have sized them.
    r.data.ringDownSums[0].resize(2 * kLength + kLength / 2);
    r.data.ringDownSums[0].shrink_to_fit();
    std::string err;
    ASSERT_EQ(fitLaser(r, 0, &err), kRingDownFitOk);
    EXPECT_NE(err.find("hold 2 groups"), std::string::npos) << err;
    EXPECT_NEAR(r.data.ringDownTime[0], kUsPerSample * 25.0, 0.05);
}

TEST(RingDownFit, ShortWorkBufferLimitsTheFittedPoints) {
    Records r;
    r.data.ringDownWork.assign(30, 0.0);
    r.data.ringDownWork.shrink_to_fit();
    r.putGroup(0, 0, 2, decay(1500.0, 40.0, 100.0));
    ASSERT_EQ(fitLaser(r, 0), kRingDownFitOk);
    EXPECT_NEAR(r.data.ringDownTime[0], 40.0 * kUsPerSample, 0.01 * 40.0 * kUsPerSample);
}

TEST(RingDownFit, UnusableInputIsRefusedWithoutTouchingOtherLasers) {
    struct Case {
        const char* name;
        int laser;
        std::function<void(Records&)> change;
    };
    const std::vector<Case> cases = {
        {"laser past the arrays", 2, [](Records&) {}},
        {"negative laser", -1, [](Records&) {}},
        {"segment longer than the curve buffer", 0, [](Records& r) { r.daq.ringDownLength = kSpectrumCapacity + 1; }},
        {"zero segment", 0, [](Records& r) { r.daq.ringDownLength = 0; }},
        {"no sample rate", 0, [](Records& r) { r.daq.aiSampleRate = 0.0; }},
        {"no search setting for the laser", 0, [](Records& r) { r.daq.ringDownMinSnr.clear(); }},
    };
    for (const Case& c : cases) {
        Records r;
        r.putGroup(0, 0, 2, decay(1500.0, 20.0, 100.0));
        r.data.ringDownTime.assign(2, 7.0);
        c.change(r);
        std::string err;
        EXPECT_EQ(fitLaser(r, c.laser, &err), kRingDownFitBadInput) << c.name;
        EXPECT_NE(err.find("Ringdown fit failed."), std::string::npos) << c.name;
        EXPECT_EQ(r.data.ringDownTime, (std::vector<double>{7.0, 7.0})) << c.name;
    }
}
