// Levenberg-Marquardt, covariance re-ordering and Gauss-Jordan elimination.
#include "lines/nr.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "tests/lines/test_nr_model.h"

namespace {

using nrtest::Line;

// Builds an n by n matrix with v on the diagonal and zeros elsewhere, so a single element can
// later be replaced with a non-finite value in an otherwise invertible matrix.
NRMat<double> identityTimes(double v, int n) {
    NRMat<double> m(0.0, n, n);
    for (int i = 0; i < n; ++i) m[i][i] = v;
    return m;
}

// Plain triple-loop product that assumes a.ncols() equals b.nrows() without checking; the tests
// use it to build right-hand sides from a known solution and to multiply a matrix by the inverse
// gaussj returns.
NRMat<double> product(const NRMat<double>& a, const NRMat<double>& b) {
    NRMat<double> c(0.0, a.nrows(), b.ncols());
    for (int i = 0; i < a.nrows(); ++i)
        for (int j = 0; j < b.ncols(); ++j)
            for (int k = 0; k < a.ncols(); ++k) c[i][j] += a[i][k] * b[k][j];
    return c;
}

// True only when every element is NaN, and also true for an empty matrix; gaussj's failure output
// is checked with it.
bool allNaN(const NRMat<double>& m) {
    for (int i = 0; i < m.nrows(); ++i)
        for (int j = 0; j < m.ncols(); ++j)
            if (!std::isnan(m[i][j])) return false;
    return true;
}

// Runs a whole fit with the function form: set-up, iterations, final call.
double fitWithFunction(const NRVec<double>& x, const NRVec<double>& y, const NRVec<double>& sig, NRVec<double>& a,
                       const NRVec<bool>& ia, NRMat<double>& covar, NRMat<double>& alpha, NRModelFunction model,
                       int iterations) {
    // The object keeps state from one call to the next, so the set-up, the iterations and the
    // final call must all go to the same instance; an iteration without a set-up call is refused,
    // as BadCallsAreRefusedWithAMessage shows.
    LevenbergMarquardt lm;
    double chisq = 0.0;
    // A negative lambda marks the set-up call, which leaves the lambda for the next call in
    // alamda.
    double alamda = -1.0;
    lm.mrqmin(x, y, sig, a, ia, covar, alpha, chisq, model, alamda);
    // With iterations equal to 0 the fit is just the set-up call followed by the final call.
    for (int it = 0; it < iterations; ++it) lm.mrqmin(x, y, sig, a, ia, covar, alpha, chisq, model, alamda);
    // A zero lambda asks for the final call, which leaves the parameters as they are and fills
    // covar and alpha.
    alamda = 0.0;
    lm.mrqmin(x, y, sig, a, ia, covar, alpha, chisq, model, alamda);
    return chisq;
}

// ---------------------------------------------------------------------------
// gaussj

TEST(GaussjTest, InvertsAndSolvesAtFitSizes) {
    // A fixed seed makes every random matrix and solution the same on each run.
    std::mt19937 gen(12345);
    std::uniform_real_distribution<double> uni(-1.0, 1.0);
    for (int n : {1, 2, 3, 6, 12, 24, 40}) {
        NRMat<double> a(n, n);
        for (int i = 0; i < n; ++i)
            for (int j = 0; j < n; ++j) a[i][j] = uni(gen) + (i == j ? 0.5 * n : 0.0);
        NRMat<double> xTrue(n, 2);
        for (int i = 0; i < n; ++i) {
            xTrue[i][0] = uni(gen);
            // The second column is ten times larger, which is why its tolerance below is 1e-11
            // rather than 1e-12.
            xTrue[i][1] = 10.0 * uni(gen);
        }
        const NRMat<double> original(a);
        // b = A xTrue, so the solution gaussj must return in b is known exactly.
        NRMat<double> b = product(a, xTrue);
        // gaussj works in place: a is expected to become its inverse and b the solution, which is
        // why the original is copied first.
        gaussj(a, b);
        const NRMat<double> shouldBeI = product(original, a);
        for (int i = 0; i < n; ++i) {
            for (int j = 0; j < n; ++j) EXPECT_NEAR(shouldBeI[i][j], i == j ? 1.0 : 0.0, 1e-12) << n;
            EXPECT_NEAR(b[i][0], xTrue[i][0], 1e-12) << n;
            EXPECT_NEAR(b[i][1], xTrue[i][1], 1e-11) << n;
        }
    }
}

TEST(GaussjTest, PivotsAroundZeroDiagonal) {
    // A permutation-like matrix: every diagonal element is zero.
    NRMat<double> a(0.0, 3, 3);
    // Each row and each column holds exactly one nonzero element, off the diagonal, so elimination
    // only succeeds if the pivot is taken from another row or column.
    a[0][1] = 2.0;
    a[1][2] = -4.0;
    a[2][0] = 0.5;
    const NRMat<double> original(a);
    NRMat<double> b(1.0, 3, 1);
    gaussj(a, b);
    const NRMat<double> shouldBeI = product(original, a);
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) EXPECT_DOUBLE_EQ(shouldBeI[i][j], i == j ? 1.0 : 0.0);
    // Solving A x = (1, 1, 1): row 2 gives 0.5 x0 = 1, so x0 = 2; row 0 gives 2 x1 = 1, so x1 =
    // 0.5; row 1 gives -4 x2 = 1, so x2 = -0.25.
    EXPECT_DOUBLE_EQ(b[0][0], 2.0);
    EXPECT_DOUBLE_EQ(b[1][0], 0.5);
    EXPECT_DOUBLE_EQ(b[2][0], -0.25);
}

