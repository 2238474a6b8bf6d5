// The measurement cycle on the simulator: completion over several calls,
// averaging, zero level and noise, the ring-down time per model, and the
// gating of data rows, spectra records and file rotation.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <memory>
#include <sstream>

#include "cycle/acquisitionloop.h"
#include "core/bootstrap.h"
#include "core/inifileio.h"
#include "cycle/loopcontrol.h"
#include "core/ratemanager.h"
#include "core/vreltypes.h"
#include "gas/valvecontroller.h"
#include "io/pressuretemperaturesensors.h"
#include "logging/dataloggermanager.h"
#include "logging/filehandlemanager.h"
#include "logging/spectraio.h"
#include "platform/system/clock.h"
#include "cycletest.h"
#include "fakemodel.h"

namespace {

namespace fs = std::filesystem;

// A clock that moves by a fixed step every time it is read: each budget test
// of the simulation loop sees time pass. Its wall clock can be set apart
// (the date set back or forward) while the monotonic one goes on.
class SteppingClock final : public vrel::clock::Clock {
public:
    double step = 0.0;
    double wallShift = 0.0;  // added to the wall clock only, at every reading
    double wall = 1.0e9;
    double mono = 1000.0;
    double wallSeconds() override { return wall += step + wallShift; }
    double monotonicSeconds() override { return mono += step; }
};

class Cycle : public ::testing::Test {
protected:
    void SetUp() override {
        vrel::clock::set(&clock_);
        DefaultSetup(&daq_, &data_);
        daq_.acquisitionMode = 1;
        daq_.AI_SpectrumScanLength = 8192;
        daq_.dacPointsPerScan = 8192;
        daq_.rampEnd = 4000;  // 250 points of ramp
        daq_.NSparse = 16;
        daq_.aiSampleRate = 1.25e6;
        daq_.spectrumPoints = 300;
        daq_.ringDownLength = 400;
        daq_.ringDownGroupScans = 10;
        daq_.scansToCoadd = 100;
        daq_.simulationTimeBudget = 800;
        daq_.ringDownControl = 0.0;
        daq_.region3Length[0] = 20;
        daq_.axisCoefficients = {{0.0, 0.001, 0.0, 0.0, 0.0}, {0.0, 0.001, 0.0, 0.0, 0.0}};
        model_.centre = 0.15;
        model_.base = 3000.0;
        daq_.spectrumModels = {&model_};
        daq_.simulationModels = {&model_};
        sensors_ = std::make_unique<PressureTemperatureSensors>(scratch_.path(), "none.ini");
        daq_.pressureTemperatureSensors = sensors_.get();
        data_.ringDownTime = {7.0, 8.0};
        data_.avgRingDownTime = {7.0, 8.0};
        data_.tauGA = {7.0, 8.0};
    }
    void TearDown() override { vrel::clock::set(nullptr); }

    // Rate table: 250 spectra per cycle, 3 fits per row.
    void rates(int nAvg = 250, int nFits = 3) {
        std::ostringstream text;
        text << "FAST y 1s " << nAvg << " " << nFits << " 3 10 1 r.bmp\n";
        scratch_.write("rates.ini", text.str());
        rates_ = std::make_unique<RateManager>(scratch_.path(), "rates.ini");
        daq_.rateManager = rates_.get();
    }
    void bootstrap(const std::string& model, const std::string& more = "") {
        scratch_.write("vrel.boot", "IniDir " + scratch_.path() + "\nINST_NAME " + model + "\n" + more);
        bootstrap_ = std::make_unique<Bootstrap>(scratch_.file("vrel.boot"));
        daq_.bootstrap = bootstrap_.get();
    }
    // Loggers, data files and a fit step that logs the averaged spectrum's
    // value at the line centre with the valve state's flag.
    void dataFiles(const std::string& settings) {
        scratch_.write("loggers.ini", "FIXED_RATE_SIZE 100\nVARIABLE_RATE_SIZE 10\nCH4 CH4 R N PPM 0\n");
        scratch_.write("datafiles.ini", settings);
        fs::create_directories(scratch_.file("data"));
        loggers_ = std::make_unique<DataLoggerManager>(scratch_.path(), "loggers.ini");
        files_ = std::make_unique<FileHandleManager>(scratch_.path(), "datafiles.ini", scratch_.file("data"), "T_");
        daq_.dataLoggerManager = loggers_.get();
        daq_.fileHandleManager = files_.get();
        cycle_.setFitStep([this](VRELDAQType* s, VRELDataType* d) {
            const bool rec = s->valveController == nullptr || s->valveController->isRecSig();
            loggers_->setPrimaryData(rec ? REC_SIG : NORMAL, VRELclockSeconds(), {{"CH4", d->measuredSpectra[0][150]}});
        });
        files_->openFiles(false);
        daq_.fileOpenTime = clock_.mono;
        writeHeaders(&daq_, &data_);
    }
    double VRELclockSeconds() { return clock_.wall; }
    int rowsIn(const std::string& path) {
        std::istringstream in(CycleScratch::read(path));
        std::string line;
        int n = 0;
        while (std::getline(in, line)) ++n;
        return n == 0 ? 0 : n - 2;  // date and column lines (flushed with the first row)
    }

