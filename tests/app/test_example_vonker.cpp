// The example instrument config/vonker end to end, in process on a virtual
// clock: the two-laser line-list model measures the simulated methane and
// water (laser 0) and carbon dioxide (laser 1) with noise on every point, a
// calibration is requested (as the setup screen does), the operator accepts
// it, finds the entry filled with the gas in the cell and states other
// concentrations of all three gases, the calibration gas is measured, both
// line calibration files are rewritten with the factors the gas implies, and
// the rows measured afterwards read the stated gas. One run; every check
// looks at it.
#include "tests/app/examplerun.h"
#include "tests/app/promptrig.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <sstream>

#include "gas/valvecontroller.h"
#include "io/linelock.h"
#include "io/multirmm416.h"
#include "io/pressuretemperaturesensors.h"
#include "logging/filehandlemanager.h"
#include "platform/system/clock.h"
#include "screens/setupdashboard.h"

namespace {

using namespace examplerun;
namespace fs = std::filesystem;

using scratchconfig::lineCalField;

// One gas of the instrument: where the program keeps it, what the
// simulation puts in the cell (CONC of the definition file, REF of the
// calibration file), what the operator states on the entry, and its analog
// data output (channel of output board 1, 0 to 10 V over 0 to fullScale).
// The stated water stays near the cell's: the calibrated water reading goes
// back to the fitters as the water that broadens the lines, and the water
// line's own width follows it (a reading 20 % off the cell's would move the
// water line's area by 0.3 %).
struct Gas {
    const char* column;
    int laser;
    const char* calFile;
    int calLine;
    double simulated;
    double stated;
    int outputChannel;
    double fullScale;
};

const Gas kGases[] = {
    {"12CH4_ppm", 0, "cal0.ini", 0, 2.0, 2.5, 0, 20.0},
    {"12CO2_ppm", 1, "cal1.ini", 0, 400.0, 420.0, 1, 1000.0},
    {"H2O_ppm", 0, "cal0.ini", 1, 10000.0, 10200.0, 2, 50000.0},
};
constexpr int kGasCount = 3;

// Detector noise of the simulation, counts per sweep on every point.
constexpr const char* kNoise = "3";

struct Outcome {
    std::map<std::string, std::string> calBefore, calAfter;
    std::vector<promptrig::RowView> entryRows;
    DataRows flow;
    std::vector<std::string> dialogs;
    std::string out, err;
    double h[2] = {0.0, 0.0};
    std::vector<double> lockVolts;
    double outputBefore[kGasCount] = {}, outputAfter[kGasCount] = {};
    double waterHandedBack = std::nan("");
    std::string statusBefore, statusAfter;
    bool measuringAgain = false;
    std::size_t rowsBeforeCalibration = 0;  // data rows written when the calibration completed
    int ticks = 0;
};

// The setup screen's calibration status of the running instrument.
std::string calibrationStatus(TMainForm& form) {
    TSetupDashboardForm setup(nullptr, &form.daqRecord, &form.dataRecord);
    setup.calibrateButtonHandler(nullptr);
    return setup.statusLabel->Caption();
}

class VonkerExample : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        run_ = new Outcome;
        vrel::clock::VirtualClock clock(1.7e9);
        vrel::clock::set(&clock);
        {
            scratchconfig::ScratchConfig config(
                scratchconfig::Options().example("config/vonker").environment({{"VREL_SIM_NOISE", kNoise}}));
            for (const char* file : {"cal0.ini", "cal1.ini"})
                run_->calBefore[file] = scratchconfig::readText(config.dir() / file);
            TMainForm form;
            scratchconfig::startUp(form, config.bootPath());
            run_->statusBefore = calibrationStatus(form);
            form.daqRecord.valveController->requestCal();

            promptrig::Operator op;
            op.answers = {"ok"};
            op.entries.push_back([](TEnterCalData& f) {
                for (int row = 0; row < 5; ++row) run_->entryRows.push_back(promptrig::rowView(f, row));
                for (int g = 0; g < kGasCount; ++g) {
                    f.rowCheckBox(g)->setChecked(true);
                    f.rowEdit(g)->setText(QString::number(kGases[g].stated));
                }
            });
            const std::string flowPath = form.daqRecord.fileHandleManager->flowFilePath;
            auto rows = [&flowPath] {
                const std::string text = scratchconfig::readText(flowPath);
                return std::count(text.begin(), text.end(), '\n');
            };
            auto outputs = [&form](double* volts) {
                for (int g = 0; g < kGasCount; ++g)
                    volts[g] = form.daqRecord.multiRMM416->getActualVoltage(1, kGases[g].outputChannel);
            };
            testing::internal::CaptureStdout();
            testing::internal::CaptureStderr();
            std::ptrdiff_t rowsAtCalibration = -1;
            bool outputsRead = false;
            for (int tick = 0; tick < 3000; ++tick, ++run_->ticks) {
                form.DoTimer1();
                clock.advance(0.08);
                if (rowsAtCalibration < 0) {
                    // A few rows into the measurement, before the calibration.
                    if (!outputsRead && rows() >= 2 + 5) {
                        outputs(run_->outputBefore);
                        outputsRead = true;
                    }
                    if (scratchconfig::readText(config.dir() / "cal0.ini") != run_->calBefore["cal0.ini"])
                        rowsAtCalibration = rows();
                } else if (form.daqRecord.valveController->getDesc() == "Measuring sample" &&
                           rows() > rowsAtCalibration + 20) {
                    run_->measuringAgain = true;
                    break;
                }
            }
            run_->err = testing::internal::GetCapturedStderr();
            run_->out = testing::internal::GetCapturedStdout();
            for (const char* file : {"cal0.ini", "cal1.ini"})
                run_->calAfter[file] = scratchconfig::readText(config.dir() / file);
            run_->flow = readDataFile(flowPath);
            if (rowsAtCalibration >= 2) run_->rowsBeforeCalibration = std::size_t(rowsAtCalibration - 2);  // less the header
            run_->dialogs = op.kinds();
            for (std::size_t laser = 0; laser < 2; ++laser) run_->h[laser] = absorbedAtWindowEnd(form.daqRecord, laser);
            for (LineLock* lock : form.daqRecord.lineLocks)
                run_->lockVolts.push_back(lock != nullptr ? lock->getProgrammedVoltage() : std::nan(""));
            outputs(run_->outputAfter);
            run_->waterHandedBack = form.daqRecord.pressureTemperatureSensors->dewPoint;
            run_->statusAfter = calibrationStatus(form);
        }
        ::unsetenv("VREL_SIM_NOISE");
        vrel::clock::set(nullptr);
    }
    static void TearDownTestSuite() {
        delete run_;
        run_ = nullptr;
    }
    static Outcome* run_;

    // What a gas reads before the calibration: the simulated concentration
    // less the ring-down share h of its laser.
    static double measured(const Gas& g) { return g.simulated * (1.0 - run_->h[g.laser]); }
    // The gas's rows before the calibration (the first two left out: the fit
    // settles and takes up the water it measures) and after it (the first
    // left out: it may hold the flush). Fit_Flag 3: measuring the sample.
    static std::vector<double> rowsBefore(const Gas& g) {
        return run_->flow.flagged(g.column, 3, 2, run_->rowsBeforeCalibration);
    }
    static std::vector<double> rowsAfter(const Gas& g) {
        return run_->flow.flagged(g.column, 3, run_->rowsBeforeCalibration + 1);
    }
};