TEST(GaussjTest, SingularMatrixGetsFlooredPivotAndStaysFinite) {
    // Column 0 is all zero, so there is no nonzero pivot for parameter 0.
    NRMat<double> a(0.0, 2, 2);
    a[1][1] = 1.0;
    NRMat<double> b(1.0, 2, 1);
    testing::internal::CaptureStderr();
    gaussj(a, b);
    // A singular matrix writes nothing to stderr, unlike the non-finite case below.
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    // The zero pivot is floored to 1e-10, so the inverse holds 1 / 1e-10 = 1e10 there and b[0] =
    // 1e10 * 1; row 1, already the identity, comes out unchanged.
    EXPECT_DOUBLE_EQ(a[0][0], 1e10);
    EXPECT_DOUBLE_EQ(a[0][1], 0.0);
    EXPECT_DOUBLE_EQ(a[1][0], 0.0);
    EXPECT_DOUBLE_EQ(a[1][1], 1.0);
    EXPECT_DOUBLE_EQ(b[0][0], 1e10);
    EXPECT_DOUBLE_EQ(b[1][0], 1.0);

    // A tiny negative pivot is floored to -1e-10, keeping its sign.
    NRMat<double> tiny(-1e-13, 1, 1);
    NRMat<double> rhs(2.0, 1, 1);
    gaussj(tiny, rhs);
    EXPECT_DOUBLE_EQ(tiny[0][0], -1e10);
    // The right-hand side picks up the inverse of the floored pivot: 2 * (-1e10) = -2e10.
    EXPECT_DOUBLE_EQ(rhs[0][0], -2e10);

    // A rank-one matrix of large elements stays finite as well.
    NRMat<double> big(1e12, 3, 3);
    NRMat<double> bigRhs(1.0, 3, 1);
    gaussj(big, bigRhs);
    for (int i = 0; i < 3; ++i) {
        EXPECT_TRUE(std::isfinite(bigRhs[i][0]));
        for (int j = 0; j < 3; ++j) EXPECT_TRUE(std::isfinite(big[i][j]));
    }
}

TEST(GaussjTest, NonFiniteMatrixGivesNaNAndAMessage) {
    // NaN, +infinity and -infinity are each tried in turn, every time in just one off-diagonal
    // element.
    for (double bad : {std::nan(""), HUGE_VAL, -HUGE_VAL}) {
        NRMat<double> a = identityTimes(2.0, 3);
        a[1][2] = bad;
        NRMat<double> b(1.0, 3, 2);
        testing::internal::CaptureStderr();
        gaussj(a, b);
        // The whole message is compared, including the newline at its end.
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "Non-finite matrix in routine gaussj\n");
        // On this failure, a and b (both of b's columns) are expected to be filled with NaN
        // instead of partial results.
        EXPECT_TRUE(allNaN(a));
        EXPECT_TRUE(allNaN(b));
    }
}

TEST(GaussjTest, OverflowDuringEliminationGivesNaNAndAMessage) {
    // Finite elements near the top of the double range: the first
    // elimination step overflows.
    NRMat<double> a(2, 2);
    a[0][0] = 1e308;
    a[0][1] = 1.5e308;
    a[1][0] = -1.7e308;
    a[1][1] = 1.7e308;
    NRMat<double> b(1.0, 2, 1);
    testing::internal::CaptureStderr();
    gaussj(a, b);
    // Every input element is finite, yet the same message and all-NaN output as for non-finite
    // input are expected.
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Non-finite matrix in routine gaussj\n");
    EXPECT_TRUE(allNaN(a));
    EXPECT_TRUE(allNaN(b));
}

// ---------------------------------------------------------------------------
// covsrt

TEST(CovsrtTest, SpreadsFittedBlockAndZeroesFixedParameters) {
    // Flags T F T F T: the 3 x 3 block of the fitted ones goes to rows and
    // columns 0, 2, 4.
    NRVec<bool> ia(false, 5);
    ia[0] = ia[2] = ia[4] = true;
    // The -7 fill sits in every element outside the 3 by 3 block, and the checks below cover all
    // 25 positions, so no -7 may survive.
    NRMat<double> covar(-7.0, 5, 5);
    for (int j = 0; j < 3; ++j)
        for (int k = 0; k < 3; ++k) covar[j][k] = 10.0 * (j + 1) + (k + 1);
    // The third argument is the number of fitted parameters, which must match the count of true
    // flags.
    covsrt(covar, ia, 3);
    const int pos[3] = {0, 2, 4};
    for (int j = 0; j < 3; ++j)
        for (int k = 0; k < 3; ++k) EXPECT_EQ(covar[pos[j]][pos[k]], 10.0 * (j + 1) + (k + 1));
    for (int fixed : {1, 3})
        for (int k = 0; k < 5; ++k) {
            EXPECT_EQ(covar[fixed][k], 0.0);
            EXPECT_EQ(covar[k][fixed], 0.0);
        }
}

