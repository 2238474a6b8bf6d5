// A correction file that opens but holds no row is said.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <unistd.h>

#include "lines/physicalconsts.h"

TEST(CorrectionTableWithoutRows, IsReported) {
    // mkdtemp replaces the trailing XXXXXX in place, so the directory is fresh for each run.
    std::string name = testing::TempDir() + "vrel_corr_XXXXXX";
    ASSERT_NE(::mkdtemp(name.data()), nullptr);
    const std::string dir = name;
    std::FILE* f = std::fopen((dir + "/corr_norows.dat").c_str(), "w");
    ASSERT_NE(f, nullptr);
    // A comment and a blank line give a file that opens but holds no row, which is reported with
    // its path, not as a failure to open.
    std::fputs("# comment only\n\n", f);
    std::fclose(f);
    IsotopeCorrectionTable table;
    testing::internal::CaptureStderr();
    table.readCorrData(dir, "corr_norows.dat");
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              dir + "/corr_norows.dat holds no row; the isotope correction table is empty.\n");
    EXPECT_TRUE(table.LMajor0().empty());
    // The file goes first because rmdir removes only an empty directory.
    std::remove((dir + "/corr_norows.dat").c_str());
    ::rmdir(dir.c_str());
}
