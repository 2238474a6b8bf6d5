#include "io/dataao.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "core/vreltypes.h"
#include "io/multirmm416.h"
#include "rmm416_devices.h"

namespace fs = std::filesystem;

namespace {

const std::string kHeader =
    "# Analog data output settings\n"
    "#\n"
    "# NAME\tHW\tHW_IDX\tCH\tMIN_V\tMAX_V\tMIN_PPM\tMAX_PPM\n"
    "# ----------------------------------------------------------\n";

class DataAOTest : public RMM416DeviceTest {
protected:
    DataAOTest() : RMM416DeviceTest({"dataao_table.ini", "dataao_bad.ini"}) {}
    void SetUp() override {
        RMM416DeviceTest::SetUp();
        for (int c = 0; c < 4; ++c) rmm->setVoltage(0, c, -7.0);  // a value no row puts out
    }
    std::unique_ptr<DataAO> make(const std::string& file, MultiRMM416* boards) {
        testing::internal::CaptureStdout();
        auto ao = std::make_unique<DataAO>(dir, file, &daq, boards);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "Initializing data A/O controller.\n");
        ao->setDM7520Output([this](double v) { dm7520.push_back(v); });
        return ao;
    }
    bool boardsUntouched() const {
        for (int c = 0; c < 4; ++c)
            if (rmm->getProgrammedVoltage(0, c) != -7.0) return false;
        return true;
    }

    VRELDAQType daq{};
    std::vector<double> dm7520;
};

}  // namespace

TEST_F(DataAOTest, MappingTable) {
    auto ao = make("dataao_table.ini", rmm.get());
    const double nan = std::nan("");
    struct Case {
        const char* gas;
        double ppm;
        int channel;  // RMM416 channel of board 0, or -1 for the DM7520 output
        double volts;
    };
    const Case cases[] = {
        // 0..1000 ppm onto 0..5 V on board 0 channel 3 ("12ch4" and "rmm416" in the file)
        {"12CH4", 500, 3, 2.5},
        {"12CH4", 2000, 3, 5.0},
        {"12CH4", -10, 3, 0.0},
        {"12CH4", nan, 3, 0.0},  // not a number: the lowest voltage
        // 100..200 ppm onto 0..10 V on the DM7520 output
        {"12CO2", 100, -1, 0.0},
        {"12CO2", 150, -1, 5.0},
        {"12CO2", 200, -1, 10.0},
        {"12CO2", 175, -1, 7.5},
        // Degenerate ppm range: 0 V, limited to 1..5 V
        {"H2O", 500, 1, 1.0},
        {"H2O", 9999, 1, 1.0},
        // MIN_V above MAX_V: the lower limit wins ("o2" replaced the earlier O2 row)
        {"O2", 0, 2, 5.0},
        {"O2", 50, 2, 5.0},
        // A million written as 1e6
        {"C2H2", 2.5e5, 0, 1.25},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.gas << " " << c.ppm);
        dm7520.clear();
        ao->setConc(c.gas, c.ppm);
        if (c.channel < 0) {
            ASSERT_EQ(dm7520.size(), 1u);
            EXPECT_DOUBLE_EQ(dm7520[0], c.volts);
        } else {
            EXPECT_TRUE(dm7520.empty());
            EXPECT_DOUBLE_EQ(rmm->getProgrammedVoltage(0, c.channel), c.volts);
        }
    }
}

TEST_F(DataAOTest, NamesAndHardwareThatDriveNothing) {
    auto ao = make("dataao_table.ini", rmm.get());
    ao->setConc("12ch4", 500);  // names are looked up as passed; the table holds upper case
    ao->setConc("N2O", 0.5);    // HW word other than RMM416 and DM7520
    ao->setConc("XYZ", 1.0);    // not in the table
    EXPECT_TRUE(boardsUntouched());
    EXPECT_TRUE(dm7520.empty());

    // The DM7520 route without its output set (board not open) drives nothing.
    ao->setDM7520Output({});
    ao->setConc("12CO2", 150);
    EXPECT_TRUE(boardsUntouched());
}

TEST_F(DataAOTest, SetMaxPPMRewritesTheSortedTableAndReadsBack) {
    auto ao = make("dataao_table.ini", rmm.get());
    ao->setConc("12CH4", 500);
    ao->setMaxPPM("12CH4", 2000);
    const std::string expected = kHeader +
                                 "12CH4\tRMM416\t0\t3\t0\t5\t0\t2000\t\n"
                                 "12CO2\tDM7520\t9\t9\t0\t10\t100\t200\t\n"
                                 "C2H2\tRMM416\t0\t0\t0\t5\t0\t1e+06\t\n"
                                 "H2O\tRMM416\t0\t1\t1\t5\t500\t500\t\n"
                                 "N2O\tSERIAL\t2\t1\t0\t5\t0\t1\t\n"
                                 "O2\tRMM416\t0\t2\t5\t0\t0\t100\t\n";
    EXPECT_EQ(fileText("dataao_table.ini"), expected);
    // The output follows at the next setConc only.
    EXPECT_DOUBLE_EQ(rmm->getProgrammedVoltage(0, 3), 2.5);
    ao->setConc("12CH4", 500);
    EXPECT_DOUBLE_EQ(rmm->getProgrammedVoltage(0, 3), 1.25);

    // Lower-case or unknown names change no row and no output.
    ao->setMaxPPM("12ch4", 5);
    ao->setMaxPPM("XYZ", 5);
    EXPECT_EQ(fileText("dataao_table.ini"), expected);
    ao->setConc("12CH4", 500);
    EXPECT_DOUBLE_EQ(rmm->getProgrammedVoltage(0, 3), 1.25);

    // Reading the written table back gives the same table.
    auto again = make("dataao_table.ini", rmm.get());
    again->setMaxPPM("12CH4", 2000);
    EXPECT_EQ(fileText("dataao_table.ini"), expected);
    again->setConc("12CH4", 1000);
    EXPECT_DOUBLE_EQ(rmm->getProgrammedVoltage(0, 3), 2.5);

    // Every digit the number needs to read back the same.
    again->setMaxPPM("12CO2", 123.456789);
    EXPECT_NE(fileText("dataao_table.ini").find("\t100\t123.456789\t\n"), std::string::npos);
}

