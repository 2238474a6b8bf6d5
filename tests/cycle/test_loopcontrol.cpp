// The data-file header and row text: column sets, number forms, which rows
// exist, and where header and rows go.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <sstream>

#include "core/bootstrap.h"
#include "cycle/loopcontrol.h"
#include "core/vreltypes.h"
#include "gas/dravik.h"
#include "gas/gasmanifold.h"
#include "gas/peltierdryer.h"
#include "logging/dataloggermanager.h"
#include "logging/filehandlemanager.h"
#include "platform/system/clock.h"
#include "cycletest.h"

namespace {

constexpr const char* kLoggers =
    "FIXED_RATE_SIZE 50\n"
    "VARIABLE_RATE_SIZE 10\n"
    "12CH4     CH4       R N PPM 0\n"
    "D13C      d13C      R N DEL 0\n"
    "GAS_TORR  GasP      C N TORR 0\n"
    "HZ        FitRate   H N UNDEF 0\n";

std::string settingsFile(int delimiter, bool printAll, int timeForm) {
    std::ostringstream s;
    s << "TIME_STAMP_FORMAT " << timeForm << "\nNEW_FILE_INTERVAL 60\nPRINT_ALL_PARAMS " << (printAll ? "Y" : "N")
      << "\nDELIMITER " << delimiter
      << "\nSAVE_SPECTRA N\nSAVE_SPECTRA_N_FITS 1\nSAVE_INI_FILES N\nENCRYPT_INI_FILES N\nERASE_OLD_FILES N\n"
         "MIN_DISK_SPACE 10\n";
    return s.str();
}

// The loggers of one fit-parameter set and a data-file manager over a
// scratch data root, on a virtual clock.
class DataFileText : public ::testing::Test {
protected:
    void SetUp() override { vrel::clock::set(&clock_); }
    void TearDown() override { vrel::clock::set(nullptr); }

    void build(int delimiter, bool printAll, int timeForm = 4, const std::string& loggers = kLoggers) {
        scratch_.write("loggers.ini", loggers);
        scratch_.write("datafiles.ini", settingsFile(delimiter, printAll, timeForm));
        scratch_.write("vrel.boot", "IniDir " + scratch_.path() + "\nINST_NAME " + instName_ + "\n");
        manager_ = std::make_unique<DataLoggerManager>(scratch_.path(), "loggers.ini");
        manager_->createSpectraParameterLoggers(1, 0, {"base0", "area1", "width1"}, {false, true, true});
        std::filesystem::create_directories(scratch_.file("data"));
        files_ = std::make_unique<FileHandleManager>(scratch_.path(), "datafiles.ini", scratch_.file("data"), "T_");
        bootstrap_ = std::make_unique<Bootstrap>(scratch_.file("vrel.boot"));
        daq_.dataLoggerManager = manager_.get();
        daq_.fileHandleManager = files_.get();
        daq_.bootstrap = bootstrap_.get();
    }

    // One fit cycle's values into every logger.
    void log(dataFlag flag, double time, double ch4, double del, double torr, double hz) {
        manager_->setPrimaryData(flag, time, {{"12CH4", ch4}, {"D13C", del}, {"GAS_TORR", torr}, {"HZ", hz}});
        manager_->setSpectraParameters(0, flag, time, {1.0, 2.0 * ch4, 0.5});
    }

    vrel::clock::VirtualClock clock_{1173085443.0};  // 2007-03-05 09:04:03 UTC
    CycleScratch scratch_;
    std::string instName_ = "SIM_CH4";
    std::unique_ptr<DataLoggerManager> manager_;
    std::unique_ptr<FileHandleManager> files_;
    std::unique_ptr<Bootstrap> bootstrap_;
    VRELDAQType daq_{};
    VRELDataType data_{};
};

std::string e15(double v) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%15.5e", v);
    return buf;
}

TEST_F(DataFileText, DateLineIsLocalTimeInTheFixedForm) {
    EXPECT_EQ(headerDateLine(1173085443.0), "2007 Mar 05 09:04:03\n");
    EXPECT_EQ(headerDateLine(1230767999.0), "2008 Dec 31 23:59:59\n");
}

