// Straight-line fit, incomplete gamma function and ln Gamma against closed
// forms and the standard library.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "lines/nr.h"

namespace {

// Q(a, x) for integer a: e^-x * sum_{k<a} x^k / k!.
double gammqInteger(int a, double x) {
    // term starts at x^0/0! = 1 and is multiplied by x/(k+1) after each add, so it holds x^k/k!
    // when added. For a = 2, x = 2 the sum is 1 + 2 = 3 and the result is 3e^-2 ≈ 0.406. For a = 0
    // the loop is skipped and the result is 0.
    double term = 1.0;
    double sum = 0.0;
    for (int k = 0; k < a; ++k) {
        sum += term;
        term *= x / (k + 1);
    }
    return std::exp(-x) * sum;
}

// The tolerance is relative to |lgamma|, but floored at 1. This keeps it absolute where lgamma
// crosses zero, at x = 1 and x = 2.
TEST(GammlnTest, MatchesStdLgamma) {
    for (double x : {0.1, 0.5, 1.0, 1.5, 2.0, 3.7, 10.0, 33.3, 100.0, 170.5, 1000.0})
        EXPECT_NEAR(gammln(x), std::lgamma(x), 2e-10 * std::max(1.0, std::fabs(std::lgamma(x)))) << x;
}

// With a = 1 the branch point a + 1 is 2, so x = 1.999 and x = 2.0 land on either side of it.
TEST(GammqTest, ExponentialForAEqualsOneInBothBranches) {
    // x < a + 1 takes the series, the rest the continued fraction.
    for (double x : {0.0, 0.5, 1.999, 2.0, 3.0, 20.0, 300.0})
        EXPECT_NEAR(gammq(1.0, x), std::exp(-x), 1e-14) << x;
}

TEST(GammqTest, FiniteSumForIntegerA) {
    for (int a : {2, 3, 5, 10, 25})
        for (double x : {0.3, 2.0, 5.0, 9.5, 12.0, 30.0, 60.0}) {
            const double expected = gammqInteger(a, x);
            // The tolerance is 1e-12 absolute plus 1e-9 relative. Far tails such as Q(2, 60) =
            // 61e^-60 are many orders below 1e-12, so for them only the absolute term matters.
            EXPECT_NEAR(gammq(a, x), expected, 1e-12 + 1e-9 * expected) << a << " " << x;
        }
}

// This uses the identity Q(1/2, x) = erfc(sqrt(x)), which checks a non-integer a in both branches.
TEST(GammqTest, HalfIntegerAGivesErfc) {
    for (double x : {0.01, 0.4, 1.5, 4.0, 10.0})
        EXPECT_NEAR(gammq(0.5, x), std::erfc(std::sqrt(x)), 1e-12) << x;
}

TEST(GammqTest, InvalidArgumentsAreReported) {
    testing::internal::CaptureStderr();
    // A negative x still returns 1.0. The second message shows that gammq goes on into gser after
    // reporting.
    EXPECT_EQ(gammq(1.0, -1.0), 1.0);
    const std::string negativeX = testing::internal::GetCapturedStderr();
    EXPECT_EQ(negativeX, "Invalid arguments in routine gammq\nx less than 0 in routine gser\n");

    // A zero, negative or NaN a gives NaN and only gammq's own message.
    for (double a : {0.0, -2.0, std::nan("")}) {
        testing::internal::CaptureStderr();
        EXPECT_TRUE(std::isnan(gammq(a, 1.0))) << a;
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "Invalid arguments in routine gammq\n");
    }
    // An infinite x gives exactly 0.
    EXPECT_EQ(gammq(3.0, HUGE_VAL), 0.0);
}