Outcome* VonkerExample::run_ = nullptr;

TEST_F(VonkerExample, TheEntryIsFilledWithTheGasInTheCell) {
    const Outcome& r = *run_;
    EXPECT_EQ(r.dialogs, (std::vector<std::string>{"question", "entry"}));
    using promptrig::RowView;
    EXPECT_EQ(r.entryRows, (std::vector<RowView>{{true, true, "CH4 ppm", "2", false},
                                                 {true, true, "CO2 ppm", "400", false},
                                                 {true, true, "H2O ppm", "10000", false},
                                                 {false, false, "", "", false},
                                                 {false, false, "", "", false}}));
}

TEST_F(VonkerExample, CalibrationRewritesEachLineFactorWithWhatTheGasImplies) {
    const Outcome& r = *run_;
    for (const Gas& g : kGases) {
        SCOPED_TRACE(g.column);
        const std::string& before = r.calBefore.at(g.calFile);
        const std::string& after = r.calAfter.at(g.calFile);
        ASSERT_NE(after, before) << "no calibration after " << r.ticks << " ticks\n" << r.err;
        EXPECT_DOUBLE_EQ(lineCalField(before, g.calLine, 1), 1.0);
        EXPECT_DOUBLE_EQ(lineCalField(before, g.calLine, 5), g.simulated);
        // Measured over stated: the factor of the calibration run's average.
        const double implied = measured(g) / g.stated;
        EXPECT_NEAR(lineCalField(after, g.calLine, 1), implied, 1e-3 * implied);
        EXPECT_DOUBLE_EQ(lineCalField(after, g.calLine, 5), g.stated);
        EXPECT_GT(lineCalField(after, g.calLine, 6), 1.7e9 - 1.0);
    }
    // The ring-down share of each laser is small and stated here.
    for (double h : r.h) {
        EXPECT_GT(h, 0.0);
        EXPECT_LT(h, 5e-4);
    }
}