// ---------------------------------------------------------------------------
// Levenberg-Marquardt, function form

TEST(MrqminFunctionTest, RecoversEtalonAxisCoefficients) {
    const double truth[5] = {-120.0, 3.5, -0.8, 40.0, 250.0};
    const int n = 300;
    NRVec<double> x(n), y(n), sig(1.0, n);
    NRVec<double> aTrue(truth, 5), dyda(5);
    for (int i = 0; i < n; ++i) {
        // x runs from 20 to 319 in unit steps.
        x[i] = 20.0 + i;
        // The data are the model itself with no noise, so a fit that converges drives the
        // chi-square to about zero.
        fEtalon(x[i], aTrue, y[i], dyda);
    }
    // Start values (0, 1, 0, 0, 0) are far from the truth.
    NRVec<double> a(0.0, 5);
    a[1] = 1.0;
    const NRVec<bool> ia(true, 5);
    NRMat<double> covar(5, 5), alpha(5, 5);
    const double chisq = fitWithFunction(x, y, sig, a, ia, covar, alpha, fEtalon, 20);
    // The tolerance is relative for large coefficients and absolute for small ones: 2.5e-4 for
    // 250, and 1e-6 for -0.8.
    for (int k = 0; k < 5; ++k) EXPECT_NEAR(a[k], truth[k], 1e-6 * std::max(1.0, std::fabs(truth[k]))) << k;
    EXPECT_LT(chisq, 1e-12);
}

TEST(MrqminFunctionTest, RecoversLorentzianLinesOnLinearBaseline) {
    const std::vector<Line> lines = {{-5.0, 1.0, 0.5}, {0.3, 2.0, 0.8}, {4.0, 0.5, 0.3}};
    // The parameter vector is built from two numbers and the lines, and its size gives ma.
    const NRVec<double> aTrue = nrtest::lorentzParams(1.0, 0.01, lines);
    const int ma = aTrue.size();
    const int n = 400;
    NRVec<double> x(n), y(n), sig(0.01, n), dyda(ma);
    for (int i = 0; i < n; ++i) {
        // 400 points spaced evenly over [-10, 10].
        x[i] = -10.0 + 20.0 * i / (n - 1);
        nrtest::lorentzSum(x[i], aTrue, y[i], dyda);
    }
    // Each start value is a little off from the matching true line.
    const std::vector<Line> start = {{-4.9, 0.8, 0.6}, {0.2, 2.4, 0.7}, {4.1, 0.4, 0.35}};
    NRVec<double> a = nrtest::lorentzParams(0.9, 0.0, start);
    const NRVec<bool> ia(true, ma);
    NRMat<double> covar(ma, ma), alpha(ma, ma);
    fitWithFunction(x, y, sig, a, ia, covar, alpha, nrtest::lorentzSum, 40);
    for (int k = 0; k < ma; ++k) EXPECT_NEAR(a[k], aTrue[k], 1e-7) << k;
    // The final call leaves a covariance: positive variances, symmetric.
    for (int k = 0; k < ma; ++k) {
        EXPECT_GT(covar[k][k], 0.0);
        for (int l = 0; l < ma; ++l) EXPECT_NEAR(covar[k][l], covar[l][k], 1e-12 * (1.0 + std::fabs(covar[k][l])));
    }
}

// The model is linear in the parameters, so the derivatives do not depend on a.
void quadratic(const double x, const NRVec<double>& a, double& y, NRVec<double>& dyda) {
    y = a[0] + a[1] * x + a[2] * x * x;
    dyda[0] = 1.0;
    dyda[1] = x;
    dyda[2] = x * x;
}

