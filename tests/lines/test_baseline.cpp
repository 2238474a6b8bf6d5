/*
 * Checks the four baseline kinds against a direct evaluation. Kinds 0 and 1 are cubics in the
 * position x and kinds 2 and 3 cubics in the point index i. The odd kinds multiply the quadratic
 * and cubic coefficients by the slope p[1]. Further tests pin how the current, last and initial
 * parameter copies relate, how names and flags follow the two flag sets, and what an undefined
 * kind or a short configuration gives.
 */
#include "lines/baseline.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace {

const std::vector<bool> kAllFitted(4, true);

// Value of each kind written out from its definition, powers by std::pow.
double reference(int kind, const std::vector<double>& p, double x, int i) {
    const double t = kind < 2 ? x : static_cast<double>(i);
    // Example, kind 1 with the first test's values: 1.5 - 0.4*2.7 - 0.4*(0.03*7.29 - 0.002*19.683)
    // = 0.42 - 0.0717336 = 0.3482664.
    const double scale = (kind == 1 || kind == 3) ? p[1] : 1.0;
    return p[0] + p[1] * t + scale * (p[2] * std::pow(t, 2) + p[3] * std::pow(t, 3));
}

TEST(BaselineTest, ValueAndDerivativesMatchDefinitionAndCentralDifferences) {
    const std::vector<double> p = {1.5, -0.4, 0.03, -0.002};
    const double x = 2.7;
    const int i = 37;
    for (int kind = 0; kind < 4; ++kind) {
        baseline bl(kind, p, kAllFitted, kAllFitted);
        const double value = bl.f(x, i);
        EXPECT_NEAR(value, reference(kind, p, x, i), 1e-12 * std::max(1.0, std::fabs(value))) << kind;

        const std::vector<double> d = bl.dfda(x, i);
        ASSERT_EQ(d.size(), 4u);
        for (int k = 0; k < 4; ++k) {
            // The step grows with the coefficient, but never drops below 1e-6, so the small cubic
            // term (0.002) is still perturbed visibly above rounding.
            const double h = 1e-6 * std::max(1.0, std::fabs(p[k]));
            std::vector<double> up = p, down = p;
            up[k] += h;
            down[k] -= h;
            bl.setParams(up);
            const double fUp = bl.f(x, i);
            bl.setParams(down);
            const double fDown = bl.f(x, i);
            // Restores p so that the next coefficient is differenced around the original point,
            // not around a perturbed copy.
            bl.setParams(p);
            const double numeric = (fUp - fDown) / (2.0 * h);
            EXPECT_NEAR(d[k], numeric, 1e-6 * std::max(1.0, std::fabs(numeric))) << "kind " << kind << " p" << k;
        }
    }
}

TEST(BaselineTest, FirstOrderEstimateIgnoresHigherCoefficients) {
    for (int kind = 0; kind < 4; ++kind) {
        baseline bl(kind, {2.0, 0.5, 9.0, -7.0}, kAllFitted, kAllFitted);
        // fest keeps only p0 + p1*t: x = 3 gives 3.5 for kinds 0 and 1, and index 11 gives 7.5 for
        // kinds 2 and 3, whatever p2 and p3 hold.
        const double expected = kind < 2 ? 2.0 + 0.5 * 3.0 : 2.0 + 0.5 * 11.0;
        EXPECT_DOUBLE_EQ(bl.fest(3.0, 11), expected) << kind;
    }
}

TEST(BaselineTest, RelativeKindsWithZeroSlopeAreConstant) {
    for (int kind : {1, 3}) {
        baseline bl(kind, {4.0, 0.0, 3.0, -5.0}, kAllFitted, kAllFitted);
        // With p[1] = 0 the odd kinds scale the higher terms to nothing, so f is exactly p0 and
        // the p2 and p3 derivatives vanish.
        EXPECT_EQ(bl.f(10.0, 123), 4.0);
        const std::vector<double> d = bl.dfda(10.0, 123);
        EXPECT_EQ(d[2], 0.0);
        EXPECT_EQ(d[3], 0.0);
    }
}