TEST_F(DataFileText, HeaderColumnSetsAndNames) {
    build(0, false);
    const std::string normal = fileHeader(&daq_, &data_, ",", 0);
    EXPECT_EQ(normal,
              "                     Time,        CH4_ppm,     CH4_ppm_se,       d13C_del,    d13C_del_se,"
              "      GasP_torr,   GasP_torr_se,       Fit_Flag\n");
    const std::string full = fileHeader(&daq_, &data_, "\t", 1);
    EXPECT_EQ(full,
              "                     Time\t        CH4_ppm\t     CH4_ppm_se\t       d13C_del\t    d13C_del_se\t"
              "      GasP_torr\t   GasP_torr_se\t        FitRate\t     FitRate_se\t          area1\t"
              "       area1_se\t         width1\t      width1_se\t       Fit_Flag\t   N_Fits_Avg'd\n");
    // An unknown delimiter setting is used as its text.
    EXPECT_NE(fileHeader(&daq_, &data_, "DELERR", 0).find("TimeDELERR"), std::string::npos);
}

TEST_F(DataFileText, RowAveragesTheNewestRecordedRun) {
    build(0, true);
    // Two calibration cycles, then three recorded ones.
    log(CAL, 1.0, 100.0, -40.0, 30.0, 5.0);
    log(CAL, 2.0, 101.0, -41.0, 30.0, 5.0);
    log(REC_SIG, 3.0, 2.0, -47.0, 40.0, 10.0);
    log(REC_SIG, 4.0, 2.5, -46.0, 41.0, 11.0);
    log(REC_SIG, 5.5, 3.0, -48.0, 42.0, 12.0);

    // Mean and standard error (population deviation over root n) of 2, 2.5, 3.
    auto stats = [](std::vector<double> v) {
        double m = 0, s = 0;
        for (double x : v) m += x;
        m /= static_cast<double>(v.size());
        for (double x : v) s += (x - m) * (x - m);
        return std::pair{m, std::sqrt(s / static_cast<double>(v.size())) / std::sqrt(double(v.size()))};
    };
    const auto [ch4, ch4se] = stats({2.0, 2.5, 3.0});
    const auto [del, delse] = stats({-47.0, -46.0, -48.0});
    const auto [p, pse] = stats({40.0, 41.0, 42.0});
    const auto [hz, hzse] = stats({10.0, 11.0, 12.0});
    const auto [area, arease] = stats({4.0, 5.0, 6.0});

    // The stamp is the newest time relative to the loggers' origin (the
    // first value, at 1.0 s). nFits above the run: the run of three is
    // averaged and counted.
    const std::string full = fileData(&daq_, &data_, ",", REL_SECONDS, 1, 10);
    const std::string expectedFull = std::string("                    4.500") + "," + e15(ch4) + "," + e15(ch4se) +
                                     "," + e15(del) + "," + e15(delse) + "," + e15(p) + "," + e15(pse) + "," +
                                     e15(hz) + "," + e15(hzse) + "," + e15(area) + "," + e15(arease) + "," +
                                     e15(0.5) + "," + e15(0.0) + ",              3,              3\n";
    EXPECT_EQ(full, expectedFull);

    // nFits of 2: the newest two; the normal set drops the full columns.
    const auto [ch4two, ch4twose] = stats({2.5, 3.0});
    const std::string normal = fileData(&daq_, &data_, " ", REL_SECONDS, 0, 2);
    EXPECT_EQ(normal.substr(0, 25 + 1 + 15 + 1 + 15), "                    4.500 " + e15(ch4two) + " " + e15(ch4twose));
    EXPECT_EQ(normal.substr(normal.size() - 17), "               3\n");  // Fit_Flag last
    EXPECT_EQ(normal.size(), 25 + 7 * 16 + 1u);
}