    SteppingClock clock_;
    CycleScratch scratch_;
    VRELDAQType daq_{};
    VRELDataType data_{};
    FakeModel model_;
    std::unique_ptr<PressureTemperatureSensors> sensors_;
    std::unique_ptr<RateManager> rates_;
    std::unique_ptr<Bootstrap> bootstrap_;
    std::unique_ptr<DataLoggerManager> loggers_;
    std::unique_ptr<FileHandleManager> files_;
    MeasurementCycle cycle_{42};
};

// One simulation pass per call (the clock passes the budget after it): the
// cycle of 250 spectra completes at the third call; until then the sums grow.
// The budget is an interval: the date going back meanwhile does not stretch it.
TEST_F(Cycle, ShortOfSpectraReturnsAndKeepsItsSums) {
    rates();
    bootstrap("SIM_CH4");
    clock_.step = 0.5;
    clock_.wallShift = -2.0;
    int fits = 0;
    cycle_.setFitStep([&](VRELDAQType*, VRELDataType*) { ++fits; });

    cycle_.AcquisitionLoop(&daq_, &data_);
    EXPECT_EQ(daq_.cycleSpectra, 100);
    const double afterOne = data_.measuredSpectra[0][150];
    cycle_.AcquisitionLoop(&daq_, &data_);
    EXPECT_EQ(daq_.cycleSpectra, 200);
    EXPECT_NEAR(data_.measuredSpectra[0][150], 2.0 * afterOne, 200.0);  // noise of 100 sweeps apart
    EXPECT_EQ(data_.ringDownCounts[0][0], 200);
    EXPECT_EQ(fits, 0);

    cycle_.AcquisitionLoop(&daq_, &data_);
    EXPECT_EQ(fits, 1);
    EXPECT_EQ(daq_.cycleSpectra, 0);
    // The average of 300 sweeps: the model plus the offset and the noise's mean.
    for (int i = 50; i < 250; i += 10) EXPECT_NEAR(data_.measuredSpectra[0][i], model_.f(0.001 * i, i) + 10.5, 0.05);
    EXPECT_EQ(data_.detectorSpectra[0][150], data_.measuredSpectra[0][150]);

    // Zero level and noise: the 20 points before the final two.
    double mean = 0.0, squares = 0.0;
    for (int i = 278; i < 298; ++i) mean += data_.measuredSpectra[0][i] / 20.0;
    for (int i = 278; i < 298; ++i) squares += std::pow(data_.measuredSpectra[0][i] - mean, 2);
    EXPECT_DOUBLE_EQ(data_.detectorBackground, mean);
    EXPECT_NEAR(data_.detectorNoise, std::sqrt(squares / 20.0), 1e-9);
    EXPECT_GT(data_.detectorNoise, 0.0);

    // The next call starts from new sums.
    cycle_.AcquisitionLoop(&daq_, &data_);
    EXPECT_EQ(daq_.cycleSpectra, 100);
    EXPECT_NEAR(data_.measuredSpectra[0][150], afterOne, 0.01 * afterOne);
}

TEST_F(Cycle, RingDownSumsFollowTheCoaddingGroupRule) {
    rates(100);
    bootstrap("SIM_CH4");
    for (int groupScans : {0, 1, 10, 33, 1000}) {
        SCOPED_TRACE(groupScans);
        daq_.ringDownGroupScans = groupScans;
        daq_.cycleSpectra = 0;
        cycle_.AcquisitionLoop(&daq_, &data_);
        const int group = groupScans >= 100 ? 100 : std::max(groupScans - groupScans % 2, 2);
        EXPECT_EQ(data_.ringDownCounts[0].size(), static_cast<std::size_t>(100 / group));
        EXPECT_EQ(data_.ringDownSums[0].size(), static_cast<std::size_t>(400 * (100 / group)));
    }
}

// A zero-level window that does not fit the spectrum (a spectrum file
// without its regions leaves it at 0) measures no zero level: the level is
// not a number, never the 0 of before the first spectrum, and no fit takes it.
TEST_F(Cycle, ZeroLevelWindowOutsideTheSpectrumMeasuresNoZeroLevel) {
    rates(100);
    bootstrap("SIM_CH4");
    for (int w : {0, -3, 299}) {
        daq_.region3Length[0] = w;
        data_.detectorBackground = 0.0;
        data_.detectorNoise = 0.0;
        cycle_.AcquisitionLoop(&daq_, &data_);
        EXPECT_TRUE(std::isnan(data_.detectorBackground)) << w;
        EXPECT_TRUE(std::isnan(data_.detectorNoise)) << w;
    }
}

// The zero-level window must hold the dark detector alone. A window of the
// dark tail, with noise, never passes for a decay, and the noise about its
// trend is its spread. One that begins where the ramp ends holds the light's
// decay, 3000 counts at its first point: the window is named with its points
// and the line of the spectrum file that sets its length, once, and no zero
// level is measured (nothing is fitted on it). A model that takes the ground
// through the decay keeps the extrapolated ground, and the noise about the
// trend is the dark tail's, not the decay's spread.
TEST_F(Cycle, ADecayInTheZeroLevelWindowIsNoZeroLevel) {
    rates(100);
    bootstrap("SIM_CH4", "spectrum spectrum.ini\n");
    cycle_.simulator().setDetectorNoise(5.0);
    testing::internal::CaptureStderr();
    for (int k = 0; k < 30; ++k) {
        cycle_.AcquisitionLoop(&daq_, &data_);
        ASSERT_FALSE(std::isnan(data_.detectorBackground)) << k;
        EXPECT_NEAR(data_.detectorBackground, 10.0, 1.0);
        EXPECT_NEAR(data_.darkNoise, data_.detectorNoise, 0.6 * data_.detectorNoise) << k;
    }

    daq_.region3Length[0] = 48;  // points 250 to 297: the ramp ends after point 249
    for (int k = 0; k < 2; ++k) {
        cycle_.AcquisitionLoop(&daq_, &data_);
        EXPECT_TRUE(std::isnan(data_.detectorBackground));
        EXPECT_TRUE(std::isnan(data_.detectorNoise));
        EXPECT_TRUE(std::isnan(data_.darkNoise));
    }
    const std::string err = testing::internal::GetCapturedStderr();
    const std::string named = "The zero-level window (points 250 to 297 of laser 0's spectrum, the last 48 before its "
                              "final two: value line 6 of " + scratch_.path() + "/spectrum.ini) holds the decay";
    const std::size_t at = err.find(named);
    EXPECT_NE(at, std::string::npos) << err;
    EXPECT_EQ(err.find(named, at + 1), std::string::npos) << err;

    bootstrap("Orvesk");
    cycle_.AcquisitionLoop(&daq_, &data_);
    EXPECT_NEAR(data_.detectorBackground, 10.0, 1.0);
    EXPECT_GT(data_.detectorNoise, 100.0);
    EXPECT_LT(data_.darkNoise, 1.0);
}

// The ring-down time per model and control value; the simulation's time is
// 20 us, the times before the cycle 7 (laser 0) and 8 (laser 1).
TEST_F(Cycle, RingDownTimeTable) {
    rates(100);
    struct Case {
        const char* model;
        double control;
        double rd0, avg0, rd1;  // NaN: the fitted 20 us
    };
    const double fit = std::nan("");
    const std::vector<Case> cases = {
        {"SIM_CH4", 10.0, fit, fit, 8.0},   {"SIM_CH4", 4.0, 7.0, 7.0, 8.0},    {"SIM_CH4", 0.0, 7.0, 7.0, 8.0},
        {"SIM_CH4", -4.0, 4.0, 4.0, 8.0},   {"SIM_CH4", -10.0, 10.0, fit, 8.0}, {"SIM_CH4", -2.5, 2.5, 2.5, 8.0},
        {"Ravoc", 10.0, 10.0, 10.0, 8.0},   {"Pelquist", -3.0, -3.0, -3.0, 8.0}, {"Jextor", 0.0, 10.0, 10.0, 10.0},
        {"Jextor", 12.0, 10.0, 10.0, 10.0}, {"Jextor", -10.0, 10.0, fit, 8.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.model) + " " + std::to_string(c.control));
        bootstrap(c.model);
        daq_.ringDownControl = c.control;
        data_.ringDownTime = {7.0, 8.0};
        data_.avgRingDownTime = {7.0, 8.0};
        data_.tauGA = {7.0, 8.0};
        cycle_.AcquisitionLoop(&daq_, &data_);
        auto check = [](double got, double want) {
            if (std::isnan(want)) {
                EXPECT_NEAR(got, 20.0, 0.5);
            } else {
                EXPECT_DOUBLE_EQ(got, want);
            }
        };
        check(data_.ringDownTime[0], c.rd0);
        check(data_.avgRingDownTime[0], c.avg0);
        check(data_.tauGA[0], c.avg0);
        check(data_.ringDownTime[1], c.rd1);
    }
}

