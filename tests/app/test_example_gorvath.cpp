// The example instrument config/gorvath end to end, in process on a virtual
// clock: the methane isotope model measures the simulated 12CH4 (laser 0)
// and 13CH4 (laser 1) and logs the total and the 13C delta through its
// isotope calibration table; a calibration is requested, the operator enters
// a calibration gas other than the simulated one, the calibration gas is
// measured and the table's adjustment is rewritten, after which the rows
// read the entered gas. The lock rule of the model steps laser 0's line lock
// (the rule's counter, which both lasers share, leaves laser 1's lock at
// rest), and after its warm-up each lock step of laser 0 refits that laser's
// frequency axis to the fitted centres of its two lines. One run, which every
// check of GorvathExample looks at; a second, plain run of 700 ticks prints
// every parameter and shows laser 0's lock in its rows.
#include "tests/app/examplerun.h"
#include "tests/app/promptrig.h"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <regex>
#include <sstream>

#include "fit/fitfactoryabstractclass.h"
#include "fit/isocaltable.h"
#include "gas/valvecontroller.h"
#include "io/linelock.h"
#include "logging/filehandlemanager.h"
#include "platform/system/clock.h"

namespace {

using namespace examplerun;
namespace fs = std::filesystem;

constexpr double kSimulated12 = 2.0;     // CONC of peaks0.ini
constexpr double kSimulated13 = 0.0216;  // CONC of peaks1.ini
constexpr double kStatedCH4 = 2.4;       // what the operator enters
constexpr double kStatedDelta = -45.0;

// The numbers of the non-comment lines of an isotope .cal file: time stamp
// (and its date), calibration gas, adjustment.
std::vector<std::vector<double>> calLines(const std::string& text) {
    std::vector<std::vector<double>> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        if (line.empty() || line[0] == '#') continue;
        std::istringstream words(line);
        std::vector<double> v;
        for (double x; words >> x;) v.push_back(x);
        lines.push_back(v);
    }
    return lines;
}

struct Outcome {
    std::string calBefore, calAfter;
    std::vector<double> tableGasAfterEntry;
    DataRows flow;
    std::vector<std::string> dialogs;
    std::vector<std::string> entryLabels;
    std::string out, err;
    std::vector<std::vector<double>> axisBefore, axisAfter;  // per laser, coefficients 0 to 5
    double h0 = 0.0, h1 = 0.0;
    int lockUpdateCount = 0;
    bool axisRecalibrated = false;
    std::size_t lineLocks = 0;
    bool measuringAgain = false;
    std::size_t rowsBeforeCalibration = 0;  // data rows written when the calibration completed
    int ticks = 0;
};