TEST(GammqTest, SeriesThatDoesNotConvergeGivesItsPartialSumAndAMessage) {
    // a = 1e4 needs several hundred series terms near x = a.
    double gamser = -1.0;
    double gln = 0.0;
    testing::internal::CaptureStderr();
    // gser writes into gamser and gln by reference. gamser is preset to -1 so the checks below
    // show it was overwritten with a partial sum in [0, 1]. gln is still the full ln Gamma(a).
    gser(gamser, 1e4, 1e4 - 50.0, gln);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "a too large, ITMAX too small in routine gser\n");
    EXPECT_TRUE(std::isfinite(gamser));
    EXPECT_GE(gamser, 0.0);
    EXPECT_LE(gamser, 1.0);
    EXPECT_NEAR(gln, std::lgamma(1e4), 1e-6);

    testing::internal::CaptureStderr();
    const double q = gammq(1e4, 1e4 - 50.0);
    // Only a non-empty message is required from gammq here, not its exact text.
    EXPECT_NE(testing::internal::GetCapturedStderr(), "");
    EXPECT_TRUE(q >= 0.0 && q <= 1.0);
}

// ---------------------------------------------------------------------------
// fit

struct LineSums {
    // These are the sums S, Sx, Sxx, Sy and Sxy of the straight-line normal equations.
    double s = 0, sx = 0, sxx = 0, sy = 0, sxy = 0;
};

LineSums sums(const NRVec<double>& x, const NRVec<double>& y, const NRVec<double>* sig) {
    LineSums t;
    for (int i = 0; i < x.size(); ++i) {
        // A null sig gives every point weight 1; otherwise the weight is 1/sigma^2.
        const double w = sig ? 1.0 / ((*sig)[i] * (*sig)[i]) : 1.0;
        t.s += w;
        t.sx += w * x[i];
        t.sxx += w * x[i] * x[i];
        t.sy += w * y[i];
        t.sxy += w * x[i] * y[i];
    }
    return t;
}

TEST(FitTest, UnweightedMatchesNormalEquations) {
    const double xs[6] = {0.0, 1.0, 2.5, 3.0, 4.5, 7.0};
    const double ys[6] = {1.1, 2.9, 6.2, 7.0, 9.8, 15.3};
    const NRVec<double> x(xs, 6), y(ys, 6), sig;
    double a, b, siga, sigb, chi2, q;
    fit(x, y, sig, false, a, b, siga, sigb, chi2, q);

    const LineSums t = sums(x, y, nullptr);
    // delta is the determinant S*Sxx - Sx^2. The intercept and slope follow by Cramer's rule.
    const double delta = t.s * t.sxx - t.sx * t.sx;
    const double aRef = (t.sxx * t.sy - t.sx * t.sxy) / delta;
    const double bRef = (t.s * t.sxy - t.sx * t.sy) / delta;
    double chi2Ref = 0.0;
    for (int i = 0; i < 6; ++i) chi2Ref += std::pow(ys[i] - aRef - bRef * xs[i], 2);
    // Unweighted errors are scaled by the variance estimate chi2/(n - 2), which is chi2/4 for six
    // points.
    const double var = chi2Ref / 4.0;
    EXPECT_NEAR(a, aRef, 1e-12);
    EXPECT_NEAR(b, bRef, 1e-12);
    EXPECT_NEAR(chi2, chi2Ref, 1e-12);
    EXPECT_NEAR(siga, std::sqrt(var * t.sxx / delta), 1e-12);
    EXPECT_NEAR(sigb, std::sqrt(var * t.s / delta), 1e-12);
    // An unweighted fit reports q as exactly 1.
    EXPECT_EQ(q, 1.0);
}

TEST(FitTest, WeightedMatchesNormalEquationsAndChiSquareProbability) {
    // Four points leave two degrees of freedom: Q(1, chi2/2) = exp(-chi2/2).
    const double xs[4] = {-1.0, 0.5, 2.0, 3.0};
    const double ys[4] = {-2.2, 1.3, 3.7, 6.4};
    const double ss[4] = {0.2, 0.1, 0.3, 0.25};
    const NRVec<double> x(xs, 4), y(ys, 4), sig(ss, 4);
    double a, b, siga, sigb, chi2, q;
    fit(x, y, sig, true, a, b, siga, sigb, chi2, q);

    const LineSums t = sums(x, y, &sig);
    const double delta = t.s * t.sxx - t.sx * t.sx;
    const double aRef = (t.sxx * t.sy - t.sx * t.sxy) / delta;
    const double bRef = (t.s * t.sxy - t.sx * t.sy) / delta;
    double chi2Ref = 0.0;
    for (int i = 0; i < 4; ++i) chi2Ref += std::pow((ys[i] - aRef - bRef * xs[i]) / ss[i], 2);
    EXPECT_NEAR(a, aRef, 1e-12);
    EXPECT_NEAR(b, bRef, 1e-12);
    // Weighted errors come straight from the sigmas, with no chi-square scaling.
    EXPECT_NEAR(siga, std::sqrt(t.sxx / delta), 1e-12);
    EXPECT_NEAR(sigb, std::sqrt(t.s / delta), 1e-12);
    EXPECT_NEAR(chi2, chi2Ref, 1e-10);
    EXPECT_NEAR(q, std::exp(-0.5 * chi2Ref), 1e-12);
}

