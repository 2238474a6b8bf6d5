// The dilution controller: its control step, flows and undiluted
// concentration against independent computations, and its file.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "gas/massflowcontroller.h"
#include "tests/gas/gastest.h"

using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;

namespace {

// Card 0, output channel 2 in the UNI10 range, one stage, isotope flow 10, air flow 100, K-factor
// 1 and constant flow off; each test adds V0 and TARGET rows.
const std::string kHead =
    "RMM416_NUMBER 0\nRMM416_CHANNEL 2\nRMM416_RANGE UNI10\nNUM_STAGES 1\nMAX_ISOTOPE_FLOW 10\n"
    "MAX_AIR_FLOW 100\nK_FACTOR 1\nCONST_MASS_FLOW FALSE\n";

// Builds massFlowController objects on the fixture's board from text written as mfc.ini.
class Dilution : public BoardFixture {
protected:
    // The constructor's standard error must be empty unless the caller asks for it through err.
    std::unique_ptr<massFlowController> load(const std::string& text, std::string* err = nullptr) {
        dir.write("mfc.ini", text);
        CaptureStderr();
        auto m = std::make_unique<massFlowController>(rmm.get(), dir.path(), "mfc.ini");
        const std::string e = GetCapturedStderr();
        if (err != nullptr) *err = e;
        else EXPECT_EQ(e, "");
        return m;
    }
};

// One control step from a given voltage: the table of the step rule, each
// expectation worked out by hand from the rule (comments give the sums).
TEST_F(Dilution, ControlStepTable) {
    // One TARGET row for a target of 2: func picks the step rule, range is the least voltage a
    // step is scaled by, A to D are the coefficients, v0 the starting voltage and ppm the reading.
    struct Case {
        int func;
        double range, A, B, C, D, v0, ppm;
        bool valid;
        double expected;
        const char* why;
    };
    // The error is the reading minus 2; a positive error lowers the voltage and a negative one
    // raises it, and the result is held between 0.001 and 4.999.
    const std::vector<Case> cases = {
        {0, 0.5, 0.05, 10, 0.1, 5, 2.0, 2.0, true, 2.0, "e = 0: no step"},
        {0, 0.5, 0.05, 10, 0.1, 5, 2.0, 3.0, true, 1.8, "0.1 * 2.0 * 1 down"},
        {0, 0.5, 0.05, 10, 0.1, 5, 2.0, 20.0, true, 0.4, "|e| 18 > B: 0.1 * 2.0 * (10 - 2) down"},
        {0, 0.5, 0.05, 10, 0.1, 5, 2.0, 1.0, true, 2.2, "0.1 * 2.0 * 1 up"},
        {0, 0.5, 0.05, 10, 0.1, 5, 0.2, 1.0, true, 0.25, "Vm raised to 0.5: 0.1 * 0.5 * 1 up"},
        {0, 0.5, 0.05, 10, 0.1, 5, 2.0, 2.04, true, 2.0, "|e| 0.04 <= A"},
        {1, 0.5, 0.05, 10, 0.1, 5, 2.0, 5.0, true, 1.9, "|e| 3 > 2.5: C"},
        {1, 0.5, 0.05, 10, 0.1, 5, 2.0, 4.0, true, 1.98, "|e| 2 <= 2.5: C / D"},
        {2, 0.5, 0.05, 10, 0.1, 5, 2.5, 3.0, true, 2.45, "V = 2.5 is not above 2.5: factor 0.5"},
        {2, 0.5, 0.05, 10, 0.1, 5, 1.25, 3.0, true, 1.225, "V = 1.25: factor 0.25"},
        {2, 0.5, 0.05, 10, 0.1, 5, 3.0, 3.0, true, 2.9, "V above 2.5: factor 1"},
        {0, 0.5, 0.05, 10, 1.0, 5, 4.5, 1.0, true, 4.999, "up to the upper limit"},
        {0, 0.5, 0.05, 10, 1.0, 5, 0.3, 20.0, true, 0.001, "down to the lower limit"},
        {0, 0.5, 0.05, 10, 0.1, 5, 2.0, 3.0, false, 5.0, "invalid reading: all sample"},
        {0, 0.5, 0.05, 10, 0.1, 5, 2.0, std::nan(""), true, 5.0, "reading not a number: all sample"},
        {7, 0.5, 0.05, 10, 0.1, 5, 2.0, 3.0, true, 2.0, "unknown function: no step"},
    };
    // Each case gets a fresh controller from a row printed with %g.
    for (const auto& c : cases) {
        char row[200];
        std::snprintf(row, sizeof row, "V0 %g\nTARGET 2 %g Y %d %g %g %g %g\n", c.v0, c.range, c.func, c.A, c.B,
                      c.C, c.D);
        auto m = load(kHead + row);
        // The constructor programs V0 on channel 2 at once.
        EXPECT_DOUBLE_EQ(rmm->getProgrammedVoltage(0, 2), c.v0);
        // Advancing by D makes the call count as a step, since calls closer than D seconds change
        // nothing.
        clock.advance(c.D);
        CaptureStderr();
        m->updateController(c.ppm, c.valid);
        const std::string err = GetCapturedStderr();
        EXPECT_NEAR(m->voltage, c.expected, 1e-12) << c.why;
        // Every computed voltage is also written to the card.
        EXPECT_DOUBLE_EQ(rmm->getProgrammedVoltage(0, 2), m->voltage) << c.why;
        // Only the unknown function number 7 writes to standard error.
        EXPECT_EQ(err.empty(), c.func != 7) << err;
    }
}

TEST_F(Dilution, IntervalsHoldsAndLimits) {
    // With D 5, the first step waits 5 s from construction.
    auto m = load(kHead + "V0 2.0\nTARGET 2 0.5 Y 0 0.05 10 0.1 5\n");
    // Calls less than D seconds apart change nothing.
    clock.advance(4.9);
    m->updateController(3.0, true);
    EXPECT_DOUBLE_EQ(m->voltage, 2.0);
    // 5.1 s in all: one step of 0.1 × 2.0, down to 1.8.
    clock.advance(0.2);
    m->updateController(3.0, true);
    EXPECT_NEAR(m->voltage, 1.8, 1e-12);
    // The interval counts again from the step, so an immediate second call does nothing.
    m->updateController(3.0, true);
    EXPECT_NEAR(m->voltage, 1.8, 1e-12);

    // Switched off: exactly 5 V; the next valid step with no step size stays at 4.999 V.
    m->activeDilution = false;
    clock.advance(5);
    m->updateController(2.0, true);
    EXPECT_EQ(m->voltage, 5.0);
    m->activeDilution = true;
    clock.advance(5);
    m->updateController(2.0, true);
    EXPECT_NEAR(m->voltage, 4.999, 1e-12);

    // The output reaches the board at once.
    ports.clearLog();
    // Reset returns the output to V0 2.0 and writes it to the board at once, which the port log
    // shows.
    m->resetFlowController();
    EXPECT_DOUBLE_EQ(m->voltage, 2.0);
    EXPECT_FALSE(ports.log().empty());

    // Constant flow holds V0 whatever the reading.
    auto held = load(kHead + "V0 3.3\nCONST_MASS_FLOW true\nTARGET 2 0.5 Y 0 0.05 10 0.1 0\n");
    held->voltage = 1.0;
    // An invalid reading, which otherwise sends the output to 5 V, leaves constant flow at V0.
    held->updateController(100.0, false);
    EXPECT_DOUBLE_EQ(held->voltage, 3.3);
    held->voltage = 1.0;
    held->updateController(2.0, true);  // D = 0: every call is a step
    EXPECT_DOUBLE_EQ(held->voltage, 3.3);
}

TEST_F(Dilution, FlowsAndUndilutedConcentration) {
    // At 2.5 V the sample flow is 0.2 × 2.5 × 10 = 5 and the nitrogen flow 100 × (1 − 0.2 × 2.5) =
    // 50, the single-stage forms the K-factor test below uses.
    auto m = load(kHead + "V0 2.5\nTARGET 2 0.5 Y 0 0.05 10 0.1 5\n");
    // The factor is sample flow over total flow: 5 / 55 = 1/11.
    EXPECT_DOUBLE_EQ(m->getDilutionFactor(), 1.0 / 11.0);  // 5 sccm sample, 50 sccm nitrogen
    EXPECT_DOUBLE_EQ(m->sampleFlow, 5.0);
    EXPECT_DOUBLE_EQ(m->n2Flow, 50.0);
    // The undiluted value divides the reading by the factor: 2 × 11 = 22.
    EXPECT_DOUBLE_EQ(m->getSamplePPM(2.0), 22.0);
    EXPECT_DOUBLE_EQ(massFlowController::getSamplePPM(m.get(), 2.0), 22.0);
    EXPECT_EQ(m->getSamplePPM(0.0), 0.0);
    // The static form with no controller returns the reading as it is.
    EXPECT_EQ(massFlowController::getSamplePPM(nullptr, 2.0), 2.0);

    // At 0 V the factor is 0, and the undiluted value is 0 rather than a division by it.
    m->voltage = 0.0;
    EXPECT_EQ(m->getDilutionFactor(), 0.0);
    EXPECT_EQ(m->getSamplePPM(2.0), 0.0);

    // Two stages use another nitrogen curve, checked at four voltages to 1e-9.
    m->numStages = 2;
    for (auto [v, n2] : std::vector<std::pair<double, double>>{{4.15, 200}, {5.0, 0}, {0.0, 2200}, {4.575, 100}}) {
        m->_updateMassFlowReadings(v);
        EXPECT_NEAR(m->n2Flow, n2, 1e-9) << v;
    }
    // Three stages have no curve: the message is printed and n2Flow keeps the 100 left by the last
    // two-stage reading.
    m->numStages = 3;
    CaptureStderr();
    m->_updateMassFlowReadings(1.0);
    EXPECT_EQ(GetCapturedStderr(), "Dilutor type not defined.\n");
    EXPECT_NEAR(m->n2Flow, 100, 1e-9);
}

// With a K-factor the dilution ratio r solves r = N / (0.2 V k S) + 1 with
// k = 1 - (1 - K) r x held between K and 1; five rounds of the controller's
// iteration must satisfy that equation closely for small mole fractions.
TEST_F(Dilution, KFactorRatioSolvesItsEquation) {
    auto m = load(kHead + "V0 2.5\nTARGET 2 0.5 Y 0 0.05 10 0.1 5\n");
    // kFactor is set directly, over the 1 read from the file.
    m->kFactor = 0.72;
    for (double ppm : {1.0, 400.0, 2000.0}) {
        for (double v : {1.0, 2.5, 4.0}) {
            // n2 and s are the single-stage nitrogen flow and the full isotope flow; x is the
            // reading as a mole fraction.
            const double n2 = 100.0 * (1 - 0.2 * v), s = 10.0, x = ppm * 1e-6;
            // The ratio r is the estimate divided by the reading.
            const double r = m->estSamplePPM(n2, s, ppm, v) / ppm;
            const double k = std::clamp(1.0 - (1.0 - 0.72) * r * x, 0.72, 1.0);
            // The tolerance scales with r, so every ratio is held to the same relative accuracy.
            EXPECT_NEAR(r, n2 / (0.2 * v * k * s) + 1.0, 1e-9 * r) << ppm << " " << v;
        }
    }
}

TEST_F(Dilution, TargetsAndTheFileReadBack) {
    std::string err;
    // The later "V0 nan" is refused, so V0 stays 2.25; lower-case "y" selects the 2.5 row, and the
    // short row, the "x" row and K_FACTOR 0 are refused as well.
    auto m = load(kHead + "V0 2.25\nDAMPING_FACTOR 0.3\n"
                          "TARGET 2 0.5 . 0 0.05 10 0.1 5\n"
                          "TARGET 2.5 1 y 1 0.5 100 0.1 5\n"
                          "TARGET 1000000 2 . 2 5 1000 0.05 10\n"
                          "TARGET 3 1 Y 0 0.05 10\n"
                          "TARGET x 1 Y 0 0.05 10 0.1 5\n"
                          "K_FACTOR 0\n"
                          "V0 nan\n",
                  &err);
    // Four refusals, one line each.
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 4) << err;
    // Targets are given back as %g text, so 1000000 reads "1e+06".
    EXPECT_EQ(m->getTargetPPMStrVec(), (std::vector<std::string>{"2", "2.5", "1e+06"}));
    EXPECT_EQ(m->getTargetIdx(), 1);
    // An index past the three rows leaves no row selected.
    m->setTargetIdx(5);
    EXPECT_EQ(m->getTargetIdx(), -1);
    // Selecting the third row makes it the one written with Y, while the others get a dot.
    m->setTargetIdx(2);
    m->constMassFlow = true;
    m->voltage = 4.0;  // the present voltage is not written
    ASSERT_TRUE(m->writeData());
    const std::string text = dir.read("mfc.ini");
    // V0 is written from the initial voltage, 2.25.
    EXPECT_NE(text.find("V0\t2.25\n"), std::string::npos) << text;
    EXPECT_NE(text.find("CONST_MASS_FLOW\tTRUE\n"), std::string::npos);
    EXPECT_NE(text.find("TARGET\t1e+06\t2\tY\t2\t5\t1000\t0.05\t10\n"), std::string::npos);
    EXPECT_NE(text.find("TARGET\t2\t0.5\t.\t0\t0.05\t10\t0.1\t5\n"), std::string::npos);

