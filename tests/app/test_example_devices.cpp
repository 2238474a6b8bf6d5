// The example instrument config/devices end to end, in process on a virtual
// clock: every optional device on the simulated ports, a batch through the
// gas manifold with its operator notices and its results report, serial
// output on a pseudo-terminal and spectra recording. The run ends when the
// operator has saved the first batch report; every check looks at it.
#include "tests/app/examplerun.h"
#include "tests/app/promptrig.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <sstream>

#include "fit/fitfactoryabstractclass.h"
#include "gas/gasmanifold.h"
#include "gas/massflowcontroller.h"
#include "gas/valvecontroller.h"
#include "io/detectorlock.h"
#include "io/linelock.h"
#include "logging/datalogger.h"
#include "logging/dataloggermanager.h"
#include "logging/filehandlemanager.h"
#include "platform/system/clock.h"

namespace {

using namespace examplerun;
namespace fs = std::filesystem;

constexpr double kSimulatedTotal = 2.0 + 0.0216;  // 12CH4 and 13CH4 of the line lists

struct Outcome {
    std::vector<promptrig::Shown> dialogs;
    std::string err;
    std::string serial;
    std::vector<std::string> savedReports;  // batch files that hold a report
    std::vector<std::uintmax_t> spectraSizes;
    std::size_t lineLocks = 0;
    double lockVolts = std::nan(""), lockOffset = std::nan("");  // laser 0's lock at the end
    int lockUpdateCount = 0;
    bool manifold = false, dilution = false, dryer = false, detectorLock = false, dataAO = false;
    double dilutionFactor = std::nan(""), detectorVolts = std::nan("");
    std::string manifoldValve;
    int ticks = 0;
};

class DevicesExample : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        run_ = new Outcome;
        vrel::clock::VirtualClock clock(1.7e9);
        vrel::clock::set(&clock);
        {
            SerialListener serial;
            scratchconfig::ScratchConfig config(
                scratchconfig::Options().example("config/devices").environment({{"VREL_SERIAL0", serial.port()}}));
            TMainForm form;
            scratchconfig::startUp(form, config.bootPath());
            const VRELDAQType& d = form.daqRecord;

            promptrig::Operator op;
            op.answers = {"ok", "ok", "ok"};  // the two notices, then Save
            testing::internal::CaptureStdout();
            testing::internal::CaptureStderr();
            for (int tick = 0; tick < 1500 && op.shown.size() < 3; ++tick, ++run_->ticks) {
                form.DoTimer1();
                clock.advance(0.08);
                run_->serial += serial.drain();
                if (run_->manifoldValve.empty() && form.manifoldInBatch == 1 && d.gasManifold != nullptr)
                    run_->manifoldValve = d.gasManifold->getCurrValveName();
            }
            run_->err = testing::internal::GetCapturedStderr();
            testing::internal::GetCapturedStdout();
            run_->dialogs = op.shown;
            run_->lineLocks = d.lineLocks.size();
            run_->lockVolts = d.lineLocks.at(0)->getProgrammedVoltage();
            run_->lockOffset = d.fitFactories.at(0)->getSpectraOffset();
            run_->lockUpdateCount = d.lockUpdateCount;
            run_->manifold = d.gasManifold != nullptr;
            run_->dilution = d.massFlowController != nullptr;
            run_->dryer = d.peltierDryer != nullptr;
            run_->detectorLock = d.detectorLock != nullptr;
            run_->dataAO = d.dataAO != nullptr;
            if (DataLogger* f = d.dataLoggerManager->dlfr("DILUTE_FACT")) run_->dilutionFactor = f->getNewestData();
            if (d.detectorLock != nullptr) run_->detectorVolts = d.detectorLock->getActualVoltage();
            for (const fs::path& p : filesEndingWith(config.root() / "data", ".txt")) {
                if (p.filename().string().find("tmp") != std::string::npos) continue;
                const std::string text = scratchconfig::readText(p);
                if (text.find("[CH4] = ") != std::string::npos) run_->savedReports.push_back(text);
            }
            for (const std::string suffix : {".spa", ".spb"}) {
                const std::vector<fs::path> files = filesEndingWith(config.root() / "data", suffix);
                run_->spectraSizes.push_back(files.empty() ? 0 : fs::file_size(files.front()));
            }
        }
        vrel::clock::set(nullptr);
    }
    static void TearDownTestSuite() {
        delete run_;
        run_ = nullptr;
    }
    static Outcome* run_;
};

