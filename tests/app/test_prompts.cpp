// The main window's answers to the valve sequencer's prompts: the order in
// which one call answers them, what each dialog shows, and what goes back
// to the sequencer for each answer.
#include "tests/app/promptrig.h"
#include "tests/screenshot.h"

#include <QTest>

#include "gas/gasmanifold.h"
#include "io/pressuretemperaturesensors.h"

namespace {

using namespace promptrig;

// Each test gets a fresh fixture, so the sensors, the form and the ShowGUI record start over;
// members are destroyed in reverse order, so form_ goes before the sensors_ its record points to.
class Prompts : public ::testing::Test {
protected:
    void SetUp() override {
        // An empty sensors file is enough for the sensors to be built in the scratch directory.
        scratch_.write("sensors.ini", "");
        // Construction prints to standard output; it is captured and thrown away to keep the test
        // output quiet.
        testing::internal::CaptureStdout();
        sensors_ = std::make_unique<PressureTemperatureSensors>(scratch_.path(), "sensors.ini");
        testing::internal::GetCapturedStdout();
        // Channel 0 then reads 123 Torr, so an answer that reads the sensors afresh can be told
        // apart from one that uses the tick's 50.
        sensors_->setSimPressure(0, kSensorTorr);
        form_.daqRecord.pressureTemperatureSensors = sensors_.get();
        // Each ShowGUI call is appended in order, so a case can check both which calls were made
        // and in what order.
        form_.dashboardShowGUI = [this](bool on) { dashboard_.push_back(on); };
    }