TEST_F(DataFileText, NoRowUnlessTheNewestFirstResultIsRecorded) {
    build(0, false);
    EXPECT_EQ(fileData(&daq_, &data_, ",", REL_SECONDS, 0, 5), "");  // nothing logged yet
    log(REC_SIG, 1.0, 2.0, -47.0, 40.0, 10.0);
    EXPECT_NE(fileData(&daq_, &data_, ",", REL_SECONDS, 0, 5), "");
    log(CAL, 2.0, 2.0, -47.0, 40.0, 10.0);
    EXPECT_EQ(fileData(&daq_, &data_, ",", REL_SECONDS, 0, 5), "");
    // Other loggers holding recorded data do not make a row.
    manager_->setPrimaryData(REC_SIG, 3.0, {{"GAS_TORR", 40.0}, {"D13C", -47.0}});
    EXPECT_EQ(fileData(&daq_, &data_, ",", REL_SECONDS, 0, 5), "");
}

TEST_F(DataFileText, AMissingValueIsMarkedNotInvented) {
    build(0, false);
    log(REC_SIG, 1.0, std::nan(""), -47.0, 40.0, 10.0);
    const std::string row = fileData(&daq_, &data_, ",", REL_SECONDS, 0, 5);
    EXPECT_NE(row.find(",            nan,"), std::string::npos) << row;
    EXPECT_EQ(row.substr(row.size() - 16), "              4\n") << row;
}

// A row carries Fit_Flag 4 in place of the valve-state flag when the
// average of a results column is not a number; a measured zero, the line's
// -1e-6 of a gas that is absent and a negative isotope delta are
// measurements. One value that is not a number in the averaging window makes
// the average none; once it has left the window the row is measured again.
TEST_F(DataFileText, ARowWithoutAMeasurementIsFlagged) {
    const struct {
        double ch4;
        double del;
        const char* flag;
    } cases[] = {{2.0, -47.0, "3"},   {std::nan(""), -47.0, "4"}, {0.0, -47.0, "3"},
                 {-1e-6, -47.0, "3"}, {2.0, std::nan(""), "4"},    {0.001, -1000.0, "3"}};
    // The Fit_Flag column, 15 wide, and the line end.
    auto flagOf = [](const std::string& row) { return row.size() < 16 ? row : row.substr(row.size() - 16); };
    for (const auto& c : cases) {
        build(0, false);
        log(REC_SIG, 1.0, c.ch4, c.del, 40.0, 10.0);
        log(REC_SIG, 2.0, c.ch4, c.del, 40.0, 10.0);
        const std::string row = fileData(&daq_, &data_, " ", REL_SECONDS, 0, 5);
        EXPECT_EQ(flagOf(row), std::string("              ") + c.flag + "\n") << c.ch4 << " " << c.del << ": " << row;
    }

    build(0, false);
    log(REC_SIG, 1.0, 2.0, -47.0, 40.0, 10.0);
    log(REC_SIG, 2.0, std::nan(""), -47.0, 40.0, 10.0);
    for (int t = 3; t <= 4; ++t) log(REC_SIG, t, 2.0, -47.0, 40.0, 10.0);
    std::string row = fileData(&daq_, &data_, ",", REL_SECONDS, 0, 3);
    EXPECT_NE(row.find(",            nan,"), std::string::npos) << row;
    EXPECT_EQ(flagOf(row), "              4\n") << row;
    row = fileData(&daq_, &data_, ",", REL_SECONDS, 0, 2);
    EXPECT_EQ(flagOf(row), "              3\n") << row;
}

TEST_F(DataFileText, WithoutResultsLoggersTheHeaderStandsAndNoRowIsMade) {
    build(0, false, 4, "GAS_TORR GasP C N TORR 0\n");
    EXPECT_EQ(fileHeader(&daq_, &data_, ",", 0),
              "                     Time,      GasP_torr,   GasP_torr_se,       Fit_Flag\n");
    manager_->setPrimaryData(REC_SIG, 1.0, {{"GAS_TORR", 40.0}});
    EXPECT_EQ(fileData(&daq_, &data_, ",", REL_SECONDS, 0, 5), "");
    EXPECT_EQ(WriteOutputData(&daq_, &data_, true, 5), "");
}

