// Correction-file rows that do not hold an integer and three numbers, or
// whose numbers no correction table can hold, are refused with the path, the
// line and the value; the row number is read as an integer only.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "lines/physicalconsts.h"
#include "tests/core/testutil.h"

TEST(CorrectionTableRows, BadRowsAreRefused) {
    IsotopeCorrectionTable table;
    testing::internal::CaptureStderr();
    table.readCorrData(VREL_TEST_DATA_DIR, "corr_badrows.dat");
    const std::string err = testing::internal::GetCapturedStderr();
    const std::string path = VREL_TEST_DATA_DIR "/corr_badrows.dat";
    for (const char* row : {" line 3 \"x 2.0 1.2 0.8\" refused: ", " line 4 \"2 3.0 1.3\" refused: ",
                            " line 5 \"3 4.0 abc 0.7\" refused: "}) {
        EXPECT_NE(err.find(path + row), std::string::npos) << row << "\n" << err;
    }
    // "4.5 1.5 1.4": the row number stops at the point, and ".5" is the
    // first number of the row.
    EXPECT_EQ(table.LMajor0(), (std::vector<double>{0.25, 0.5}));
    EXPECT_EQ(table.LMinor1(), (std::vector<double>{1.1, 1.5}));
    EXPECT_EQ(table.LMinor2(), (std::vector<double>{0.9, 1.4}));
}

// A total is a mole fraction (0 to 1e6 ppm) and the totals ascend; a factor
// corrects a measured concentration, so it is positive and of order 1 (0.1
// to 10). A damaged number (a sign, a huge value, not finite) is refused and
// the table keeps the rows around it.
TEST(CorrectionTableRows, ValuesNoTableCanHoldAreRefusedWithLineAndValue) {
    struct Row {
        const char* text;
        const char* refusal;  // empty: the row is taken
    };
    const Row rows[] = {
        {"1 0.0 1.0 1.0", ""},
        {"2 -1.0 1.0 1.0", "total -1 ppm is no concentration (0 to 1e+06 ppm)"},
        {"3 2e6 1.0 1.0", "total 2e+06 ppm is no concentration"},
        {"4 nan 1.0 1.0", "total nan ppm is no concentration"},
        {"5 5.0 -1.0 1.0", "the C12 factor -1 is no correction of a measured concentration (0.1 to 10)"},
        {"6 5.0 1.0 0", "the C13 factor 0 is no correction"},
        {"7 5.0 9999999999999999999 1.0", "the C12 factor 1e+19 is no correction"},
        {"8 5.0 1.0 inf", "the C13 factor inf is no correction"},
        {"9 5.0 0.95 1.05", ""},
        {"10 2.0 1.0 1.0", "total 2 ppm is below the row before it (5 ppm); the totals ascend"},
        {"11 5.0 1.0 1.0\r", ""},  // an equal total is a step; a CR LF line end is no part of a number
        {"12 1e6 1.0 1.0", ""},
    };
    ScratchDir dir;
    std::string text = "# row total C12 C13\n";
    for (const Row& r : rows) text += std::string(r.text) + "\n";
    const std::string path = dir.write("corr.dat", text);
    IsotopeCorrectionTable table;
    testing::internal::CaptureStderr();
    table.readCorrData(dir.path(), "corr.dat");
    const std::string err = testing::internal::GetCapturedStderr();
    int refused = 0;
    for (std::size_t i = 0; i < std::size(rows); ++i) {
        std::string shown = rows[i].text;
        if (shown.back() == '\r') shown.pop_back();
        const std::string named = path + " line " + std::to_string(i + 2) + " \"" + shown + "\" refused: ";
        if (rows[i].refusal[0] == '\0') {
            EXPECT_EQ(err.find(named), std::string::npos) << rows[i].text << "\n" << err;
        } else {
            ++refused;
            EXPECT_NE(err.find(named + rows[i].refusal), std::string::npos) << rows[i].text << "\n" << err;
        }
    }
    EXPECT_EQ(static_cast<int>(std::count(err.begin(), err.end(), '\n')), refused) << err;
    EXPECT_EQ(table.LMajor0(), (std::vector<double>{0.0, 5.0, 5.0, 1e6}));
    EXPECT_EQ(table.LMinor1(), (std::vector<double>{1.0, 0.95, 1.0, 1.0}));
    EXPECT_EQ(table.LMinor2(), (std::vector<double>{1.0, 1.05, 1.0, 1.0}));
}

// Every row of a negated table refused: the table is empty, its factor the
// neutral 1, and the run is told so (a total of 2 ppm would otherwise be
// reported as -2 ppm).
TEST(CorrectionTableRows, ATableWithoutAnyUsableRowIsEmptyAndNeutral) {
    ScratchDir dir;
    dir.write("corr.dat", "-1 -0.0 -1.0 -1.0\n-2 -1.0 -1.0 -1.0\n");
    IsotopeCorrectionTable table;
    testing::internal::CaptureStderr();
    table.readCorrData(dir.path(), "corr.dat");
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find(dir.file("corr.dat") + " line 1 \"-1 -0.0 -1.0 -1.0\" refused: the C12 factor -1"),
              std::string::npos)
        << err;
    EXPECT_NE(err.find(dir.file("corr.dat") + " holds no row; the isotope correction table is empty."),
              std::string::npos)
        << err;
    EXPECT_EQ(table.isotopeConcsScale1("C12", 2.0, 0.0), 1.0);
}