TEST(MrqminFunctionTest, FixedParameterStaysAndCovarianceMatchesClosedForm) {
    // p1 is fixed; with t = x^2 the fitted (p0, p2) are a weighted straight
    // line, whose covariance has a closed form.
    const int n = 25;
    NRVec<double> x(n), y(n), sig(n);
    std::mt19937 gen(7);
    std::normal_distribution<double> noise(0.0, 1.0);
    for (int i = 0; i < n; ++i) {
        x[i] = -2.0 + 0.2 * i;
        // The sigmas repeat 0.05, 0.06, 0.07, 0.08, so the weights differ and the weighted closed
        // form really is tested.
        sig[i] = 0.05 + 0.01 * (i % 4);
        y[i] = 1.5 - 0.7 * x[i] + 0.3 * x[i] * x[i] + sig[i] * noise(gen);
    }
    NRVec<double> a(0.0, 3);
    // The held parameter starts at its true value and must come out bitwise unchanged.
    a[1] = -0.7;
    NRVec<bool> ia(true, 3);
    ia[1] = false;
    NRMat<double> covar(3, 3), alpha(3, 3);
    fitWithFunction(x, y, sig, a, ia, covar, alpha, quadratic, 10);

    EXPECT_EQ(a[1], -0.7);
    double s = 0, st = 0, stt = 0, sy = 0, sty = 0;
    for (int i = 0; i < n; ++i) {
        const double w = 1.0 / (sig[i] * sig[i]);
        const double t = x[i] * x[i];
        // The fixed term p1 x = -0.7 x is taken from y, which leaves r = p0 + p2 t, a straight
        // line in t.
        const double r = y[i] + 0.7 * x[i];
        s += w;
        st += t * w;
        stt += t * t * w;
        sy += r * w;
        sty += t * r * w;
    }
    // delta is the determinant of the weighted normal matrix [[s, st], [st, stt]].
    const double delta = s * stt - st * st;
    EXPECT_NEAR(a[0], (stt * sy - st * sty) / delta, 1e-10);
    EXPECT_NEAR(a[2], (s * sty - st * sy) / delta, 1e-10);
    // The covariance is the inverse of that normal matrix: [[stt, -st], [-st, s]] / delta.
    EXPECT_NEAR(covar[0][0], stt / delta, 1e-12);
    EXPECT_NEAR(covar[2][2], s / delta, 1e-12);
    EXPECT_NEAR(covar[0][2], -st / delta, 1e-12);
    EXPECT_NEAR(covar[2][0], -st / delta, 1e-12);
    for (int k = 0; k < 3; ++k) {
        // The row and column of a held parameter are exactly zero in both covar and alpha.
        EXPECT_EQ(covar[1][k], 0.0);
        EXPECT_EQ(covar[k][1], 0.0);
        EXPECT_EQ(alpha[1][k], 0.0);
        EXPECT_EQ(alpha[k][1], 0.0);
    }
    // The curvature matrix is spread the same way: alpha = covar^-1 on the
    // fitted block.
    EXPECT_NEAR(alpha[0][0], s, 1e-9 * s);
    EXPECT_NEAR(alpha[2][2], stt, 1e-9 * stt);
    EXPECT_NEAR(alpha[0][2], st, 1e-9 * st);
}

void proportional(const double x, const NRVec<double>& a, double& y, NRVec<double>& dyda) {
    // y = a0 x with dy/da0 = x, so for the data y = 2x the single parameter is 2.
    y = a[0] * x;
    dyda[0] = x;
}

// Derivative of the wrong sign: every step goes uphill.
void proportionalWrongSlope(const double x, const NRVec<double>& a, double& y, NRVec<double>& dyda) {
    y = a[0] * x;
    dyda[0] = -x;
}

TEST(MrqminFunctionTest, LambdaAndChiSquareFollowTheStepOutcome) {
    const int n = 5;
    NRVec<double> x(n), y(n), sig(1.0, n);
    double sumX2 = 0.0;
    for (int i = 0; i < n; ++i) {
        // x = 1..5 and y = 2x, so sumX2 = 55 and the best a0 is 2.
        x[i] = i + 1.0;
        y[i] = 2.0 * x[i];
        sumX2 += x[i] * x[i];
    }
    // The set-up call forms the curvature at the start values and takes the
    // first trial step with lambda 0.001; every call after it steps with the
    // lambda the previous call left.
    struct Case {
        NRModelFunction model;
        bool improves;
    };
    for (const Case& c : {Case{proportional, true}, Case{proportionalWrongSlope, false}}) {
        // Each case begins at a0 = 1, half of the truth.
        NRVec<double> a(1.0, 1);
        const NRVec<bool> ia(true, 1);
        NRMat<double> covar(1, 1), alpha(1, 1);
        LevenbergMarquardt lm;
        double chisq = -1.0;
        double alamda = -1.0;
        lm.mrqmin(x, y, sig, a, ia, covar, alpha, chisq, c.model, alamda);
        if (c.improves) {
            // Linear model: the step reaches 2 up to the damping 1 / (1 + lambda).
            EXPECT_DOUBLE_EQ(alamda, 1e-4);
            // At a0 = 1, alpha = sum x^2 = 55 and beta = sum (2x - x) x = 55, so the damped step
            // is 55 / (55 * 1.001) = 1 / 1.001.
            EXPECT_NEAR(a[0], 1.0 + 1.0 / 1.001, 1e-12);
            // The residual at each point is (1 - 1/1.001) x, so the chi-square is (1 - 1/1.001)^2
            // * 55.
            EXPECT_NEAR(chisq, std::pow(1.0 - 1.0 / 1.001, 2) * sumX2, 1e-15);
        } else {
            // With the wrong sign, beta = -55 and the trial a0 is about 0.001, which raises the
            // chi-square; a rejected step multiplies lambda by ten, 1e-3 to 1e-2, and keeps a0 =
            // 1.
            EXPECT_DOUBLE_EQ(alamda, 1e-2);
            EXPECT_EQ(a[0], 1.0);
            // Each residual is 2x - x = x at a0 = 1, so the chi-square is 55.
            EXPECT_DOUBLE_EQ(chisq, sumX2);  // the chi-square at the start values
        }

        const double a1 = a[0];
        lm.mrqmin(x, y, sig, a, ia, covar, alpha, chisq, c.model, alamda);
        if (c.improves) {
            EXPECT_DOUBLE_EQ(alamda, 1e-5);
            // The second step uses lambda 1e-4 from a1, reaching a1 + (2 - a1) / 1.0001, and
            // lambda falls again to 1e-5.
            EXPECT_NEAR(a[0], a1 + (2.0 - a1) / 1.0001, 1e-12);
        } else {
            // Rejected a second time, lambda rises from 1e-2 to 1e-1, and a0 and the chi-square
            // are still at their start values.
            EXPECT_DOUBLE_EQ(alamda, 1e-1);
            EXPECT_EQ(a[0], 1.0);
            EXPECT_DOUBLE_EQ(chisq, sumX2);
        }
        const double aBeforeFinal = a[0];
        alamda = 0.0;
        lm.mrqmin(x, y, sig, a, ia, covar, alpha, chisq, c.model, alamda);
        EXPECT_EQ(a[0], aBeforeFinal);
        // Both models give alpha = sum x^2 = 55, since (-x)^2 = x^2, so the covariance is 1/55 in
        // each case.
        EXPECT_NEAR(covar[0][0], 1.0 / sumX2, 1e-15);
    }
}