class GorvathExample : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        run_ = new Outcome;
        vrel::clock::VirtualClock clock(1.7e9);
        vrel::clock::set(&clock);
        {
            scratchconfig::ScratchConfig config(scratchconfig::Options().example("config/gorvath"));
            const fs::path calFile = config.dir() / "gorvath.tbl.cal";
            run_->calBefore = scratchconfig::readText(calFile);
            TMainForm form;
            scratchconfig::startUp(form, config.bootPath());
            run_->axisBefore = form.daqRecord.axisCoefficients;
            form.daqRecord.valveController->requestCal();

            promptrig::Operator op;
            op.answers = {"ok"};
            op.entries.push_back([](TEnterCalData& f) {
                run_->entryLabels = {f.rowLabel(0)->Caption(), f.rowLabel(1)->Caption()};
                f.rowCheckBox(0)->setChecked(true);
                f.rowEdit(0)->setText(QString::number(kStatedCH4));
                f.rowEdit(1)->setText(QString::number(kStatedDelta));
            });
            const std::string flowPath = form.daqRecord.fileHandleManager->flowFilePath;
            auto rows = [&flowPath] {
                const std::string text = scratchconfig::readText(flowPath);
                return std::count(text.begin(), text.end(), '\n');
            };
            testing::internal::CaptureStdout();
            testing::internal::CaptureStderr();
            std::ptrdiff_t rowsAtCalibration = -1;
            bool entered = false;
            for (int tick = 0; tick < 2500; ++tick, ++run_->ticks) {
                form.DoTimer1();
                clock.advance(0.08);
                if (!entered && !op.shown.empty() && op.shown.back().kind == "entry") {
                    entered = true;
                    run_->tableGasAfterEntry = form.daqRecord.isoCalTable->getCalGas();
                }
                if (rowsAtCalibration < 0) {
                    const std::vector<std::vector<double>> now = calLines(scratchconfig::readText(calFile));
                    if (now.size() == 3 && !now[2].empty() && now[2][0] != 1.0) rowsAtCalibration = rows();
                } else if (form.daqRecord.valveController->getDesc() == "Measuring sample" &&
                           rows() > rowsAtCalibration + 4) {
                    run_->measuringAgain = true;
                    break;
                }
            }
            run_->err = testing::internal::GetCapturedStderr();
            run_->out = testing::internal::GetCapturedStdout();
            run_->axisAfter = form.daqRecord.axisCoefficients;
            run_->calAfter = scratchconfig::readText(calFile);
            run_->flow = readDataFile(flowPath);
            if (rowsAtCalibration >= 2) run_->rowsBeforeCalibration = std::size_t(rowsAtCalibration - 2);  // less the header
            run_->dialogs = op.kinds();
            run_->h0 = absorbedAtWindowEnd(form.daqRecord, 0);
            run_->h1 = absorbedAtWindowEnd(form.daqRecord, 1);
            run_->lockUpdateCount = form.daqRecord.lockUpdateCount;
            run_->axisRecalibrated = form.daqRecord.axisRecalibrated;
            run_->lineLocks = form.daqRecord.lineLocks.size();
        }
        vrel::clock::set(nullptr);
    }
    static void TearDownTestSuite() {
        delete run_;
        run_ = nullptr;
    }
    static Outcome* run_;
};

Outcome* GorvathExample::run_ = nullptr;

TEST_F(GorvathExample, EntryAndCompletionUpdateTheIsotopeTable) {
    const Outcome& r = *run_;
    EXPECT_EQ(r.dialogs, (std::vector<std::string>{"question", "entry"}));
    EXPECT_EQ(r.entryLabels, (std::vector<std::string>{"Total CH4 in ppm", "d13C (per mil)"}));
    // The entry sets the table's calibration gas.
    EXPECT_EQ(r.tableGasAfterEntry, (std::vector<double>{kStatedCH4, kStatedDelta}));

    const std::vector<std::vector<double>> before = calLines(r.calBefore);
    const std::vector<std::vector<double>> after = calLines(r.calAfter);
    ASSERT_EQ(before.size(), 3u);
    ASSERT_EQ(after.size(), 3u) << r.calAfter << r.err;
    EXPECT_EQ(before[2], (std::vector<double>{1.0, 0.0}));
    EXPECT_GT(after[0].at(0), 1.7e9 - 1.0);  // the calibration's time
    EXPECT_EQ(after[1], (std::vector<double>{kStatedCH4, kStatedDelta}));
    // The factor takes the measured total, the simulated one less each
    // laser's ring-down share, to the stated one.
    const double measuredTotal = kSimulated12 * (1.0 - r.h0) + kSimulated13 * (1.0 - r.h1);
    const double factor = kStatedCH4 / measuredTotal;
    EXPECT_NEAR(after[2].at(0), factor, 1e-3 * factor);
    EXPECT_TRUE(std::isfinite(after[2].at(1)));
}

