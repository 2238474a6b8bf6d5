// Correction-file rows that do not hold an integer and three numbers are
// refused with a message; the row number is read as an integer only.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lines/physicalconsts.h"

TEST(CorrectionTableRows, BadRowsAreRefused) {
    IsotopeCorrectionTable table;
    testing::internal::CaptureStderr();
    table.readCorrData(VREL_TEST_DATA_DIR, "corr_badrows.dat");
    const std::string err = testing::internal::GetCapturedStderr();
    for (const char* row : {"x 2.0 1.2 0.8", "2 3.0 1.3", "3 4.0 abc 0.7"}) {
        EXPECT_NE(err.find(std::string("refused: ") + row + "\n"), std::string::npos) << err;
    }
    // "4.5 100 1.4": the row number stops at the point, and ".5" is the
    // first number of the row.
    EXPECT_EQ(table.LMajor0(), (std::vector<double>{1.0, 0.5}));
    EXPECT_EQ(table.LMinor1(), (std::vector<double>{1.1, 100.0}));
    EXPECT_EQ(table.LMinor2(), (std::vector<double>{0.9, 1.4}));
}