Outcome* DevicesExample::run_ = nullptr;

// The mean of a report line "<prefix> = mean +/- se (n=count)".
double reportMean(const std::string& text, const std::string& prefix) {
    const std::size_t at = text.find(prefix + " = ");
    if (at == std::string::npos) return std::nan("");
    return std::strtod(text.c_str() + at + prefix.size() + 3, nullptr);
}

TEST_F(DevicesExample, EveryDeviceIsBuilt) {
    const Outcome& r = *run_;
    EXPECT_EQ(r.lineLocks, 2u);
    EXPECT_TRUE(r.manifold);
    EXPECT_TRUE(r.dilution);
    EXPECT_TRUE(r.dryer);
    EXPECT_TRUE(r.detectorLock);
    EXPECT_TRUE(r.dataAO);
    EXPECT_TRUE(std::isfinite(r.dilutionFactor));
    EXPECT_TRUE(std::isfinite(r.detectorVolts));
}

TEST_F(DevicesExample, TheBatchAsksAtEachStageAndEndsWithItsReport) {
    const Outcome& r = *run_;
    ASSERT_EQ(r.dialogs.size(), 3u) << "after " << r.ticks << " ticks\n" << r.err;
    EXPECT_EQ(r.dialogs[0].label1, "Connect the sample containers to the manifold, then click OK.");
    EXPECT_FALSE(r.dialogs[0].cancelShown);
    EXPECT_EQ(r.dialogs[1].label1, "Sample inlet open: click OK within a minute to measure it.");
    EXPECT_EQ(r.dialogs[2].label1, "Save the batch results?");
    EXPECT_EQ(r.dialogs[2].ok, "Save");
    EXPECT_EQ(r.dialogs[2].cancel, "Discard");
    // The manifold's first sample line was opened for the batch.
    EXPECT_EQ(r.manifoldValve, "Sample line 1");

    // The report: the batch's total CH4 (the simulated gas less the
    // ring-down share of a few hundredths of a per cent) and its d13C.
    const std::string& report = r.dialogs[2].label2;
    EXPECT_NEAR(reportMean(report, "[CH4]"), kSimulatedTotal, 2e-3 * kSimulatedTotal) << report;
    EXPECT_TRUE(std::isfinite(reportMean(report, "d13C"))) << report;
    EXPECT_NE(report.find("Results will be saved to"), std::string::npos);
    // Saved: the batch file holds the report.
    ASSERT_EQ(r.savedReports.size(), 1u);
    EXPECT_NEAR(reportMean(r.savedReports[0], "[CH4]"), reportMean(report, "[CH4]"), 1e-4);
}

// The lock rule steps laser 0's lock (its warm-up count has left 0), whose
// ramp target sits on its line: the lock settles at its rest voltage, inside
// the channel's -10 to 10 V, with the line inside the lock's dead band.
TEST_F(DevicesExample, Laser0sLockSettlesInsideItsRange) {
    const Outcome& r = *run_;
    EXPECT_NE(r.lockUpdateCount, 0);
    EXPECT_LT(std::abs(r.lockOffset), 0.005);  // GHZ_THRESHOLD of linelock0.ini
    EXPECT_EQ(r.lockVolts, 0.0);               // its V0
    EXPECT_EQ(r.err.find("Line lock"), std::string::npos) << r.err;
}

TEST_F(DevicesExample, SerialOutputAndSpectraRecordsAreWritten) {
    const Outcome& r = *run_;
    // One serial line per row of the batch.
    EXPECT_GE(std::count(r.serial.begin(), r.serial.end(), '\n'), 3) << r.serial;
    ASSERT_EQ(r.spectraSizes.size(), 2u);
    EXPECT_GT(r.spectraSizes[0], 0u);
    EXPECT_GT(r.spectraSizes[1], 0u);
}

}  // namespace