TEST(MrqminFunctionTest, BadCallsAreRefusedWithAMessage) {
    NRVec<double> x(1.0, 4), y(1.0, 4), sig(1.0, 4), a(1.0, 1);
    const NRVec<bool> ia(true, 1);
    NRMat<double> covar(0.0, 1, 1), alpha(0.0, 1, 1);
    LevenbergMarquardt lm;
    double chisq = 5.0;

    // An iteration without a set-up call first.
    double alamda = 0.01;
    testing::internal::CaptureStderr();
    lm.mrqmin(x, y, sig, a, ia, covar, alpha, chisq, proportional, alamda);
    EXPECT_NE(testing::internal::GetCapturedStderr(), "");
    // A refused call leaves a, chisq and alamda exactly as they were.
    EXPECT_EQ(a[0], 1.0);
    EXPECT_EQ(chisq, 5.0);
    EXPECT_EQ(alamda, 0.01);

    // Flags that do not match the parameters, and matrices too small.
    const NRVec<bool> shortFlags(true, 2);
    NRMat<double> small(0.0, 1, 1);
    NRVec<double> a2(1.0, 2);
    alamda = -1.0;
    testing::internal::CaptureStderr();
    lm.mrqmin(x, y, sig, a, shortFlags, covar, alpha, chisq, proportional, alamda);
    lm.mrqmin(x, y, sig, a2, shortFlags, small, small, chisq, proportional, alamda);
    EXPECT_NE(testing::internal::GetCapturedStderr(), "");
    // alamda stays at -1, so neither refused call counts as a set-up.
    EXPECT_EQ(alamda, -1.0);
    EXPECT_EQ(a[0], 1.0);
}

TEST(MrqminFunctionTest, NoDataPointsGiveADefinedFit) {
    const NRVec<double> none;
    NRVec<double> a(3.0, 1);
    const NRVec<bool> ia(true, 1);
    NRMat<double> covar(1, 1), alpha(1, 1);
    LevenbergMarquardt lm;
    double chisq = -1.0;
    double alamda = -1.0;
    testing::internal::CaptureStderr();
    lm.mrqmin(none, none, none, a, ia, covar, alpha, chisq, proportional, alamda);
    // The exact message is expected, and the chi-square over no points is 0.
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "mrqmin: no data points to fit\n");
    EXPECT_EQ(chisq, 0.0);
    // An iteration with no data leaves the parameter where it was.
    lm.mrqmin(none, none, none, a, ia, covar, alpha, chisq, proportional, alamda);
    EXPECT_EQ(a[0], 3.0);
    EXPECT_EQ(chisq, 0.0);
    alamda = 0.0;
    lm.mrqmin(none, none, none, a, ia, covar, alpha, chisq, proportional, alamda);
    EXPECT_EQ(a[0], 3.0);
    // With no points only a finite covariance is required, not any particular value.
    EXPECT_TRUE(std::isfinite(covar[0][0]));
}

TEST(MrqminFunctionTest, NonFiniteDataLeaveParametersUnchanged) {
    const int n = 6;
    NRVec<double> x(n), y(n), sig(1.0, n);
    for (int i = 0; i < n; ++i) {
        x[i] = i + 1.0;
        y[i] = 2.0 * x[i];
    }
    // One NaN in the data is enough.
    y[3] = std::nan("");
    NRVec<double> a(1.0, 1);
    const NRVec<bool> ia(true, 1);
    NRMat<double> covar(1, 1), alpha(1, 1);
    const double chisq = fitWithFunction(x, y, sig, a, ia, covar, alpha, proportional, 5);
    // Over five iterations and the final call, a stays bitwise at its start value.
    EXPECT_EQ(a[0], 1.0);
    // The NaN comes through in the returned chi-square, while the parameters stay finite.
    EXPECT_TRUE(std::isnan(chisq));
}

// ---------------------------------------------------------------------------
// Levenberg-Marquardt, spectrum-model form

struct SpectrumData {
    // The spectrum-model form takes only x and y, with no sigmas.
    NRVec<double> x, y;
};

// Synthetic spectrum of the test model: x in GHz, absolute point index
// offset + j.
SpectrumData makeSpectrum(nrtest::LorentzSpectrum& model, const NRVec<double>& aTrue, int n, int offset) {
    // x spans [-3, 3] evenly; n must be at least 2, or n - 1 is zero in the spacing.
    SpectrumData d{NRVec<double>(n), NRVec<double>(n)};
    // setParams is called before f, so every point uses the parameters given.
    model.setParams(aTrue);
    for (int j = 0; j < n; ++j) {
        d.x[j] = -3.0 + 6.0 * j / (n - 1);
        // The point index passed is offset + j, which the fitting call must reproduce through its
        // own offset.
        d.y[j] = model.f(d.x[j], j + offset);
    }
    return d;
}

