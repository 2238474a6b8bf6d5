// The example instrument config/vonker end to end, in process on a virtual
// clock: the line-list concentration model measures the simulated methane,
// a calibration is requested (as the setup screen does), the operator
// accepts it and states a CH4 concentration other than the simulated one,
// the calibration gas is measured, the line calibration file is rewritten
// with the factor the gas implies, and the rows measured afterwards read the
// stated concentration. One run; every check looks at it.
#include "tests/app/examplerun.h"
#include "tests/app/promptrig.h"

#include <algorithm>
#include <cmath>
#include <sstream>

#include "gas/valvecontroller.h"
#include "io/linelock.h"
#include "io/multirmm416.h"
#include "logging/filehandlemanager.h"
#include "platform/system/clock.h"

namespace {

using namespace examplerun;
namespace fs = std::filesystem;

constexpr double kSimulatedPpm = 2.0;  // CONC of peaks0.ini
constexpr double kStatedPpm = 2.5;     // what the operator enters

using scratchconfig::lineCalField;

struct Outcome {
    std::string calBefore, calAfter;
    DataRows flow;
    std::vector<std::string> dialogs;
    std::string out, err;
    double h = 0.0;
    std::size_t lineLocks = 0;
    double lockVolts = std::nan("");
    double outputBefore = std::nan(""), outputAfter = std::nan("");  // 12CH4's analog data output, V
    bool measuringAgain = false;
    std::size_t rowsBeforeCalibration = 0;  // data rows written when the calibration completed
    int ticks = 0;
};

class VonkerExample : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        run_ = new Outcome;
        vrel::clock::VirtualClock clock(1.7e9);
        vrel::clock::set(&clock);
        {
            scratchconfig::ScratchConfig config(scratchconfig::Options().example("config/vonker"));
            run_->calBefore = scratchconfig::readText(config.dir() / "cal0.ini");
            TMainForm form;
            scratchconfig::startUp(form, config.bootPath());
            form.daqRecord.valveController->requestCal();

            promptrig::Operator op;
            op.answers = {"ok"};
            op.entries.push_back([](TEnterCalData& f) {
                f.rowCheckBox(0)->setChecked(true);
                f.rowEdit(0)->setText(QString::number(kStatedPpm));
            });
            const std::string flowPath = form.daqRecord.fileHandleManager->flowFilePath;
            auto rows = [&flowPath] {
                const std::string text = scratchconfig::readText(flowPath);
                return std::count(text.begin(), text.end(), '\n');
            };
            testing::internal::CaptureStdout();
            testing::internal::CaptureStderr();
            std::ptrdiff_t rowsAtCalibration = -1;
            for (int tick = 0; tick < 2500; ++tick, ++run_->ticks) {
                form.DoTimer1();
                clock.advance(0.08);
                if (rowsAtCalibration < 0) {
                    // A few rows into the measurement, before the calibration.
                    if (std::isnan(run_->outputBefore) && rows() >= 2 + 5)
                        run_->outputBefore = form.daqRecord.multiRMM416->getActualVoltage(0, 3);
                    if (scratchconfig::readText(config.dir() / "cal0.ini") != run_->calBefore) rowsAtCalibration = rows();
                } else if (form.daqRecord.valveController->getDesc() == "Measuring sample" &&
                           rows() > rowsAtCalibration + 4) {
                    run_->measuringAgain = true;
                    break;
                }
            }
            run_->err = testing::internal::GetCapturedStderr();
            run_->out = testing::internal::GetCapturedStdout();
            run_->calAfter = scratchconfig::readText(config.dir() / "cal0.ini");
            run_->flow = readDataFile(flowPath);
            if (rowsAtCalibration >= 2) run_->rowsBeforeCalibration = std::size_t(rowsAtCalibration - 2);  // less the header
            run_->dialogs = op.kinds();
            run_->h = absorbedAtWindowEnd(form.daqRecord, 0);
            run_->lineLocks = form.daqRecord.lineLocks.size();
            if (run_->lineLocks > 0) run_->lockVolts = form.daqRecord.lineLocks[0]->getProgrammedVoltage();
            run_->outputAfter = form.daqRecord.multiRMM416->getActualVoltage(0, 3);
        }
        vrel::clock::set(nullptr);
    }
    static void TearDownTestSuite() {
        delete run_;
        run_ = nullptr;
    }
    static Outcome* run_;
};