// Setting one gas's full scale rewrites the others exactly as they were read.
TEST_F(DataAOTest, RewriteKeepsEveryOtherNumber) {
    std::ofstream(dir + "/exact.ini") << "CH4 RMM416 0 3 0 5 0 1234567\n"
                                         "CO2 RMM416 0 2 -2.000004 5 0.1 400.25\n";
    auto ao = make("exact.ini", rmm.get());
    ao->setMaxPPM("CO2", 500);
    EXPECT_EQ(fileText("exact.ini"), kHeader +
                                         "CH4\tRMM416\t0\t3\t0\t5\t0\t1234567\t\n"
                                         "CO2\tRMM416\t0\t2\t-2.000004\t5\t0.1\t500\t\n");
}

// A row whose first word is "#" after a blank is no gas: it was read as one
// named "#" and written back in column 1, where the next read took it for a
// comment. It is refused at read, so a rewrite reads back as the same table.
TEST_F(DataAOTest, RowNamedLikeACommentIsRefused) {
    std::ofstream(dir + "/hash.ini") << "CH4 RMM416 0 3 0 5 0 100\n"
                                        " # 9 0 1 0 0 2 1\n"
                                        " #CO2 DM7520 0 1 0 5 0 2\n";
    testing::internal::CaptureStderr();
    auto ao = make("hash.ini", rmm.get());
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(countOf(err, "refused: a gas name cannot begin with \"#\""), 2) << err;
    ao->setMaxPPM("CH4", 200);
    const std::string first = fileText("hash.ini");
    testing::internal::CaptureStderr();
    auto again = make("hash.ini", rmm.get());
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    again->setMaxPPM("CH4", 300);
    again->setMaxPPM("CH4", 200);
    EXPECT_EQ(fileText("hash.ini"), first);
    EXPECT_EQ(first, kHeader + "CH4\tRMM416\t0\t3\t0\t5\t0\t200\t\n");
}

// A missing table or one without a row is said, with its path.
TEST_F(DataAOTest, MissingOrEmptyTableIsReported) {
    std::ofstream(dir + "/empty.ini") << "# only a comment\n\n";
    for (const auto& [file, message] :
         {std::pair<std::string, std::string>{"absent.ini", "Can't open " + dir + "/absent.ini; no data output is driven."},
          {"empty.ini", dir + "/empty.ini holds no data output row; no data output is driven."}}) {
        testing::internal::CaptureStderr();
        auto ao = make(file, rmm.get());
        EXPECT_EQ(testing::internal::GetCapturedStderr(), message + "\n");
    }
}

// Leftovers of a rewrite killed mid-way are cleared when the table is read.
TEST_F(DataAOTest, ReadingClearsStaleTemporaries) {
    std::ofstream(dir + "/dataao_table.ini.tmpQw3rTy") << "half";
    auto ao = make("dataao_table.ini", rmm.get());
    EXPECT_FALSE(fs::exists(dir + "/dataao_table.ini.tmpQw3rTy"));
}

TEST_F(DataAOTest, MissingFileDrivesAndWritesNothing) {
    testing::internal::CaptureStderr();
    auto ao = make("dataao_absent.ini", rmm.get());
    testing::internal::GetCapturedStderr();
    for (const char* gas : {"12CH4", "12CO2", "H2O"}) ao->setConc(gas, 100);
    EXPECT_TRUE(boardsUntouched());
    EXPECT_TRUE(dm7520.empty());
    EXPECT_FALSE(fs::exists(dir + "/dataao_absent.ini"));
}

TEST_F(DataAOTest, BadRowsAreRefusedWithAMessage) {
    testing::internal::CaptureStderr();
    auto ao = make("dataao_bad.ini", rmm.get());
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(countOf(err, "refused"), 5) << err;
    for (const char* gas : {"SHORT", "BADNUM", "BADBOARD", "BADCH", "FLOATIDX"}) ao->setConc(gas, 5);
    EXPECT_TRUE(boardsUntouched());
    // The DM7520 row does not use HW_IDX and CH; it stays, with its numbers.
    ao->setConc("GOOD", 5);
    ASSERT_EQ(dm7520.size(), 1u);
    EXPECT_DOUBLE_EQ(dm7520[0], 2.5);
    ao->setMaxPPM("GOOD", 10);
    EXPECT_EQ(fileText("dataao_bad.ini"), kHeader + "GOOD\tDM7520\t-3\t7\t0\t5\t0\t10\t\n");
}

TEST_F(DataAOTest, RMM416RowsWithoutBoardsAreReportedAndDriveNothing) {
    testing::internal::CaptureStderr();
    auto ao = make("dataao_table.ini", nullptr);
    EXPECT_EQ(countOf(testing::internal::GetCapturedStderr(), "no RMM416 boards"), 5);
    ao->setConc("12CH4", 500);
    EXPECT_TRUE(boardsUntouched());
}

TEST_F(DataAOTest, ExampleFileReadsCleanly) {
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    DataAO ao(std::string(VREL_SOURCE_DIR) + "/config/sim", "dataao.ini", &daq, rmm.get());
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}