TEST(FitTest, CollinearPointsGiveZeroErrors) {
    // All three points lie on y = 1 + 2x. chi2 is zero, so the chi2-scaled errors vanish too.
    const double xs[3] = {1.0, 2.0, 4.0};
    const double ys[3] = {3.0, 5.0, 9.0};
    const NRVec<double> x(xs, 3), y(ys, 3), sig;
    double a, b, siga, sigb, chi2, q;
    fit(x, y, sig, false, a, b, siga, sigb, chi2, q);
    EXPECT_NEAR(a, 1.0, 1e-14);
    EXPECT_NEAR(b, 2.0, 1e-14);
    EXPECT_NEAR(chi2, 0.0, 1e-25);
    EXPECT_NEAR(siga, 0.0, 1e-12);
    EXPECT_NEAR(sigb, 0.0, 1e-12);
    EXPECT_EQ(q, 1.0);
}

TEST(FitTest, DegenerateInputGivesAFlatLineAndAMessage) {
    struct Case {
        std::vector<double> x, y;
        double a;
    };
    // The cases are no points, one point, and three points sharing one x. Each expected a is the
    // mean of y: 0, 5, and (1 + 2 + 6)/3 = 3.
    const Case cases[] = {{{}, {}, 0.0}, {{2.0}, {5.0}, 5.0}, {{3.0, 3.0, 3.0}, {1.0, 2.0, 6.0}, 3.0}};
    for (const Case& c : cases) {
        const int n = static_cast<int>(c.x.size());
        // Every sigma is 1, so the weighted and unweighted calls must give the same numbers.
        const NRVec<double> x(c.x.data(), n), y(c.y.data(), n), sig(1.0, n);
        for (bool weighted : {false, true}) {
            // Each output is preset to -1 so the checks prove fit writes every one of them.
            double a = -1, b = -1, siga = -1, sigb = -1, chi2 = -1, q = -1;
            testing::internal::CaptureStderr();
            fit(x, y, sig, weighted, a, b, siga, sigb, chi2, q);
            EXPECT_EQ(testing::internal::GetCapturedStderr(),
                      "fit: fewer than two distinct x values, no straight line fitted\n");
            EXPECT_DOUBLE_EQ(a, c.a);
            EXPECT_EQ(b, 0.0);
            EXPECT_EQ(siga, 0.0);
            EXPECT_EQ(sigb, 0.0);
            double chi2Ref = 0.0;
            // chi2 is the sum of squared residuals about the flat line at a. For {1, 2, 6} that is
            // 4 + 1 + 9 = 14.
            for (double v : c.y) chi2Ref += (v - c.a) * (v - c.a);
            EXPECT_DOUBLE_EQ(chi2, chi2Ref);
            EXPECT_EQ(q, 1.0);
        }
    }
}

TEST(FitTest, TwoPointsUnweightedHaveFiniteZeroErrors) {
    // Two points give the exact line y = 4 - 2x with no degrees of freedom left. The errors must
    // come out as exactly 0.
    const double xs[2] = {1.0, 3.0};
    const double ys[2] = {2.0, -2.0};
    const NRVec<double> x(xs, 2), y(ys, 2), sig;
    double a, b, siga, sigb, chi2, q;
    fit(x, y, sig, false, a, b, siga, sigb, chi2, q);
    EXPECT_NEAR(a, 4.0, 1e-14);
    EXPECT_NEAR(b, -2.0, 1e-14);
    EXPECT_EQ(siga, 0.0);
    EXPECT_EQ(sigb, 0.0);
}

}  // namespace