    // The two pressures differ on purpose: in the table below, notice answers carry 123 and
    // calibration answers carry 50.
    static constexpr double kSensorTorr = 123.0;  // what "read afresh" gives
    static constexpr double kTickTorr = 50.0;     // what the tick passes in
    Scratch scratch_;
    std::unique_ptr<PressureTemperatureSensors> sensors_;
    TMainForm form_;
    ScriptedSequencer seq_;
    std::vector<bool> dashboard_;  // ShowGUI calls
};

// Within one call the codes are tested in the order 1, 2, 5, 3, 6, 4; a
// step reached by an answer is answered in the same call only when its code
// comes later in that order.
TEST_F(Prompts, OneCallAnswersTheStepsThatFollowInDispatchOrder) {
    struct Case {
        const char* name;
        std::vector<Step> steps;
        std::vector<std::vector<std::string>> labelsPerCall;
    };
    // In the third case, "a" is answered, then 5 and 3 follow in dispatch order and pass without a
    // dialog (no manifold, no request). That reaches 1, which comes earlier, so "b" waits for the
    // second call; the third call shows nothing.
    const Case cases[] = {
        {"1 then 2: both in one call", {{1, "first"}, {2, "second", 30.0}, {0, "measure"}}, {{"first", "second"}, {}}},
        {"2 then 1: one a call", {{2, "second", 30.0}, {1, "first"}, {0, "measure"}}, {{"second"}, {"first"}}},
        {"1, 5, 3 then 1", {{1, "a"}, {5, ""}, {3, "cal?"}, {1, "b"}, {0, "measure"}}, {{"a"}, {"b"}, {}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // form_ is shared across the cases, but each case gets its own sequencer.
        ScriptedSequencer seq;
        seq.sequences[1] = c.steps;
        Operator op;
        for (const auto& labels : c.labelsPerCall) {
            // Clearing before each call compares that call's dialogs alone.
            op.shown.clear();
            form_.checkVCPrompt(seq, kTickTorr, "Nimbrel");
            std::vector<std::string> got;
            for (const Shown& s : op.shown) got.push_back(s.label1);
            EXPECT_EQ(got, labels);
        }
        // Once all the calls are done, the sequencer rests on the step-0 "measure" step.
        EXPECT_EQ(seq.promptUser(), 0);
        EXPECT_EQ(seq.promptMessage(), "measure");
    }
}

// What each prompt's dialog shows and what its answer hands back.
TEST_F(Prompts, EachAnswerGoesBackToTheSequencerAsItsTableSays) {
    struct Case {
        const char* name;
        Step step;
        bool requested;
        // The answer is queued only when a dialog is expected.
        std::string answer;  // the operator's answer to the one dialog; "" when none is shown
        Answer expected;
        std::vector<bool> dashboard;
        double promptPressure;
    };
    // Step 1 is given no timeout, unlike the timed step 2.
    const double inf = TYesNoQuery::kNoTimeout;
    // Only the late timed notice (timeout 0) gives false and 0 and calls ShowGUI(true). Only a
    // timed notice answered in time records the 123-Torr reading as promptPressure. An accepted
    // calibration gives false and 2 and calls ShowGUI(false).
    const Case cases[] = {
        {"notice", {1, "Connect gas", inf}, false, "ok", {kSensorTorr, 100.0, true, -1}, {}, 0.0},
        {"timed notice in time", {2, "Wait", 30.0}, false, "ok", {kSensorTorr, 100.0, true, -1}, {}, kSensorTorr},
        {"timed notice closed without OK", {2, "Wait", 30.0}, false, "none", {kSensorTorr, 100.0, true, -1}, {},
         kSensorTorr},
        {"timed notice late", {2, "Wait", 0.0}, false, "late ok", {kSensorTorr, 100.0, false, 0}, {true}, 0.0},
        {"manifold batch without manifold", {5, ""}, false, "", {kSensorTorr, 100.0, true, -1}, {}, 0.0},
        {"calibration not requested", {3, "Calibrate?"}, false, "", {kTickTorr, 100.0, true, -1}, {}, 0.0},
        {"calibration refused", {3, "Calibrate?"}, true, "cancel", {kTickTorr, 100.0, false, 1}, {}, 0.0},
        {"calibration accepted", {3, "Calibrate?"}, true, "ok", {kTickTorr, 100.0, false, 2}, {false}, 0.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedSequencer seq;
        // Sequences 0 and 2 exist so that whichever sequence an answer selects has a step to land
        // on.
        seq.sequences[1] = {c.step, {0, "measure"}};
        seq.sequences[0] = {{0, "flush"}};
        seq.sequences[2] = {{0, "cal gas"}};
        seq.request = c.requested;
        // The fixture's dashboard_ and form_ persist between cases, so their state is reset here.
        dashboard_.clear();
        form_.daqRecord.promptPressure = 0.0;
        Operator op;
        if (!c.answer.empty()) op.answers = {c.answer};
        form_.checkVCPrompt(seq, kTickTorr, "Nimbrel");
        // ASSERT rather than EXPECT, because answers[0] is read next.
        ASSERT_EQ(seq.answers.size(), 1u);
        EXPECT_EQ(seq.answers[0], c.expected);
        EXPECT_EQ(dashboard_, c.dashboard);
        EXPECT_EQ(form_.daqRecord.promptPressure, c.promptPressure);
        EXPECT_EQ(op.shown.size(), c.answer.empty() ? 0u : 1u);
        EXPECT_FALSE(seq.request) << "the request is taken by the prompt";
    }
}

TEST_F(Prompts, NoticesShowTheStepTextWithOneOkInTheMiddleAndTheQuestionHasYesAndNo) {
    ScriptedSequencer seq;
    seq.sequences[1] = {{1, "Connect the cal gas"}, {2, "Flushing", 30.0}, {3, "Calibrate now?"}, {0, "measure"}};
    seq.request = true;
    Operator op;
    // One answer per dialog, in the order the dialogs appear.
    op.answers = {"ok", "ok", "cancel"};
    int n = 0;
    // n counts dialogs. Only the second, the timed "Flushing" notice, has its timer fired once
    // before its screenshot, so the saved image shows the count-down one second in.
    op.inspectQuestion = [&n](TYesNoQuery& q) {
        if (n == 1) q.Timer1->Fire();  // one second of the count-down
        vrel::test::saveScreenshot(q, "prompt_" + std::to_string(n++));
    };
    form_.checkVCPrompt(seq, kTickTorr, "Nimbrel");
    ASSERT_EQ(op.shown.size(), 3u);
    // Both notices place OK at x = 350 and hide Cancel.
    for (int i : {0, 1}) {
        EXPECT_EQ(op.shown[i].ok, "OK");
        EXPECT_EQ(op.shown[i].okLeft, 350);
        EXPECT_FALSE(op.shown[i].cancelShown);
    }
    EXPECT_EQ(op.shown[0].label1, "Connect the cal gas");
    EXPECT_EQ(op.shown[1].label1, "Flushing");
    EXPECT_EQ(op.shown[2].label1, "Calibrate now?");
    EXPECT_EQ(op.shown[2].ok, "Yes");
    EXPECT_EQ(op.shown[2].cancel, "No");
    EXPECT_TRUE(op.shown[2].cancelShown);
}

// The cal sequence that an accepted calibration starts brings its prompt 3
// up again: without a new request it passes silently at the next call.
TEST_F(Prompts, ACalibrationRequestIsTakenOnce) {
    // The accepted prompt 3 switches to sequence 2, whose first step is prompt 3 again. That step
    // is not later in dispatch order, so the first call stops on it.
    ScriptedSequencer seq;
    seq.sequences[1] = {{3, "Calibrate?"}, {0, "measure"}};
    seq.sequences[2] = {{3, "Calibrate?"}, {0, "cal gas"}};
    seq.request = true;
    Operator op;
    op.answers = {"ok"};
    form_.checkVCPrompt(seq, kTickTorr, "Nimbrel");
    EXPECT_EQ(seq.promptMessage(), "Calibrate?");
    EXPECT_EQ(seq.seq, 2);
    // The request was used up by the first prompt, so this prompt 3 passes with no dialog and the
    // same answer as an unrequested calibration.
    form_.checkVCPrompt(seq, kTickTorr, "Nimbrel");
    EXPECT_EQ(seq.promptMessage(), "cal gas");
    EXPECT_EQ(op.shown.size(), 1u);
    ASSERT_EQ(seq.answers.size(), 2u);
    EXPECT_EQ(seq.answers[1], (Answer{kTickTorr, 100.0, true, -1}));
}

// Only the exact model names of the table get a calibration-gas entry.
TEST_F(Prompts, TheModelTableIsExactAndCaseSensitive) {
    CalValuesModel model;
    RecordingFitter fitter;
    form_.daqRecord.spectrumModels = {&model, &model};
    form_.daqRecord.fitFactories = {&fitter};
    // Case matters, and so does a trailing space: only exact matches count, and the empty name is
    // not an entry.
    const std::pair<const char*, bool> cases[] = {{"Vonker", true},   {"vonker", false}, {"Vonker ", false},
                                                  {"Molvet", true},   {"Ravoc", true},   {"Brevol", true},
                                                  {"Nimbrel", false}, {"", false}};
    for (const auto& [name, entry] : cases) {
        SCOPED_TRACE(name);
        ScriptedSequencer seq;
        seq.sequences[1] = {{3, "Calibrate?"}};
        seq.sequences[2] = {{0, "cal gas"}};
        seq.request = true;
        dashboard_.clear();
        Operator op;
        // Standard error is captured and discarded.
        testing::internal::CaptureStderr();
        form_.checkVCPrompt(seq, kTickTorr, name);
        testing::internal::GetCapturedStderr();
        EXPECT_EQ(op.kinds(), entry ? (std::vector<std::string>{"question", "entry"})
                                    : (std::vector<std::string>{"question"}));
        // Whether an entry dialog follows or not, the calibration is accepted the same way.
        EXPECT_EQ(dashboard_, std::vector<bool>{false});
        EXPECT_EQ(seq.answers.back(), (Answer{kTickTorr, 100.0, false, 2}));
    }
}

// A manifold batch opens its inlet at the first prompt 5 only, and the
// prompt that ends the batch closes it.
TEST_F(Prompts, TwoBatchStartsOpenTheInletOnceAndTheBatchEndClosesIt) {
    testing::internal::CaptureStdout();
    // The manifold is built from the simulated configuration; its start-up printing is swallowed.
    GasManifold manifold(std::string(VREL_SOURCE_DIR) + "/config/sim", "manifold.ini", &form_.daqRecord, nullptr);
    testing::internal::GetCapturedStdout();
    form_.daqRecord.gasManifold = &manifold;
    ScriptedSequencer seq;
    seq.sequences[1] = {{5, ""}, {0, "sample"}, {5, ""}, {0, "sample"}, {6, ""}, {0, "measure"}};
    Operator op;
    // Standard error is captured across all three calls, because the valve messages are counted
    // from it.
    testing::internal::CaptureStderr();
    form_.checkVCPrompt(seq, kTickTorr, "Nimbrel");
    EXPECT_EQ(form_.manifoldInBatch, 1);
    // Moving the sequencer past the step-0 "sample" step stands in for the tick, so the next call
    // reaches the next prompt.
    seq.update(0.0, 0.0, true, -1);  // the sample step passes
    form_.checkVCPrompt(seq, kTickTorr, "Nimbrel");
    // The second prompt 5 leaves the batch count at 1 and opens nothing.
    EXPECT_EQ(form_.manifoldInBatch, 1);
    seq.update(0.0, 0.0, true, -1);
    form_.checkVCPrompt(seq, kTickTorr, "Nimbrel");
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(form_.manifoldInBatch, 0);
    auto count = [&err](const std::string& what) {
        std::size_t n = 0;
        // The search restarts one character past each hit, so every occurrence is counted.
        for (std::size_t at = err.find(what); at != std::string::npos; at = err.find(what, at + 1)) ++n;
        return n;
    };
    EXPECT_EQ(count("opening valve: 1"), 1u) << err;
    EXPECT_EQ(count("closing valve: 1"), 1u) << err;
    EXPECT_EQ(seq.promptMessage(), "measure");
    // No step in this sequence shows a dialog.
    EXPECT_TRUE(op.shown.empty());
}

}  // namespace
