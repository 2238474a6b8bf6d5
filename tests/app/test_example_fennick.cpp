// The example instrument config/fennick end to end, in process on a virtual
// clock: the basis-set methane isotope model fits its simulated 12CH4 and
// 13CH4 bases and logs their total and 13C delta; a calibration is requested
// (as the setup screen does), the operator states a calibration gas other
// than the simulated one, the calibration gas is measured, both basis scales
// are rewritten in the calibration file with what the gas implies, and the
// rows measured afterwards read the stated gas. One run; every check looks
// at it.
#include "tests/app/examplerun.h"
#include "tests/app/promptrig.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <sstream>

#include "fit/fitfactoryabstractclass.h"
#include "gas/valvecontroller.h"
#include "io/linelock.h"
#include "logging/filehandlemanager.h"
#include "platform/system/clock.h"

namespace {

using namespace examplerun;
namespace fs = std::filesystem;

// The simulated gas: the amplitudes of basis0.ini times the bases'
// reference concentrations (2 ppm 12CH4, 0.02 ppm 13CH4).
constexpr double kSimulated12 = 2.0;
constexpr double kSimulated13 = 0.02 * 1.0709;
constexpr double kCarbonStandard = 0.0112372;  // 13C/12C of the carbon standard
// What the operator enters.
constexpr double kStatedTotal = 2.5;
constexpr double kStatedDelta = -40.0;

double deltaOf(double c12, double c13) { return (c13 / c12 / kCarbonStandard - 1.0) * 1000.0; }

// The 12C and 13C parts of a total with a 13C delta.
void split(double total, double delta, double& c12, double& c13) {
    c12 = total / (1.0 + 0.001 * kCarbonStandard * (delta + 1000.0));
    c13 = total - c12;
}

// A basis calibration line: scale, reference concentration, time.
struct BasisCal {
    double scale = std::nan(""), ref = std::nan(""), time = std::nan("");
};

std::map<std::string, BasisCal> basisCal(const std::string& text) {
    std::map<std::string, BasisCal> cal;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        if (line.empty() || line[0] == '#') continue;
        std::istringstream words(line);
        std::string name;
        BasisCal c;
        if (words >> name >> c.scale >> c.ref >> c.time) cal[name] = c;
    }
    return cal;
}

struct Outcome {
    std::string calBefore, calAfter;
    DataRows flow;
    fs::path flowPath;
    std::vector<std::string> dialogs;
    std::vector<promptrig::RowView> entryRows;
    std::string out, err;
    double h = 0.0;
    std::size_t lineLocks = 0;
    double lockVolts = std::nan("");
    double lockOffset = std::nan("");  // GHz from the lock's target, as the lock rule hands it on
    bool measuringAgain = false;
    std::size_t rowsBeforeCalibration = 0;  // data rows written when the calibration completed
    int ticks = 0;
};

class FennickExample : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        run_ = new Outcome;
        vrel::clock::VirtualClock clock(1.7e9);
        vrel::clock::set(&clock);
        {
            scratchconfig::ScratchConfig config(scratchconfig::Options().example("config/fennick"));
            const fs::path calFile = config.dir() / "cal0.ini";
            run_->calBefore = scratchconfig::readText(calFile);
            TMainForm form;
            scratchconfig::startUp(form, config.bootPath());
            form.daqRecord.valveController->requestCal();

            promptrig::Operator op;
            op.answers = {"ok"};
            op.entries.push_back([](TEnterCalData& f) {
                for (int row = 0; row < 5; ++row) run_->entryRows.push_back(promptrig::rowView(f, row));
                f.rowEdit(0)->setText(QString::number(kStatedTotal));
                f.rowEdit(1)->setText(QString::number(kStatedDelta));
            });
            const std::string flowPath = form.daqRecord.fileHandleManager->flowFilePath;
            run_->flowPath = flowPath;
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
                    if (scratchconfig::readText(calFile) != run_->calBefore) rowsAtCalibration = rows();
                } else if (form.daqRecord.valveController->getDesc() == "Measuring sample" &&
                           rows() > rowsAtCalibration + 4) {
                    run_->measuringAgain = true;
                    break;
                }
            }
            run_->err = testing::internal::GetCapturedStderr();
            run_->out = testing::internal::GetCapturedStdout();
            run_->calAfter = scratchconfig::readText(calFile);
            run_->flow = readDataFile(flowPath);
            if (rowsAtCalibration >= 2) run_->rowsBeforeCalibration = std::size_t(rowsAtCalibration - 2);  // less the header
            run_->dialogs = op.kinds();
            run_->h = absorbedAtWindowEnd(form.daqRecord, 0);
            run_->lineLocks = form.daqRecord.lineLocks.size();
            if (run_->lineLocks > 0) run_->lockVolts = form.daqRecord.lineLocks[0]->getProgrammedVoltage();
            if (!form.daqRecord.fitFactories.empty())
                run_->lockOffset = form.daqRecord.fitFactories[0]->getSpectraOffset();
        }
        vrel::clock::set(nullptr);
    }
    static void TearDownTestSuite() {
        delete run_;
        run_ = nullptr;
    }
    static Outcome* run_;
};

Outcome* FennickExample::run_ = nullptr;

TEST_F(FennickExample, TheEntryTakesTotalAndDeltaPrefilledFromTheBasisReferences) {
    const Outcome& r = *run_;
    EXPECT_EQ(r.dialogs, (std::vector<std::string>{"question", "entry"}));
    // cal0.ini's references: 2 ppm C12 and 0.021418 ppm C13.
    const std::vector<promptrig::RowView> expected = {{true, false, "Total CH4 in ppm", "2.021418", false},
                                                      {true, false, "Delta", " -47.005", false},
                                                      {false, false, "", "", false},
                                                      {false, false, "", "", false},
                                                      {false, false, "", "", false}};
    EXPECT_EQ(r.entryRows, expected);
}