// Before the calibration the rows read the simulated gas: the mean of some
// 190 rows within 0.06 % (the 0.025 % by which the simulator's half count of
// sweep noise lowers every absorption, and some five standard errors of the
// mean with this noise). Without the water the fit driver hands back, the fit
// would miss the water broadening of the methane and carbon dioxide lines
// and read them 0.13 % low. After it, the rows read the stated gas (the mean
// of 20 rows within 0.1 %).
TEST_F(VonkerExample, RowsReadTheSimulatedGasThenTheStatedGas) {
    const Outcome& r = *run_;
    ASSERT_TRUE(r.measuringAgain) << r.err;
    EXPECT_EQ(r.flow.flagged("12CH4_ppm", 3).size(), r.flow.rows.size());
    for (const Gas& g : kGases) {
        SCOPED_TRACE(g.column);
        const std::vector<double> before = rowsBefore(g);
        const std::vector<double> after = rowsAfter(g);
        ASSERT_GE(before.size(), 100u);
        ASSERT_GE(after.size(), 15u);
        std::printf("%s: %.6g before (%zu rows), %.6g after (%zu rows)\n", g.column, mean(before), before.size(),
                    mean(after), after.size());
        EXPECT_NEAR(mean(before), measured(g), 6e-4 * g.simulated);
        EXPECT_NEAR(mean(after), g.stated, 1e-3 * g.stated);
    }
    for (std::size_t i = 0; i < r.flow.rows.size(); ++i) {
        EXPECT_NEAR(r.flow.value(i, "GasP_torr"), 100.0, 1e-9);
        EXPECT_NEAR(r.flow.value(i, "Tau_us"), 10.0, 0.05);
        EXPECT_NEAR(r.flow.value(i, "Tau1_us"), 10.0, 0.05);
    }
}

// The H2O correction: the water goes back to the fitters (through the
// sensors' water value), and the rows carry methane and carbon dioxide on a
// dry basis.
TEST_F(VonkerExample, TheMeasuredWaterCorrectsTheOtherGases) {
    const Outcome& r = *run_;
    ASSERT_FALSE(r.flow.rows.empty());
    EXPECT_NEAR(r.waterHandedBack, kGases[2].stated, 3e-3 * kGases[2].stated);
    // Each row's dry value is its wet value over 1 - 1e-6 H2O (the rows'
    // six digits, and averages of quotients, agree to 1e-4).
    for (std::size_t i = 0; i < r.flow.rows.size(); ++i) {
        const double dry = 1.0 - 1e-6 * r.flow.value(i, "H2O_ppm");
        for (const auto& [dryColumn, wetColumn] : {std::pair{"CH4_dry_ppm", "12CH4_ppm"}, {"CO2_dry_ppm", "12CO2_ppm"}}) {
            const double want = r.flow.value(i, wetColumn) / dry;
            EXPECT_NEAR(r.flow.value(i, dryColumn), want, 1e-4 * want) << dryColumn << ", row " << i;
        }
    }
}

TEST_F(VonkerExample, TheOutputBoardCarriesTheThreeGases) {
    const Outcome& r = *run_;
    for (int i = 0; i < kGasCount; ++i) {
        const Gas& g = kGases[i];
        SCOPED_TRACE(g.column);
        // The simulated gas before the calibration, the stated one after it
        // (a 16-bit code and one row's scatter are finer than the tolerance).
        EXPECT_NEAR(r.outputBefore[i], 10.0 * measured(g) / g.fullScale, 3e-3 * 10.0 * g.simulated / g.fullScale);
        EXPECT_NEAR(r.outputAfter[i], 10.0 * g.stated / g.fullScale, 3e-3 * 10.0 * g.stated / g.fullScale);
    }
    EXPECT_EQ(r.err.find("No logger"), std::string::npos) << r.err;
    // Both lasers have their line lock on board 0; the model runs no lock
    // rule, so each holds its rest voltage.
    EXPECT_EQ(r.lockVolts, (std::vector<double>{0.0, 0.0}));
}

TEST_F(VonkerExample, TheCalibrationStatusNamesTheThreeGases) {
    const Outcome& r = *run_;
    EXPECT_EQ(r.statusBefore, "Last CH4 Cal: \nLast CO2 Cal: \nLast H2O Cal: \n");
    std::istringstream lines(r.statusAfter);
    std::vector<std::string> names;
    for (std::string line; std::getline(lines, line);) {
        const std::size_t colon = line.find(" Cal: ");
        ASSERT_NE(colon, std::string::npos) << line;
        names.push_back(line.substr(0, colon));
        EXPECT_GT(line.size(), colon + 6) << "no calibration time: " << line;
    }
    EXPECT_EQ(names, (std::vector<std::string>{"Last CH4", "Last CO2", "Last H2O"}));
}

}  // namespace