// Header and rows go to the flow file, or to the batch file while a batch
// is active; a row is appended once per new average, and the text-only call
// leaves the ready indication for the writing one.
TEST_F(DataFileText, HeaderAndRowsReachTheOpenDataFile) {
    for (bool batch : {false, true}) {
        SCOPED_TRACE(batch ? "batch" : "flow");
        build(1, true);
        daq_.batchActive = batch;
        files_->openFiles(batch);
        writeHeaders(&daq_, &data_);

        log(REC_SIG, 1.0, 2.0, -47.0, 40.0, 10.0);
        const std::string serial = WriteOutputData(&daq_, &data_, false, 5);
        EXPECT_EQ(serial, fileData(&daq_, &data_, "\t", REL_SECONDS, 0, 5));
        const std::string row = WriteOutputData(&daq_, &data_, true, 5);
        EXPECT_EQ(row, serial);  // the returned row keeps the normal columns
        WriteOutputData(&daq_, &data_, true, 5);  // no new average: nothing appended
        log(REC_SIG, 2.0, 3.0, -47.0, 40.0, 10.0);
        WriteOutputData(&daq_, &data_, true, 5);

        const std::string written = CycleScratch::read(batch ? files_->batchFilePath : files_->flowFilePath);
        const std::string expected = "2007 Mar 05 09:04:03\n" + fileHeader(&daq_, &data_, "\t", 1);
        ASSERT_EQ(written.substr(0, expected.size()), expected);
        std::istringstream lines(written.substr(expected.size()));
        std::string line;
        int rows = 0;
        while (std::getline(lines, line)) {
            ++rows;
            EXPECT_EQ(std::count(line.begin(), line.end(), '\t'), 14);
        }
        EXPECT_EQ(rows, 2);
        if (batch) {
            EXPECT_TRUE(files_->flowFilePath.empty() || CycleScratch::read(files_->flowFilePath).empty());
        }
        files_.reset();
    }
}

// The dryer's set-point column and the accessory columns by model and
// accessory, in the header and in the row.
TEST_F(DataFileText, DryerAndAccessoryColumns) {
    const std::string sim = std::string(VREL_SOURCE_DIR) + "/config/sim";
    struct Case {
        const char* model;
        bool manifold;
        bool dravik;
        std::string headerTail;
        std::string rowTail;
    };
    const std::string kez = ",      KEZ_valve,      KEZ_desc.";
    const std::string nimbrel = ",     KEZ_DRAVIK,     Port_desc.";
    const std::vector<Case> cases = {
        {"SIM_CH4", false, false, "", ""},
        {"SIM_CH4", false, true, "", ""},
        {"SIM_CH4", true, false, kez, ",              1,  Sample line 1"},
        {"Nimbrel", false, false, "", ",             -1"},
        {"Nimbrel", true, false, nimbrel, ",              1,\tKEZ:1 Sample line 1"},
        {"Nimbrel", false, true, nimbrel, ",              4,\tport four"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.model) + (c.manifold ? " manifold" : "") + (c.dravik ? " dravik" : ""));
        instName_ = c.model;
        build(0, false);
        PeltierDryer dryer(nullptr, sim, "dryer.ini");
        GasManifold manifold(sim, "manifold.ini", &daq_, nullptr);
        manifold.enabled = true;
        Dravik dravik;
        dravik.enabled = true;
        dravik.portNumber = 4;
        dravik.portDescription = "port four";
        daq_.peltierDryer = &dryer;
        daq_.gasManifold = c.manifold ? &manifold : nullptr;
        daq_.dravik = c.dravik ? &dravik : nullptr;

        const std::string header = fileHeader(&daq_, &data_, ",", 0);
        const std::string fixed = ",    PeltierSetT,       Fit_Flag";
        EXPECT_EQ(header.substr(header.size() - fixed.size() - c.headerTail.size() - 1),
                  fixed + c.headerTail + "\n");

        log(REC_SIG, 1.0, 2.0, -47.0, 40.0, 10.0);
        const std::string row = fileData(&daq_, &data_, ",", REL_SECONDS, 0, 5);
        const std::string flagAndTail = "," + e15(dryer.getTemp()) + ",              3" + c.rowTail + "\n";
        EXPECT_EQ(row.substr(row.size() - flagAndTail.size()), flagAndTail);
    }
}

}  // namespace