TEST(MrqminModelTest, PassesSetParamsOnceThenStridedPointsWithOffset) {
    nrtest::LorentzSpectrum model(1);
    const NRVec<double> a = nrtest::lorentzParams(1.0, 0.0, {{0.0, 0.1, 0.5}});
    const SpectrumData d = makeSpectrum(model, a, 10, 0);
    const NRVec<bool> ia(true, a.size());
    NRMat<double> alpha(a.size(), a.size());
    NRVec<double> beta(a.size());
    double chisq = -1.0;
    model.setParamsCalls = 0;
    model.recordIndices = true;
    // Stride 3 over 10 points visits j = 0, 3, 6, 9, and offset 100 turns them into the indices
    // 100, 103, 106, 109.
    mrqcof(d.x, d.y, a, ia, alpha, beta, chisq, 3, 100, model);
    EXPECT_EQ(model.setParamsCalls, 1);
    EXPECT_EQ(model.funcsIndices, (std::vector<int>{100, 103, 106, 109}));
    EXPECT_EQ(model.funcsX, (std::vector<double>{d.x[0], d.x[3], d.x[6], d.x[9]}));
    // The count is already 1 at every point, so setParams ran once, before any point was
    // evaluated.
    EXPECT_EQ(model.setParamsCallsAtFuncs, (std::vector<int>{1, 1, 1, 1}));

    // Stride below 1 is taken as 1 with a message, never an endless loop.
    model.funcsIndices.clear();
    testing::internal::CaptureStderr();
    // With stride 0 and offset 0, all 10 points must be visited once, as if the stride were 1.
    mrqcof(d.x, d.y, a, ia, alpha, beta, chisq, 0, 0, model);
    EXPECT_NE(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(model.funcsIndices.size(), 10u);
}

TEST(MrqminModelTest, CurvatureSumsAreTheSameOnEveryInstructionSet) {
    // Padded widths 8 to 40 (tiles that end part-way in every form), a
    // point count that ends a curvature block part-way, some parameters held.
    using Instructions = LevenbergMarquardt::CurvatureWork::Instructions;
    for (int lines : {1, 3, 7, 12}) {
        std::vector<Line> set;
        // The lines are spread over [-2.5, 2.5), with widths and other values growing with k, so
        // no two are alike.
        for (int k = 0; k < lines; ++k) set.push_back({-2.5 + 5.0 * k / lines, 0.05 + 0.01 * k, 0.1 + 0.02 * k});
        nrtest::LorentzSpectrum model(lines);
        const NRVec<double> a = nrtest::lorentzParams(2.0, -1e-3, set);
        SpectrumData d = makeSpectrum(model, a, 301, 7);
        // A small sine ripple makes the residuals nonzero, so beta and the chi-square are not
        // trivially zero.
        for (int j = 0; j < d.y.size(); ++j) d.y[j] += 1e-3 * std::sin(1.7 * j);
        NRVec<bool> ia(true, a.size());
        // Parameter 4 is held, so mfit = ma - 1 and the summed matrices have that size.
        ia[4] = false;
        const int mfit = a.size() - 1;
        struct Sums {
            NRMat<double> alpha;
            NRVec<double> beta;
            double chisq = 0.0;
        };
        std::vector<Sums> sums;
        for (Instructions form : {Instructions::Portable, Instructions::UpToAvx2, Instructions::Best}) {
            Sums s{NRMat<double>(mfit, mfit), NRVec<double>(mfit)};
            // Stride 1 and offset 7 match the offset used to build the spectrum; only the
            // instruction set differs between the three passes.
            mrqcof(d.x, d.y, a, ia, s.alpha, s.beta, s.chisq, 1, 7, model, form);
            sums.push_back(s);
        }
        for (std::size_t f = 1; f < sums.size(); ++f) {
            // Exact equality, not a tolerance: every form must give bitwise the same sums.
            EXPECT_EQ(sums[f].chisq, sums[0].chisq) << lines << " lines, form " << f;
            int differ = 0;
            for (int j = 0; j < mfit; ++j) {
                // Differences are counted instead of reported one by one, so a failure prints one
                // number for each form.
                differ += sums[f].beta[j] != sums[0].beta[j];
                for (int k = 0; k < mfit; ++k) differ += sums[f].alpha[j][k] != sums[0].alpha[j][k];
            }
            EXPECT_EQ(differ, 0) << lines << " lines, form " << f;
        }
    }
}

TEST(MrqminModelTest, RecoversLinesAndIndexBaselineWithStrideAndOffset) {
    const int offset = 250;
    const std::vector<Line> lines = {{-1.5, 0.08, 0.2}, {0.1, 0.15, 0.3}, {1.4, 0.05, 0.15}};
    nrtest::LorentzSpectrum model(3);
    const NRVec<double> aTrue = nrtest::lorentzParams(2.0, -1e-3, lines);
    // 500 points whose indices start at 250.
    const SpectrumData d = makeSpectrum(model, aTrue, 500, offset);
    const int ma = aTrue.size();

    NRVec<double> a = nrtest::lorentzParams(1.9, 0.0, {{-1.45, 0.1, 0.25}, {0.15, 0.12, 0.25}, {1.35, 0.06, 0.2}});
    NRVec<bool> ia(true, ma);
    ia[ma - 1] = false;  // the last line's width stays fixed ...
    a[ma - 1] = aTrue[ma - 1];  // ... at its true value
    NRMat<double> covar(ma, ma), alpha(ma, ma);
    LevenbergMarquardt lm;
    double chisq = 0.0;
    double alamda = -1.0;
    // Stride 2 with the same offset: every second point is fitted, with the index makeSpectrum
    // used for it.
    lm.mrqmin(d.x, d.y, a, ia, covar, alpha, chisq, alamda, 2, offset, model);
    for (int it = 0; it < 40; ++it) lm.mrqmin(d.x, d.y, a, ia, covar, alpha, chisq, alamda, 2, offset, model);
    alamda = 0.0;
    lm.mrqmin(d.x, d.y, a, ia, covar, alpha, chisq, alamda, 2, offset, model);

    // Noiseless data: every parameter must come within 1e-8 of the truth.
    for (int k = 0; k < ma; ++k) EXPECT_NEAR(a[k], aTrue[k], 1e-8) << k;
    // The held width must stay exact.
    EXPECT_EQ(a[ma - 1], aTrue[ma - 1]);
    for (int k = 0; k < ma; ++k) {
        EXPECT_EQ(covar[ma - 1][k], 0.0);
        EXPECT_EQ(covar[k][ma - 1], 0.0);
    }
    // The chi-square sums only the strided points of noiseless data, so it must be almost zero.
    EXPECT_LT(chisq, 1e-16);
}

}  // namespace