// A cycle whose ring-down fit fails (no decay: the simulated light ends
// with the ramp) keeps the last fitted time for the fit, but logs the
// cycle's ring-down time as not measured; the next good fit logs again.
TEST_F(Cycle, FailedRingDownFitIsMarkedNotStale) {
    rates(100);
    bootstrap("SIM_CH4");
    daq_.ringDownControl = 10.0;
    cycle_.AcquisitionLoop(&daq_, &data_);
    ASSERT_NEAR(data_.avgRingDownTime[0], 20.0, 0.5);
    const double fitted = data_.ringDownTime[0];

    model_.simTau = 0.0;
    cycle_.AcquisitionLoop(&daq_, &data_);
    EXPECT_DOUBLE_EQ(data_.ringDownTime[0], fitted);
    EXPECT_TRUE(std::isnan(data_.avgRingDownTime[0]));
    EXPECT_TRUE(std::isnan(data_.tauGA[0]));

    model_.simTau = 20.0;
    cycle_.AcquisitionLoop(&daq_, &data_);
    EXPECT_NEAR(data_.avgRingDownTime[0], 20.0, 0.5);
}

// Rows come after the rate's fit count of recorded cycles; unrecorded
// cycles count nothing; spectra records every SAVE_SPECTRA_N_FITS recorded
// fits; the files rotate only after the interval has passed.
TEST_F(Cycle, RowRecordAndRotationGating) {
    rates(100, 3);
    bootstrap("SIM_CH4");
    const std::string sim = std::string(VREL_SOURCE_DIR) + "/config/sim";
    valveController valves(&daq_, sim, "valves.ini", "valvestates.ini", "valveseq.ini", valveSeq::SLOW,
                           [](int) {});
    valves.begin();  // flushing: not recorded
    daq_.valveController = &valves;
    dataFiles(
        "TIME_STAMP_FORMAT 4\nNEW_FILE_INTERVAL 1\nPRINT_ALL_PARAMS N\nDELIMITER 0\nSAVE_SPECTRA Y\n"
        "SAVE_SPECTRA_N_FITS 2\nSAVE_INI_FILES N\nENCRYPT_INI_FILES N\nERASE_OLD_FILES N\nMIN_DISK_SPACE 10\n");
    SpectraIO record;
    record.open(scratch_.file("records.sp"), "", std::ios::out);
    daq_.spectraFiles = {&record};
    const std::string firstFile = files_->flowFilePath;

    for (int i = 0; i < 5; ++i) cycle_.AcquisitionLoop(&daq_, &data_);
    EXPECT_EQ(cycle_.fitsSinceRow(), 0);
    EXPECT_EQ(cycle_.fitsSinceSpectra(), 0);
    EXPECT_EQ(rowsIn(firstFile), 0);

    valves.update(0.0, 0.0, false, 1);  // measuring
    ASSERT_TRUE(valves.isRecSig());
    cycle_.AcquisitionLoop(&daq_, &data_);
    cycle_.AcquisitionLoop(&daq_, &data_);
    EXPECT_EQ(cycle_.fitsSinceRow(), 2);
    EXPECT_EQ(cycle_.fitsSinceSpectra(), 0);  // a record after two
    EXPECT_EQ(rowsIn(firstFile), 0);
    cycle_.AcquisitionLoop(&daq_, &data_);
    EXPECT_EQ(cycle_.fitsSinceRow(), 0);
    EXPECT_EQ(rowsIn(firstFile), 1);
    SpectraIO readBack;
    readBack.open(scratch_.file("records.sp"), std::ios::in);
    int records = 0;
    while (readBack.readData()) ++records;
    EXPECT_EQ(records, 1);

    // The interval counts on the monotonic clock: a date set forward by a
    // day does not rotate, nor does exactly the interval; beyond it (the
    // date set back by an hour meanwhile): new files with a header.
    clock_.step = 0.0;
    clock_.wall += 86400.0;
    clock_.mono = daq_.fileOpenTime + 60.0 - 0.0;
    cycle_.AcquisitionLoop(&daq_, &data_);
    EXPECT_EQ(files_->flowFilePath, firstFile);
    clock_.wall -= 86400.0 + 3600.0;
    clock_.mono += 0.5;
    cycle_.AcquisitionLoop(&daq_, &data_);
    EXPECT_NE(files_->flowFilePath, firstFile);
    EXPECT_EQ(cycle_.fitsSinceRow(), 0);
    EXPECT_DOUBLE_EQ(daq_.fileOpenTime, clock_.mono);
    EXPECT_EQ(CycleScratch::read(files_->flowFilePath), "");  // header not flushed yet
    files_->closeAndDeleteFiles();
}

