// The correction table when its file cannot be read: it is said, the first
// call is the only one, and lookups give the neutral factor.
#include <gtest/gtest.h>

#include "lines/physicalconsts.h"

TEST(CorrectionTableMissing, StaysEmptyAndNeutral) {
    IsotopeCorrectionTable table;
    testing::internal::CaptureStderr();
    table.readCorrData(VREL_TEST_DATA_DIR, "corr_missing.dat");
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "Can't open " VREL_TEST_DATA_DIR "/corr_missing.dat; the isotope correction table is empty.\n");
    // The file is not tried again, nor is another one.
    table.readCorrData(VREL_TEST_DATA_DIR, "corr_table.dat");
    EXPECT_TRUE(table.LMajor0().empty());
    EXPECT_TRUE(table.LMinor1().empty());
    EXPECT_TRUE(table.LMinor2().empty());
    for (const char* name : {"C12", "C13", "VSMOW_OXYGEN", "VSMOW_HYDROGEN"}) {
        for (double c : {0.0, 2.0, 999999.0}) EXPECT_EQ(table.isotopeConcsScale1(name, c, 0.0), 1.0);
    }
}