    // Reading the written file back gives the same targets and settings, and the voltage starts at
    // V0.
    auto back = load(text);
    EXPECT_EQ(back->targetPpm, m->targetPpm);
    EXPECT_EQ(back->targetRange, m->targetRange);
    EXPECT_EQ(back->targetSelected, m->targetSelected);
    EXPECT_EQ(back->targetFunc, m->targetFunc);
    EXPECT_EQ(back->targetCoeffs, m->targetCoeffs);
    EXPECT_EQ(back->initialVoltage, 2.25);
    EXPECT_EQ(back->voltage, 2.25);
    EXPECT_EQ(back->dampingFactor, 0.3);
    EXPECT_TRUE(back->constMassFlow);
    // UNI10 reads back as range code 2.
    EXPECT_EQ(back->rangeCode, 2);
    EXPECT_EQ(back->channel, 2);
}

TEST_F(Dilution, NoSelectedRowIsReportedAndLeavesTheOutput) {
    std::string err;
    // A file of one unselected TARGET row and no other keys: each missing key is reported with its
    // default.
    auto m = load("TARGET 2 0.5 . 0 0.05 10 0.1 5\n", &err);
    EXPECT_NE(err.find("no TARGET row is selected"), std::string::npos);
    EXPECT_NE(err.find("no NUM_STAGES; using 1 stage"), std::string::npos);
    // With no V0 in the file the output starts at 2.75 V.
    EXPECT_DOUBLE_EQ(m->voltage, 2.75);
    CaptureStderr();
    clock.advance(100);
    // Two calls with no selected target print the message once and leave the voltage as it was.
    m->updateController(30.0, true);
    m->updateController(30.0, true);
    EXPECT_EQ(GetCapturedStderr(), "Target PPM not set in massFlowController().\n");
    EXPECT_DOUBLE_EQ(m->voltage, 2.75);

    std::filesystem::remove(dir.file("mfc.ini"));
    CaptureStderr();
    // Without any file the constructor reports it, selects no target and still programs 2.75 V,
    // here on channel 0.
    massFlowController none(rmm.get(), dir.path(), "mfc.ini");
    EXPECT_NE(GetCapturedStderr().find("Can't open dilution file"), std::string::npos);
    EXPECT_EQ(none.getTargetIdx(), -1);
    EXPECT_DOUBLE_EQ(rmm->getProgrammedVoltage(0, 0), 2.75);
}

TEST_F(Dilution, ExampleFileLoadsCleanlyAndIsWrittenAsRead) {
    const std::string sim = std::string(VREL_SOURCE_DIR) + "/config/sim";
    // The example is copied into the test directory so that writing it leaves the source tree
    // alone; writing it back must give the same bytes.
    std::filesystem::copy_file(sim + "/dilution.ini", dir.file("dilution.ini"));
    const std::string original = dir.read("dilution.ini");
    ASSERT_FALSE(original.empty());
    CaptureStderr();
    massFlowController m(rmm.get(), dir.path(), "dilution.ini");
    EXPECT_EQ(GetCapturedStderr(), "");
    m.writeData();
    EXPECT_EQ(dir.read("dilution.ini"), original);
}

}  // namespace
