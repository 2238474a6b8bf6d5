#include "core/numparse.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstring>
#include <limits>

namespace {

bool sameBits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// Every number a rewrite puts in a file reads back as the very same double.
TEST(FormatDouble, EveryValueReadsBackTheSame) {
    const double inf = std::numeric_limits<double>::infinity();
    for (double x : {-2.000004, 1234567.0, 0.1, 1e6, 2.5, 1.0 / 3.0, 123.456789, 1e-300, 4.9406564584124654e-324,
                     DBL_MAX, -DBL_MIN, -0.0, 0.0, 299792458.0, 6.02214076e23, inf, -inf}) {
        const std::string text = vrel::formatDouble(x);
        double back = 0.0;
        ASSERT_TRUE(vrel::parseDouble(text, back)) << text;
        EXPECT_TRUE(sameBits(back, x)) << text;
    }
    double back = 0.0;
    ASSERT_TRUE(vrel::parseDouble(vrel::formatDouble(std::nan("")), back));
    EXPECT_TRUE(std::isnan(back));
}

// Numbers that six significant digits hold keep the short form that the
// files have always had; the others get just the digits they need.
TEST(FormatDouble, KeepsTheSixDigitFormWhereItIsExact) {
    const struct {
        double value;
        const char* text;
    } cases[] = {{2.5, "2.5"},       {-2.0, "-2"},           {1e6, "1e+06"},         {100000.0, "100000"},
                 {0.005, "0.005"},   {1e-5, "1e-05"},        {-2.000004, "-2.000004"}, {1234567.0, "1234567"},
                 {0.1, "0.1"},       {123.456789, "123.456789"}, {1.0 / 3.0, "0.3333333333333333"}};
    for (const auto& c : cases) EXPECT_EQ(vrel::formatDouble(c.value), c.text) << c.text;
}

}  // namespace