// Play-back averages the next n records of each laser's file, rewinds at
// the end, and a file with no readable record makes no cycle.
TEST_F(Cycle, PlayBackAveragesRecordsAndRewinds) {
    rates(100);
    bootstrap("SIM_CH4");
    daq_.acquisitionMode = 2;
    daq_.playbackAverageCount = 2;
    SpectraIO writer;
    writer.open(scratch_.file("play.sp"), "", std::ios::out);
    const double celsius[] = {44.0, 46.0}, torr[] = {39.0, 41.0}, tau[] = {19.0, 21.0};
    for (int r = 0; r < 2; ++r) {
        std::vector<double> points(300);
        for (int i = 0; i < 300; ++i) points[i] = 1000.0 + i + 100.0 * r;
        writer.setTimeStamp(10.0 + r);
        writer.setCelsius(celsius[r]);
        writer.setTorr(torr[r]);
        writer.setAvgTau(tau[r]);
        writer.setYgnd(10.0);
        writer.setSpectra(points);
        writer.writeData();
    }
    SpectraIO reader;
    reader.open(scratch_.file("play.sp"), std::ios::in);
    daq_.spectraFiles = {&reader};
    int fits = 0;
    cycle_.setFitStep([&](VRELDAQType*, VRELDataType*) { ++fits; });
    for (int pass = 0; pass < 2; ++pass) {  // the second pass starts over after the end
        cycle_.AcquisitionLoop(&daq_, &data_);
        EXPECT_EQ(fits, pass + 1);
        ASSERT_EQ(data_.measuredSpectra[0].size(), 300u);
        for (int i = 0; i < 300; i += 50) EXPECT_DOUBLE_EQ(data_.measuredSpectra[0][i], 1050.0 + i);
        EXPECT_DOUBLE_EQ(sensors_->getTemperature(1), 45.0);
        EXPECT_DOUBLE_EQ(sensors_->getPressure(0), 40.0);
        EXPECT_DOUBLE_EQ(data_.ringDownTime[0], 20.0);
        EXPECT_DOUBLE_EQ(data_.tauGA[0], 20.0);
        EXPECT_EQ(daq_.cycleSpectra, 0);
    }

    scratch_.write("garbage.sp", "BEGIN\nTIME: x\nLENGTH: 5\n1\n2\n");
    SpectraIO bad;
    bad.open(scratch_.file("garbage.sp"), std::ios::in);
    daq_.spectraFiles = {&bad};
    cycle_.AcquisitionLoop(&daq_, &data_);
    cycle_.AcquisitionLoop(&daq_, &data_);
    EXPECT_EQ(fits, 2);
}

}  // namespace