TEST_F(GorvathExample, RowsCarryTheTotalAndDeltaAndReadTheCalibrationGasAfterwards) {
    const Outcome& r = *run_;
    ASSERT_TRUE(r.measuringAgain) << r.err;
    // Before the calibration (the first two rows left out: the fit settles)
    // and after it (the first left out: it may hold the flush).
    const std::size_t calFirst = r.rowsBeforeCalibration, calEnd = calFirst;
    const std::vector<double> total = r.flow.flagged("CH4_ppm", 3, 2, calFirst);
    const std::vector<double> delta = r.flow.flagged("d13C_del", 3, 2, calFirst);
    const std::vector<double> totalAfter = r.flow.flagged("CH4_ppm", 3, calEnd + 1);
    const std::vector<double> deltaAfter = r.flow.flagged("d13C_del", 3, calEnd + 1);
    ASSERT_GE(total.size(), 5u);
    ASSERT_GE(totalAfter.size(), 2u);
    const double measuredTotal = kSimulated12 * (1.0 - r.h0) + kSimulated13 * (1.0 - r.h1);
    EXPECT_NEAR(mean(total), measuredTotal, 1e-3 * measuredTotal);
    EXPECT_TRUE(std::isfinite(mean(delta)));
    EXPECT_NEAR(mean(r.flow.flagged("12CH4_ppm", 3, 2, calFirst)), kSimulated12 * (1.0 - r.h0), 1e-3 * kSimulated12);
    EXPECT_NEAR(mean(r.flow.flagged("13CH4_ppm", 3, 2, calFirst)), kSimulated13 * (1.0 - r.h1), 3e-3 * kSimulated13);
    // The table's adjustment takes the rows to the calibration gas.
    EXPECT_NEAR(mean(totalAfter), kStatedCH4, 1e-3 * kStatedCH4);
    EXPECT_NEAR(mean(deltaAfter), kStatedDelta, 1.0);
}

TEST_F(GorvathExample, TheLockRuleStepsLaser0sLineLock) {
    EXPECT_EQ(run_->lineLocks, 2u);
    // The warm-up count leaves 0 with the first lock step of the rule.
    EXPECT_TRUE(run_->lockUpdateCount > 0 || run_->axisRecalibrated) << run_->lockUpdateCount;
}

TEST_F(GorvathExample, TheAxisRefitOfLaser0TakesItsTwoFittedCentres) {
    const Outcome& r = *run_;
    // The warm-up of the lock steps is over and the refit is armed.
    EXPECT_EQ(r.lockUpdateCount, -1);
    EXPECT_TRUE(r.axisRecalibrated);
    // Accepted refits report their averaged coefficients; the last report is
    // what laser 0's axis now holds (printed to 6 significant digits; the
    // coefficients it does not fit, 0 before, are raised to 1e-10).
    const std::size_t at = r.out.rfind("etalonfit-mean: ");
    ASSERT_NE(at, std::string::npos) << r.out.substr(0, 2000);
    std::istringstream last(r.out.substr(at + 16));
    std::vector<double> reported(5);
    for (double& v : reported) last >> v;
    ASSERT_TRUE(last) << r.out.substr(at, 200);
    ASSERT_EQ(r.axisAfter.size(), 2u);
    ASSERT_EQ(r.axisBefore.size(), 2u);
    ASSERT_GE(r.axisAfter[0].size(), 6u);
    for (std::size_t k = 0; k < 5; ++k)
        EXPECT_NEAR(reported[k], r.axisAfter[0][k], 1e-5 * std::max(1e-5, std::fabs(r.axisAfter[0][k]))) << k;
    for (std::size_t k = 2; k < 5; ++k) EXPECT_EQ(r.axisAfter[0][k], 1e-10) << k;
    // The refit moved coefficients 0 and 1 of laser 0 (the simulation puts the
    // lines where the axis says, so only by what the noise moves the fitted
    // centres) and left laser 1's axis and coefficient 5.
    EXPECT_NE(r.axisAfter[0][0], r.axisBefore[0][0]);
    EXPECT_NE(r.axisAfter[0][1], r.axisBefore[0][1]);
    EXPECT_NEAR(r.axisAfter[0][0], r.axisBefore[0][0], 0.01);
    EXPECT_NEAR(r.axisAfter[0][1], r.axisBefore[0][1], 1e-3 * r.axisBefore[0][1]);
    EXPECT_EQ(r.axisAfter[0][5], r.axisBefore[0][5]);
    EXPECT_EQ(r.axisAfter[1], r.axisBefore[1]);
}