TEST_F(FennickExample, CalibrationRewritesBothBasisScalesWithWhatTheGasImplies) {
    const Outcome& r = *run_;
    const std::map<std::string, BasisCal> before = basisCal(r.calBefore);
    const std::map<std::string, BasisCal> after = basisCal(r.calAfter);
    ASSERT_NE(r.calAfter, r.calBefore) << "no calibration after " << r.ticks << " ticks\n" << r.err;
    ASSERT_EQ(before.size(), 2u);
    ASSERT_EQ(after.size(), 2u) << r.calAfter;
    EXPECT_EQ(before.at("C12").scale, 1.0);
    EXPECT_EQ(before.at("C13").scale, 1.0);
    EXPECT_EQ(r.out.find("cal failed"), std::string::npos);

    // The references are the stated gas's parts; each scale takes the
    // measured part (the simulated one less the ring-down share h) to it.
    // The file holds six significant digits.
    double stated12 = 0.0, stated13 = 0.0;
    split(kStatedTotal, kStatedDelta, stated12, stated13);
    EXPECT_GT(r.h, 0.0);
    EXPECT_LT(r.h, 0.005);
    const double scale12 = stated12 / (kSimulated12 * (1.0 - r.h));
    const double scale13 = stated13 / (kSimulated13 * (1.0 - r.h));
    EXPECT_NEAR(after.at("C12").ref, stated12, 5e-6 * stated12);
    EXPECT_NEAR(after.at("C13").ref, stated13, 5e-6 * stated13);
    EXPECT_NEAR(after.at("C12").scale, scale12, 1e-3 * scale12);
    EXPECT_NEAR(after.at("C13").scale, scale13, 1e-3 * scale13);
    for (const char* name : {"C12", "C13"}) EXPECT_GT(after.at(name).time, 1.7e9 - 1.0) << name;
}

TEST_F(FennickExample, RowsReadTheSimulatedGasThenTheStatedGas) {
    const Outcome& r = *run_;
    ASSERT_TRUE(r.measuringAgain) << r.err;
    // Fit_Flag 3: measuring the sample (the calibration gas makes no rows).
    // The rows before the calibration (the first two left out: the fit
    // settles) and after it (the first left out: it may hold the flush).
    const std::size_t cal = r.rowsBeforeCalibration;
    EXPECT_EQ(r.flow.flagged("CH4_ppm", 3).size(), r.flow.rows.size());
    const std::vector<double> total = r.flow.flagged("CH4_ppm", 3, 2, cal);
    const std::vector<double> delta = r.flow.flagged("d13C_del", 3, 2, cal);
    const std::vector<double> totalAfter = r.flow.flagged("CH4_ppm", 3, cal + 1);
    const std::vector<double> deltaAfter = r.flow.flagged("d13C_del", 3, cal + 1);
    ASSERT_GE(total.size(), 5u);
    ASSERT_GE(totalAfter.size(), 2u);
    std::printf("CH4 %.6f ppm, d13C %.3f per mil before the calibration (simulated %.6f, %.3f; h = %.5f); "
                "%.6f ppm, %.3f per mil after it (stated %.6f, %.3f); %zu rows in %d ticks\n",
                mean(total), mean(delta), kSimulated12 + kSimulated13, deltaOf(kSimulated12, kSimulated13), r.h,
                mean(totalAfter), mean(deltaAfter), kStatedTotal, kStatedDelta, r.flow.rows.size(), r.ticks);

    const double measured12 = kSimulated12 * (1.0 - r.h), measured13 = kSimulated13 * (1.0 - r.h);
    EXPECT_NEAR(mean(r.flow.flagged("12CH4_ppm", 3, 2, cal)), measured12, 1e-3 * measured12);
    EXPECT_NEAR(mean(r.flow.flagged("13CH4_ppm", 3, 2, cal)), measured13, 1e-3 * measured13);
    EXPECT_NEAR(mean(total), measured12 + measured13, 1e-3 * (measured12 + measured13));
    // The ring-down share scales both isotopologues alike: the delta is the
    // simulated one.
    EXPECT_NEAR(mean(delta), deltaOf(kSimulated12, kSimulated13), 0.1);

    EXPECT_NEAR(mean(totalAfter), kStatedTotal, 1e-3 * kStatedTotal);
    EXPECT_NEAR(mean(deltaAfter), kStatedDelta, 0.1);
    for (std::size_t i = 0; i < r.flow.rows.size(); ++i) {
        EXPECT_NEAR(r.flow.value(i, "GasP_torr"), 100.0, 1e-9);
        EXPECT_NEAR(r.flow.value(i, "Tau_us"), 10.0, 0.05);
    }
}

TEST_F(FennickExample, ItWritesItsDataFileAndKeepsItsLineLockAtRest) {
    const Outcome& r = *run_;
    EXPECT_EQ(r.flowPath.filename().string().rfind("FNK_", 0), 0u) << r.flowPath;
    EXPECT_GE(r.flow.rows.size(), 10u);
    // The lock rule steps the lock with the C12 basis's distance from the
    // lock's ramp target, which the simulated laser keeps below the lock's
    // threshold (0.005 GHz): the lock stays at its rest voltage.
    EXPECT_EQ(r.lineLocks, 1u);
    EXPECT_LT(std::abs(r.lockOffset), 0.005);
    EXPECT_DOUBLE_EQ(r.lockVolts, 0.0);
}

}  // namespace