TEST(BaselineTest, IndexKindsFormPowersInDouble) {
    // 2000^3 overflows a 32-bit integer.
    baseline bl(2, {0.0, 0.0, 0.0, 0.0}, kAllFitted, kAllFitted);
    const std::vector<double> d = bl.dfda(0.0, 2000);
    // Kind 2 has no p[1] scale, so these derivatives are i^2 and i^3.
    EXPECT_EQ(d[2], 4e6);
    EXPECT_EQ(d[3], 8e9);
    baseline cubic(2, {0.0, 0.0, 0.0, 1.0}, kAllFitted, kAllFitted);
    EXPECT_EQ(cubic.f(0.0, 2000), 8e9);
}

TEST(BaselineTest, ParameterCopies) {
    baseline bl(0, {1.0, 2.0, 3.0, 4.0}, kAllFitted, kAllFitted);
    // Fewer than four values replace only the leading coefficients.
    bl.setParams({9.0, 8.0});
    EXPECT_EQ(bl.getParams(), (std::vector<double>{9.0, 8.0, 3.0, 4.0}));
    bl.resetParams();
    EXPECT_EQ(bl.getParams(), (std::vector<double>{1.0, 2.0, 3.0, 4.0}));
    bl.setParams({5.0, 5.0, 5.0, 5.0});
    bl.setLastParams({7.0, 6.0, 5.0, 4.0});
    EXPECT_EQ(bl.getLastParams(), (std::vector<double>{7.0, 6.0, 5.0, 4.0}));
    EXPECT_EQ(bl.getIniParams(), (std::vector<double>{1.0, 2.0, 3.0, 4.0}));
    bl.resetParams();
    EXPECT_EQ(bl.getIniParams(), (std::vector<double>{1.0, 2.0, 3.0, 4.0}));
    // More than four values never reach past the four coefficients.
    bl.setParams({1.0, 1.0, 1.0, 1.0, 99.0});
    EXPECT_EQ(bl.getParams(), (std::vector<double>{1.0, 1.0, 1.0, 1.0}));
}

TEST(BaselineTest, NamesFlagsAndIndexMode) {
    const std::vector<bool> set0 = {true, false, true, false};
    const std::vector<bool> set1 = {false, true, true, true};
    baseline bl(1, {0, 0, 0, 0}, set0, set1);
    // Each name ends in T or F after the first flag set.
    EXPECT_EQ(bl.getParamNames(), (std::vector<std::string>{"BL0T", "BL1F", "BL2T", "BL3F"}));
    EXPECT_EQ(bl.getFitFlags(0), set0);
    EXPECT_EQ(bl.getFitFlags(1), set1);
    for (int kind = 0; kind < 4; ++kind)
        EXPECT_EQ(baseline(kind, {0, 0, 0, 0}, set0, set1).isBinFit(), kind >= 2) << kind;
}

TEST(BaselineTest, UndefinedKindWritesMessageAndGivesZero) {
    baseline bl(7, {1.0, 2.0, 3.0, 4.0}, kAllFitted, kAllFitted);
    testing::internal::CaptureStderr();
    EXPECT_EQ(bl.f(1.0, 1), 0.0);
    EXPECT_EQ(bl.fest(1.0, 1), 0.0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Undefined baseline model.\nUndefined baseline model.\n");
    testing::internal::CaptureStderr();
    // Unlike f and fest, which each write one line, dfda answers an unknown kind with an empty
    // vector and writes nothing.
    EXPECT_TRUE(bl.dfda(1.0, 1).empty());
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

TEST(BaselineTest, ShortConfigurationIsPaddedToFourWithAMessage) {
    testing::internal::CaptureStderr();
    // No coefficients, one flag and an empty second set: the constructor writes a message and pads
    // with zeros and false.
    baseline bl(0, {}, {true}, {});
    EXPECT_NE(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(bl.getParams(), (std::vector<double>(4, 0.0)));
    EXPECT_EQ(bl.getFitFlags(0), (std::vector<bool>{true, false, false, false}));
    EXPECT_EQ(bl.getFitFlags(1), (std::vector<bool>(4, false)));
    EXPECT_EQ(bl.f(3.0, 0), 0.0);
}

}  // namespace