// 700 ticks of measuring with every parameter printed, so that the rows
// carry laser 0's lock: its code (LTC0), its voltage (LTC0V) and its line's
// offset from the ramp target (Offset0_ghz).
struct LockOutcome {
    DataRows flow;
    std::string err;
    double offset = std::nan("");  // laser 0's lock line from its target at the end, GHz
    double volts = std::nan("");
    int lockUpdateCount = 0;
    bool axisRecalibrated = false;
};

class GorvathLock : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        run_ = new LockOutcome;
        vrel::clock::VirtualClock clock(1.7e9);
        vrel::clock::set(&clock);
        {
            scratchconfig::ScratchConfig config(scratchconfig::Options().example("config/gorvath"));
            const fs::path settings = config.dir() / "datafiles.ini";
            const std::string text = scratchconfig::readText(settings);
            std::ofstream(settings) << std::regex_replace(text, std::regex("PRINT_ALL_PARAMS\\tN"), "PRINT_ALL_PARAMS\tY");
            TMainForm form;
            scratchconfig::startUp(form, config.bootPath());
            testing::internal::CaptureStdout();
            testing::internal::CaptureStderr();
            for (int tick = 0; tick < 700; ++tick) {
                form.DoTimer1();
                clock.advance(0.08);
            }
            run_->err = testing::internal::GetCapturedStderr();
            testing::internal::GetCapturedStdout();
            run_->flow = readDataFile(form.daqRecord.fileHandleManager->flowFilePath);
            run_->offset = form.daqRecord.fitFactories.at(0)->getSpectraOffset();
            run_->volts = form.daqRecord.lineLocks.at(0)->getProgrammedVoltage();
            run_->lockUpdateCount = form.daqRecord.lockUpdateCount;
            run_->axisRecalibrated = form.daqRecord.axisRecalibrated;
        }
        vrel::clock::set(nullptr);
    }
    static void TearDownTestSuite() {
        delete run_;
        run_ = nullptr;
    }
    static LockOutcome* run_;
};

LockOutcome* GorvathLock::run_ = nullptr;

// The simulated laser does not drift, and its ramp target sits on its lock
// line, so laser 0's lock settles at once: every row puts out the rest
// voltage, inside the channel's -10 to 10 V, with the code that stands for
// it, and the line's offset from the target stays inside the dead band.
TEST_F(GorvathLock, Laser0sLockSettlesInsideItsRange) {
    const LockOutcome& r = *run_;
    constexpr double kThreshold = 0.005;  // GHZ_THRESHOLD of linelock0.ini
    constexpr double kCode = 20.0 / 65536;  // volts per code of a BIP10 channel
    // The rule has stepped the lock.
    EXPECT_TRUE(r.lockUpdateCount > 0 || r.axisRecalibrated) << r.lockUpdateCount;
    ASSERT_GE(r.flow.rows.size(), 10u) << r.err;
    for (std::size_t row = 0; row < r.flow.rows.size(); ++row) {
        SCOPED_TRACE(row);
        const double volts = r.flow.value(row, "LTC0V");
        EXPECT_GE(volts, -10.0);
        EXPECT_LE(volts, 10.0);
        EXPECT_NEAR((r.flow.value(row, "LTC0") - 32768) * kCode, volts, 2 * kCode);
        if (row >= 2) {  // the fit settles in the first two rows
            EXPECT_LT(std::abs(r.flow.value(row, "Offset0_ghz")), kThreshold);
            EXPECT_EQ(volts, 0.0);  // V0 of linelock0.ini
        }
    }
    EXPECT_LT(std::abs(r.offset), kThreshold);
    EXPECT_EQ(r.volts, 0.0);
    EXPECT_EQ(r.err.find("Line lock"), std::string::npos) << r.err;
}

}  // namespace