// ---------------------------------------------------------------------------
// The step's linear algebra against the plain sums and Gauss-Jordan

namespace {

// alpha and beta of the function form summed point by point in the test,
// over the flagged parameters in parameter order.
void plainCurvature(const NRVec<double>& x, const NRVec<double>& y, const NRVec<double>& sig, const NRVec<double>& a,
                    const std::vector<int>& fitted, NRMat<double>& alpha, NRMat<double>& beta) {
    // alpha[j][k] = sum w dyda_j dyda_k and beta[j] = sum w (y - ymod) dyda_j, with w = 1/sig^2
    // and j, k taken through fitted into parameter positions.
    const int mfit = static_cast<int>(fitted.size());
    alpha = NRMat<double>(0.0, mfit, mfit);
    // beta is an mfit by 1 matrix so it can go to gaussj directly as the right-hand side.
    beta = NRMat<double>(0.0, mfit, 1);
    // dyda has room for every parameter, held ones included; only the fitted entries are read.
    NRVec<double> dyda(a.size());
    for (int i = 0; i < x.size(); ++i) {
        double ymod = 0.0;
        nrtest::lorentzSum(x[i], a, ymod, dyda);
        const double w = 1.0 / (sig[i] * sig[i]);
        for (int j = 0; j < mfit; ++j) {
            for (int k = 0; k < mfit; ++k) alpha[j][k] += dyda[fitted[j]] * w * dyda[fitted[k]];
            beta[j][0] += (y[i] - ymod) * w * dyda[fitted[j]];
        }
    }
}

// Largest absolute element, or 0 for an empty matrix; it scales the tolerances below.
double largest(const NRMat<double>& m) {
    double big = 0.0;
    for (int i = 0; i < m.nrows(); ++i)
        for (int j = 0; j < m.ncols(); ++j) big = std::max(big, std::fabs(m[i][j]));
    return big;
}

}  // namespace