Outcome* VonkerExample::run_ = nullptr;

TEST_F(VonkerExample, CalibrationRewritesTheLineFactorWithWhatTheGasImplies) {
    const Outcome& r = *run_;
    ASSERT_NE(r.calAfter, r.calBefore) << "no calibration after " << r.ticks << " ticks\n" << r.err;
    EXPECT_EQ(r.dialogs, (std::vector<std::string>{"question", "entry"}));
    EXPECT_NE(r.out.find("Set Cal Gas Conc: 1 = 2.5"), std::string::npos);
    EXPECT_DOUBLE_EQ(lineCalField(r.calBefore, 0, 1), 1.0);
    // Measured over stated, the measured value being the simulated one less
    // the ring-down share h.
    EXPECT_GT(r.h, 0.0);
    EXPECT_LT(r.h, 0.005);
    const double implied = kSimulatedPpm * (1.0 - r.h) / kStatedPpm;
    EXPECT_NEAR(lineCalField(r.calAfter, 0, 1), implied, 1e-3 * implied);
    EXPECT_DOUBLE_EQ(lineCalField(r.calAfter, 0, 5), kStatedPpm);
    EXPECT_GT(lineCalField(r.calAfter, 0, 6), 1.7e9 - 1.0);
}

TEST_F(VonkerExample, RowsReadTheSimulatedGasThenTheStatedConcentration) {
    const Outcome& r = *run_;
    ASSERT_TRUE(r.measuringAgain) << r.err;
    // Fit_Flag 3: measuring the sample (the calibration gas makes no rows).
    // The rows before the calibration (the first two left out: the fit
    // settles) and after it (the first left out: it may hold the flush).
    const std::size_t cal = r.rowsBeforeCalibration;
    const std::vector<double> before = r.flow.flagged("12CH4_ppm", 3, 2, cal);
    const std::vector<double> after = r.flow.flagged("12CH4_ppm", 3, cal + 1);
    ASSERT_GE(before.size(), 5u);
    ASSERT_GE(after.size(), 2u);
    EXPECT_EQ(r.flow.flagged("12CH4_ppm", 3).size(), r.flow.rows.size());
    const double simulated = kSimulatedPpm * (1.0 - r.h);
    EXPECT_NEAR(mean(before), simulated, 1e-3 * simulated);
    EXPECT_NEAR(after.back(), kStatedPpm, 1e-3 * kStatedPpm);
    for (std::size_t i = 0; i < r.flow.rows.size(); ++i) {
        EXPECT_NEAR(r.flow.value(i, "GasP_torr"), 100.0, 1e-9);
        EXPECT_NEAR(r.flow.value(i, "Tau_us"), 10.0, 0.05);
    }
}

TEST_F(VonkerExample, TheLaserHasItsLineLockOnTheOutputBoard) {
    // The model runs no lock rule: the lock holds its rest voltage.
    EXPECT_EQ(run_->lineLocks, 1u);
    EXPECT_DOUBLE_EQ(run_->lockVolts, 0.0);
}

TEST_F(VonkerExample, TheDataOutputCarriesTheMeasuredMethane) {
    const Outcome& r = *run_;
    // Channel 3 of board 0 puts out 0 to 10 V for 0 to 10 ppm of 12CH4: the
    // simulated gas before the calibration, the stated one after it (its
    // 16-bit code is finer than the tolerance).
    EXPECT_NEAR(r.outputBefore, kSimulatedPpm * (1.0 - r.h), 1e-3 * kSimulatedPpm);
    EXPECT_NEAR(r.outputAfter, kStatedPpm, 2e-3 * kStatedPpm);
    // The one laser measures no CO2 or water: those outputs have no logger.
    EXPECT_NE(r.err.find("No logger 12CO2 for its analog output; the output is held at 0."), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("No logger H2O for its analog output; the output is held at 0."), std::string::npos);
}

}  // namespace
