// The correction table shipped with the simulated instrument.
#include <gtest/gtest.h>

#include <algorithm>

#include "lines/physicalconsts.h"

TEST(CorrectionTableShipped, ReadsAscendingNeutralGrid) {
    IsotopeCorrectionTable table;
    testing::internal::CaptureStderr();
    // Any refused row or a missing file would be reported on stderr, so silence means every row
    // was taken.
    table.readCorrData(VREL_SOURCE_DIR "/config/sim", "physcorr.dat");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    const auto& x = table.LMajor0();
    ASSERT_GE(x.size(), 2u);
    EXPECT_TRUE(std::is_sorted(x.begin(), x.end()));
    EXPECT_EQ(table.LMinor1().size(), x.size());
    EXPECT_EQ(table.LMinor2().size(), x.size());
    // Totals below, among and far beyond the grid all give exactly 1 for both columns, so the
    // shipped factors are neutral.
    for (double c : {0.0, 1.9, 2.1, 50.0, 5000.0}) {
        EXPECT_EQ(table.isotopeConcsScale1("C12", c, 0.0), 1.0) << c;
        EXPECT_EQ(table.isotopeConcsScale1("C13", c, 0.0), 1.0) << c;
    }
}