TEST(MrqminSolveTest, CurvatureStepAndCovarianceAgreeWithPlainSumsAndGaussJordan) {
    // Ten Lorentzian lines, two parameters fixed (30 fitted: not a whole
    // number of the sums' tiles), 203 points (not a whole number of their
    // blocks).
    const int n = 203;
    const auto lines = nrtest::spreadLines(10, -8.0, 8.0);
    const NRVec<double> truth = nrtest::lorentzParams(1.0, 0.02, lines);
    const int ma = truth.size();
    NRVec<double> x(n), y(n), sig(n), dyda(ma);
    std::mt19937 gen(11);
    std::normal_distribution<double> noise(0.0, 1e-3);
    for (int i = 0; i < n; ++i) {
        x[i] = -10.0 + 20.0 * i / (n - 1);
        sig[i] = 1e-3 * (1.0 + 0.1 * (i % 5));
        nrtest::lorentzSum(x[i], truth, y[i], dyda);
        y[i] += noise(gen);
    }
    NRVec<bool> ia(true, ma);
    // Parameters 1 and 7 are held.
    ia[1] = false;
    ia[7] = false;
    std::vector<int> fitted;
    for (int k = 0; k < ma; ++k)
        if (ia[k]) fitted.push_back(k);
    const int mfit = static_cast<int>(fitted.size());
    NRVec<double> a = truth;
    for (int k = 0; k < ma; ++k)
        if (ia[k]) a[k] *= 1.0 + 0.002 * ((k % 3) - 1);
    // The start values are copied because mrqmin changes a in place.
    const NRVec<double> start = a;

    // The curvature pass.
    NRMat<double> plainAlpha, plainBeta;
    plainCurvature(x, y, sig, start, fitted, plainAlpha, plainBeta);
    NRMat<double> alpha(0.0, ma, ma), covar(0.0, ma, ma);
    NRVec<double> beta(ma);
    double chisq = 0.0;
    // The function form packs the fitted block into the top-left mfit by mfit corner of the ma by
    // ma alpha, in parameter order, which is what the comparison below reads.
    mrqcof(x, y, sig, start, ia, alpha, beta, chisq, nrtest::lorentzSum);
    const double scale = largest(plainAlpha);
    for (int j = 0; j < mfit; ++j) {
        for (int k = 0; k < mfit; ++k) EXPECT_NEAR(alpha[j][k], plainAlpha[j][k], 1e-13 * scale) << j << " " << k;
        EXPECT_NEAR(beta[j], plainBeta[j][0], 1e-12 * largest(plainBeta)) << j;
    }

    // The set-up call takes the first step at lambda 0.001: the damped
    // matrix solved by Gauss-Jordan elimination.
    NRMat<double> damped = plainAlpha;
    // The damping multiplies only the diagonal by 1 + lambda, with lambda = 0.001 on the set-up
    // call.
    for (int j = 0; j < mfit; ++j) damped[j][j] *= 1.0 + 1e-3;
    NRMat<double> step = plainBeta;
    // Solves damped * step = beta, leaving the step for each fitted parameter in step.
    gaussj(damped, step);
    LevenbergMarquardt lm;
    double alamda = -1.0;
    lm.mrqmin(x, y, sig, a, ia, covar, alpha, chisq, nrtest::lorentzSum, alamda);
    // 1e-4 = 1e-3 / 10 means the step was accepted; ASSERT stops here, since a rejected step would
    // make the comparisons below meaningless.
    ASSERT_DOUBLE_EQ(alamda, 1e-4) << "the step was expected to be taken";
    const double stepScale = largest(step);
    for (int j = 0; j < mfit; ++j)
        EXPECT_NEAR(a[fitted[j]] - start[fitted[j]], step[j][0], 1e-9 * stepScale) << "parameter " << fitted[j];

    // The final call: covar is the inverse of the curvature matrix at the
    // parameters reached.
    NRMat<double> finalAlpha, finalBeta;
    plainCurvature(x, y, sig, a, fitted, finalAlpha, finalBeta);
    // The zero right-hand side is a placeholder: only the inverse gaussj leaves in finalAlpha is
    // used.
    NRMat<double> rhs(0.0, mfit, 1);
    gaussj(finalAlpha, rhs);
    alamda = 0.0;
    lm.mrqmin(x, y, sig, a, ia, covar, alpha, chisq, nrtest::lorentzSum, alamda);
    const double covScale = largest(finalAlpha);
    for (int j = 0; j < mfit; ++j)
        for (int k = 0; k < mfit; ++k)
            EXPECT_NEAR(covar[fitted[j]][fitted[k]], finalAlpha[j][k], 1e-9 * covScale) << j << " " << k;
    // The row of a held parameter is zero.
    for (int k = 0; k < ma; ++k) EXPECT_EQ(covar[1][k], 0.0);
}

namespace {

// A straight line whose third parameter changes nothing.
void lineWithIdleParameter(const double x, const NRVec<double>& a, double& y, NRVec<double>& dyda) {
    y = a[0] + a[1] * x;
    dyda[0] = 1.0;
    dyda[1] = x;
    // With dyda[2] = 0, the curvature matrix has a zero row and column for parameter 2.
    dyda[2] = 0.0;
}

}  // namespace

TEST(MrqminSolveTest, SingularCurvatureKeepsTheFlooredPivotElimination) {
    // The idle parameter's row and column of the curvature matrix are 0:
    // the step leaves it where it is, the other two are fitted, and its
    // covariance is the reciprocal of the floored pivot.
    const int n = 40;
    NRVec<double> x(n), y(n), sig(0.1, n);
    for (int i = 0; i < n; ++i) {
        x[i] = 0.25 * i;
        // A ripple of ±0.01 keeps the fit close to the line but not exact.
        y[i] = 2.0 - 0.5 * x[i] + 0.01 * ((i % 3) - 1);
    }
    NRVec<double> a(0.0, 3);
    // The idle parameter starts at 7 and must stay at exactly that value.
    a[2] = 7.0;
    const NRVec<bool> ia(true, 3);
    NRMat<double> covar(3, 3), alpha(3, 3);
    fitWithFunction(x, y, sig, a, ia, covar, alpha, lineWithIdleParameter, 10);
    EXPECT_EQ(a[2], 7.0);
    EXPECT_NEAR(a[0], 2.0, 0.01);
    EXPECT_NEAR(a[1], -0.5, 0.001);
    // The zero pivot is floored to 1e-10, so the idle parameter's variance is 1 / 1e-10 = 1e10, as
    // in the gaussj singular test.
    EXPECT_DOUBLE_EQ(covar[2][2], 1e10);
    // The floored pivot does not spoil the fitted parameters' variances, which must stay finite
    // and positive.
    EXPECT_TRUE(std::isfinite(covar[0][0]) && covar[0][0] > 0.0);
}
