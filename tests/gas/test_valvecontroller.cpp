// The valve sequencer: its sequence file, and whole cycles run on a virtual
// clock with the prompts answered as the main window answers them.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "core/vreltypes.h"
#include "gas/valvecontroller.h"
#include "gas/valveinterface.h"
#include "platform/board/recording_driver.h"
#include "tests/gas/gastest.h"

using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;

namespace {

class Sequencer : public ClockFixture {
protected:
    void SetUp() override {
        ClockFixture::SetUp();
        vrel::board::setDriver(&fake);
        daq.acquisitionMode = 1;
        dir.write("valves.ini", "A 0\nB 1\nC 2\nP 3\n");
        dir.write("states.ini",
                  "0 DESC Measure\n0 REC T\n0 HIGH A\n"
                  "1 DESC \"Flush cell\"\n1 HIGH B\n1 HIGH_T P 0\n"
                  "2 DESC Cal gas\n2 CAL T\n2 HIGH C\n"
                  "3 DESC Bootstrap\n3 BOOT T\n");
    }
    void TearDown() override {
        vc.reset();
        vrel::board::setDriver(nullptr);
        ClockFixture::TearDown();
    }
    // Builds the sequencer; returns what it wrote on standard error.
    std::string make(const std::string& sequences, valveSeq::flowRate flow = valveSeq::SLOW) {
        dir.write("seq.ini", sequences);
        CaptureStderr();
        vc = std::make_unique<valveController>(&daq, dir.path(), "valves.ini", "states.ini", "seq.ini", flow,
                                               [this](long) { attempts.push_back(clock.monotonicSeconds()); });
        return GetCapturedStderr();
    }
    // Ticks of 80 ms for the given seconds, without answers.
    void run(double seconds) {
        for (double t = 0; t < seconds - 1e-9; t += 0.08) {
            clock.advance(0.08);
            vc->update(760.0, 100.0, false, -1);
        }
    }
    // Ticks until the current state changes (at most `limit` seconds); the time it took.
    double untilChange(double limit = 100.0) {
        const int state = vc->currentStateID();
        const unsigned pos = vc->cyclePosition();
        double t = 0;
        while (t < limit && vc->currentStateID() == state && vc->cyclePosition() == pos) {
            clock.advance(0.08);
            t += 0.08;
            vc->update(760.0, 100.0, false, -1);
        }
        return t;
    }

    vrel::board::RecordingDriver fake;
    VRELDAQType daq{};
    std::unique_ptr<valveController> vc;
    std::vector<double> attempts;  // clock times of the pulses of state 1
};

TEST_F(Sequencer, SequenceFileParseTable) {
    const std::string err = make(
        "# comment\n"
        "\n"
        "slow flsh 3 timegt 30\n"
        "SLOW FLSH 1 TIMEGT -1\n"
        "SLOW MSR 0 PRESSGT 700.5\n"
        "SLOW MSR 0 PRESSLT 10\n"
        "SLOW CAL 2 PRMPT CLICK_TO_CONTINUE_WITH_TIMER 30 \"Open the \\n cal valve\"\n"
        "SLOW CAL 2 PRMPT click_to_continue ignored\n"
        "SLOW CAL 2 PRMPT BATCH_W_KEZ anything\n"
        "SLOW CAL 2 PRMPT SAVE_BATCH_RESULTS\n"
        "SLOW CAL 2 CMD RESET_ALL\n"
        "SLOW CAL 2 CMD reset_all\n"
        "SLOW CAL 2 OTHER 5\n"
        "FAST PURGE 1 TIMEGT 5\n"
        "MEDIUM FLSH 1 TIMEGT 5\n"
        "FAST FLSH 40 TIMEGT 5\n"
        "FAST FLSH x TIMEGT 5\n"
        "FAST FLSH 1 TIMEGT soon\n"
        "FAST FLSH 1\n"
        "FAST FLSH 1 PRMPT\n"
        "FAST FLSH 1 PRMPT CLICK_TO_CONTINUE_WITH_TIMER\n"
        "FAST FLSH 1 PRMPT CALIBRATE\n"
        "FAST\n"
        "BATCH0 XX 1 TIMEGT 1\n"
        "BATCH1 XX 1 TIMEGT 1\n"
        "SLOW XX 1 TIMEGT 1\n");
    const std::vector<std::string> expected = {
        "CMD not defined.",        "Invalid FAST seq key.",   "Invalid flow setting.", "seq.ini line 16",
        "seq.ini line 17",         "seq.ini line 18",         "seq.ini line 19",       "seq.ini line 20",
        "seq.ini line 21",         "Invalid FAST seq key.",   "Invalid BATCH0 seq key.", "Invalid BATCH1 seq key.",
        "Invalid SLOW seq key."};
    std::size_t at = 0;
    for (const auto& e : expected) {
        at = err.find(e, at);
        ASSERT_NE(at, std::string::npos) << e << "\n" << err;
    }

    const valveSeq* flush = vc->getSeq(valveSeq::SLOW, valveSeq::FLSH);
    ASSERT_EQ(flush->size(), 3u);  // two steps and the null step
    EXPECT_EQ(flush->getName(), "Flush");
    EXPECT_EQ(flush->getStep(0)->getStateID(), 3);
    EXPECT_EQ(flush->getStep(0)->getVal(), 30);
    EXPECT_TRUE(std::isinf(flush->getStep(1)->getVal()));
    EXPECT_TRUE(flush->getStep(2)->isNullState());

    const valveSeq* measure = vc->getSeq(valveSeq::SLOW, valveSeq::MSR);
    EXPECT_EQ(measure->getStep(0)->getCondIndex(), valveSeqElement::PRESSGT);
    EXPECT_EQ(measure->getStep(1)->getCondIndex(), valveSeqElement::PRESSLT);

    const valveSeq* cal = vc->getSeq(valveSeq::SLOW, valveSeq::CAL);
    ASSERT_EQ(cal->size(), 5u);
    EXPECT_EQ(cal->getStep(0)->getPromptType(), valveSeqElement::CLICK_TO_CONTINUE_WITH_TIMER);
    EXPECT_EQ(cal->getStep(0)->getPromptText(), "Open the \ncal valve");
    EXPECT_EQ(cal->getStep(0)->getVal(), 30);
    EXPECT_EQ(cal->getStep(1)->getPromptText(), "BATCH with Kez");
    EXPECT_EQ(cal->getStep(1)->getVal(), 100);
    EXPECT_EQ(cal->getStep(2)->getPromptType(), valveSeqElement::SAVE_BATCH_RESULTS);
    EXPECT_EQ(cal->getStep(3)->getCommand(), valveSeqElement::RESET_ALL);

    EXPECT_EQ(vc->getSeq(valveSeq::FAST, valveSeq::FLSH)->size(), 2u);  // the CALIBRATE prompt with no text
    EXPECT_EQ(vc->getSeq(valveSeq::FAST, valveSeq::FLSH)->getStep(0)->getPromptText(), "");
    EXPECT_EQ(vc->getSeq(valveSeq::BATCH0, valveSeq::MSR)->getName(), "Batch Measure");
    EXPECT_NE(vc->getSeq(valveSeq::BATCH0, valveSeq::MSR), vc->getSeq(valveSeq::BATCH1, valveSeq::MSR));
    EXPECT_EQ(vc->getSeq(static_cast<valveSeq::flowRate>(3), valveSeq::MSR),
              vc->getSeq(valveSeq::BATCH0, valveSeq::MSR));
}

// The slow cycle on the virtual clock: one attempt a second, the flush step
// ends after more than 2 whole seconds, the calibration prompt waits for its
// answer, and the end of the calibration starts the flush again.
TEST_F(Sequencer, WholeCycleOnTheVirtualClock) {
    make("SLOW FLSH 1 TIMEGT 2\nSLOW MSR 0 TIMEGT 3\nSLOW CAL 2 PRMPT CALIBRATE Calibrate now?\n"
         "FAST FLSH 1 TIMEGT 1\nFAST MSR 0 TIMEGT 1\nFAST CAL 2 TIMEGT 1\n"
         "BATCH0 FLSH 3 TIMEGT 1\nBATCH0 MSR 0 TIMEGT 1\nBATCH0 CAL 2 TIMEGT 1\n"
         "BATCH1 FLSH 3 TIMEGT 1\nBATCH1 MSR 0 TIMEGT 1\nBATCH1 CAL 2 TIMEGT 1\n");
    EXPECT_EQ(vc->currentSequence(), nullptr);
    EXPECT_FALSE(vc->isRecSig());
    EXPECT_EQ(vc->getDesc(), "");
    vc->begin();
    EXPECT_EQ(vc->currentSequence()->getName(), "Flush");
    EXPECT_EQ(vc->getDesc(), "Flush cell");
    EXPECT_TRUE(vc->interface()->getLevel("B"));
    attempts.clear();

    const double flushTime = untilChange();
    // Whole seconds, read as the step timer reads them: more than 2 have
    // passed at the first attempt 3 s after the start, or at the attempt
    // after it.
    EXPECT_GT(flushTime, 2.0);
    EXPECT_LT(flushTime, 4.0 + 0.1);
    // While the flush step waited, each attempt pulsed P, a second apart.
    ASSERT_GE(attempts.size(), 2u);
    for (std::size_t i = 1; i < attempts.size(); ++i) {
        EXPECT_GE(attempts[i] - attempts[i - 1], 1.0 - 1e-6);
        EXPECT_LT(attempts[i] - attempts[i - 1], 1.0 + 0.08 + 1e-6);
    }
    EXPECT_EQ(vc->currentSequence()->getName(), "Measure");
    EXPECT_TRUE(vc->isRecSig());
    EXPECT_FALSE(vc->isCal());
    EXPECT_TRUE(vc->interface()->getLevel("A"));
    EXPECT_FALSE(vc->interface()->getLevel("B"));

    const double measureTime = untilChange();
    EXPECT_GT(measureTime, 3.0);
    EXPECT_LT(measureTime, 5.0 + 0.1);
    EXPECT_EQ(vc->currentSequence()->getName(), "Cal");
    EXPECT_EQ(vc->promptUser(), valveSeqElement::CALIBRATE);
    EXPECT_EQ(vc->promptMessage(), "Calibrate now?");
    EXPECT_TRUE(std::isinf(vc->getPromptExpTime()));
    EXPECT_TRUE(vc->isCal());

    run(30);  // the prompt waits for its answer
    EXPECT_EQ(vc->promptUser(), valveSeqElement::CALIBRATE);

    vc->update(760.0, 100.0, true, -1);  // acknowledged at once
    EXPECT_EQ(vc->currentSequence()->getName(), "Flush");
    EXPECT_EQ(vc->cyclePosition(), 0u);
    EXPECT_EQ(vc->promptUser(), valveSeqElement::NO_PROMPT);
    EXPECT_EQ(vc->getPromptExpTime(), 2.0);

    // The call after an answer waits a further second.
    attempts.clear();
    clock.advance(0.5);
    vc->update(760.0, 100.0, false, -1);
    EXPECT_TRUE(attempts.empty());
    clock.advance(0.5);
    vc->update(760.0, 100.0, false, -1);
    EXPECT_EQ(attempts.size(), 1u);

    // Acknowledge passes a waiting time step at once; a jump starts the
    // measure sequence with a fresh step timer.
    vc->update(760.0, 100.0, true, -1);
    EXPECT_EQ(vc->currentSequence()->getName(), "Measure");
    vc->update(760.0, 100.0, false, 0);
    EXPECT_EQ(vc->currentSequence()->getName(), "Flush");
    vc->update(760.0, 100.0, false, 1);
    EXPECT_EQ(vc->currentSequence()->getName(), "Measure");
    EXPECT_GT(untilChange(), 3.0);

    // A jump outside the cycle is reported and changes nothing.
    vc->update(760.0, 100.0, false, 0);
    CaptureStderr();
    vc->update(760.0, 100.0, false, 3);
    EXPECT_NE(GetCapturedStderr().find("outside the active cycle"), std::string::npos);
    EXPECT_EQ(vc->currentSequence()->getName(), "Flush");

    // Setting the date back does not stall the sequencer.
    clock.setWall(0.0);
    EXPECT_LT(untilChange(), 5.0);
    EXPECT_EQ(vc->currentSequence()->getName(), "Measure");

    // A flow change lets the running sequence end, then the new cycle goes on.
    vc->setFlowRate(valveSeq::FAST);
    EXPECT_EQ(vc->currFlowRate, valveSeq::FAST);
    untilChange();
    EXPECT_EQ(vc->currentSequence()->getName(), "Fast Cal");
    untilChange();
    EXPECT_EQ(vc->currentSequence()->getName(), "Fast Flush");
    vc->setFlowRate(valveSeq::BATCH1);
    vc->begin();
    EXPECT_EQ(vc->currentSequence(), vc->getSeq(valveSeq::BATCH1, valveSeq::FLSH));
    EXPECT_TRUE(vc->isBootstrap());

    EXPECT_TRUE(fake.requests.empty());  // simulation mode writes no board line
}

TEST_F(Sequencer, CommandStepRestartsTheCycleAndEmptySequencesArePassedOver) {
    const std::string err = make(
        "SLOW FLSH 1 TIMEGT 0\nSLOW MSR 0 TIMEGT 0\nSLOW MSR 3 CMD RESET_ALL\nSLOW MSR 0 TIMEGT 0\n"
        "FAST MSR 0 TIMEGT -1\n");
    EXPECT_NE(err.find("SLOW Cal has no steps"), std::string::npos) << err;
    vc->begin();
    untilChange();
    EXPECT_EQ(vc->currentSequence()->getName(), "Measure");
    untilChange();
    EXPECT_EQ(vc->currentStateID(), 3);  // the command step's own state is applied
    untilChange();
    EXPECT_EQ(vc->currentSequence()->getName(), "Flush");

    // A cycle of which only the measure sequence has steps, which never end.
    CaptureStderr();
    vc->setFlowRate(valveSeq::FAST);
    vc->begin();
    const std::string fast = GetCapturedStderr();
    EXPECT_NE(fast.find("FAST Fast Flush has no steps"), std::string::npos) << fast;
    EXPECT_EQ(vc->currentSequence()->getName(), "Fast Measure");
    run(600);
    EXPECT_EQ(vc->currentSequence()->getName(), "Fast Measure");
    vc->update(760.0, 100.0, false, 2);  // the empty cal sequence: on to the next with steps
    EXPECT_EQ(vc->currentSequence()->getName(), "Fast Measure");

    // A flow with no sequences: reported, nothing current, queries answer empty.
    CaptureStderr();
    vc->setFlowRate(static_cast<valveSeq::flowRate>(5));
    vc->begin();
    EXPECT_NE(GetCapturedStderr().find("Valve flow 5 has no valve sequences"), std::string::npos);
    EXPECT_EQ(vc->currentSequence(), nullptr);
    vc->update(760.0, 100.0, true, -1);
    EXPECT_FALSE(vc->isRecSig() || vc->isCal() || vc->isBootstrap());
    EXPECT_EQ(vc->promptUser(), valveSeqElement::NO_PROMPT);
}

TEST_F(Sequencer, RequestsPromptsAndSimulatedPressure) {
    make("SLOW FLSH 1 PRMPT CLICK_TO_CONTINUE_WITH_TIMER 30 Wait\nSLOW MSR 0 PRESSGT 700\n"
         "SLOW CAL 2 PRMPT BATCH_W_KEZ\n");
    EXPECT_FALSE(vc->calRequested());
    vc->requestCal();
    EXPECT_TRUE(vc->calRequested());
    EXPECT_FALSE(vc->calRequested());

    vc->begin();
    EXPECT_EQ(vc->promptUser(), valveSeqElement::CLICK_TO_CONTINUE_WITH_TIMER);
    EXPECT_EQ(vc->getPromptExpTime(), 30);
    EXPECT_EQ(vc->promptMessage(), "Wait");
    double p = 100.0;
    vc->simNewPress(p);
    EXPECT_EQ(p, 100.0);
    vc->update(760.0, 100.0, true, -1);
    vc->simNewPress(p);
    EXPECT_DOUBLE_EQ(p, 90.0);
    vc->update(700.0, 100.0, true, -1);
    EXPECT_EQ(vc->promptMessage(), "BATCH with Kez");
    EXPECT_EQ(vc->getPromptExpTime(), 100);
}

TEST_F(Sequencer, BoardModeDrivesTheLines) {
    daq.acquisitionMode = 0;
    make("SLOW FLSH 1 TIMEGT 0\nSLOW MSR 0 TIMEGT 0\nSLOW CAL 2 TIMEGT 0\n");
    vc->begin();
    EXPECT_FALSE(fake.writesTo(0x1C).empty());
}

// Why a cycle would write no data row: rows come only in a recorded valve
// state (state 0 and 3 of the fixture), so a cycle must reach one and keep
// coming back to it. Each case: the sequence file, the flow, and what the
// answer holds ("" for a cycle that writes rows).
TEST_F(Sequencer, CyclesThatNeverReachARecordedStateAreNamedWithTheirLine) {
    struct Case {
        const char* name;
        std::string sequences;
        valveSeq::flowRate flow;
        std::vector<std::string> said;  // empty: the cycle writes rows
        bool calibrationAcknowledges = false;
        // Where a cycle that writes rows stops for good after them, at a
        // step that is not recorded (whereCycleStops); "" for none.
        std::string stops = {};
    };
    const std::string seqPath = dir.path() + "/seq.ini";
    auto stopsAt = [&seqPath](const std::string& line, const std::string& step, const std::string& flow) {
        return seqPath + " line " + line + ": the " + step +
               " never ends: its time is below 0 or beyond any run, and no answer or completed calibration ends it. "
               "The " + flow + " cycle writes rows until it reaches this step and stops there for good: from then "
               "on no row is written.";
    };
    const std::string statePath = dir.path() + "/states.ini";
    const std::vector<Case> cases = {
        {"flush, measure, calibration", "SLOW FLSH 1 TIMEGT 5\nSLOW MSR 0 TIMEGT 60\nSLOW CAL 2 TIMEGT 5\n",
         valveSeq::SLOW, {}},
        {"measuring for good (a time below 0)", "SLOW FLSH 1 TIMEGT 5\nSLOW MSR 0 TIMEGT -1\nSLOW CAL 2 TIMEGT 5\n",
         valveSeq::SLOW, {}},
        {"a pressure wait: only the run can tell", "FAST FLSH 1 PRESSLT 10\nFAST MSR 0 TIMEGT 5\n", valveSeq::FAST, {}},
        {"prompts are answered by the operator",
         "SLOW FLSH 1 PRMPT CLICK_TO_CONTINUE Open the valve\nSLOW MSR 0 TIMEGT 5\nSLOW MSR 0 PRMPT CALIBRATE Now?\n"
         "SLOW MSR 0 CMD RESET_ALL\nSLOW CAL 1 TIMEGT -1\n",
         valveSeq::SLOW, {}},
        {"no step in the flow", "SLOW FLSH 1 TIMEGT 5\nSLOW MSR 0 TIMEGT 5\n", valveSeq::FAST,
         {seqPath + ": the FAST cycle has no step (Fast Flush, Fast Measure and Fast Cal are empty)"}},
        {"no recorded state", "SLOW FLSH 1 TIMEGT 5\nSLOW MSR 2 TIMEGT 5\nSLOW CAL 1 TIMEGT 5\n", valveSeq::SLOW,
         {seqPath + ": the SLOW cycle (Flush, Measure and Cal) goes through valve states 1 and 2, none of which " +
          statePath + " makes a recorded state (REC T): no data row is written."}},
        {"a flush that never ends", "SLOW FLSH 1 TIMEGT 5\nSLOW FLSH 2 TIMEGT -5\nSLOW MSR 0 TIMEGT 5\n",
         valveSeq::SLOW,
         {seqPath + " line 2: the Flush step in valve state 2 (Cal gas) never ends: its time is below 0 or beyond any "
                    "run, and no answer or completed calibration ends it; the SLOW cycle reaches no recorded valve "
                    "state before it: no data row is written."}},
        {"a flush beyond any run", "SLOW FLSH 1 TIMEGT 315360001\nSLOW MSR 0 TIMEGT 5\n", valveSeq::SLOW,
         {seqPath + " line 1: the Flush step in valve state 1 (Flush cell) never ends"}},
        {"a command that restarts the cycle before the measure",
         "BATCH1 FLSH 1 TIMEGT 5\nBATCH1 FLSH 3 CMD RESET_ALL\nBATCH1 MSR 0 TIMEGT 5\n", valveSeq::BATCH1,
         {"the BATCH1 cycle (Batch Flush, Batch Measure and Batch Cal) goes through valve states 1 and 3, none of"}},
        // Rows are written in the first measurement: a cycle that stops
        // after it is said while it runs.
        {"a calibration that never ends, after the measure",
         "FAST FLSH 1 TIMEGT 5\nFAST MSR 0 TIMEGT 5\nFAST CAL 2 TIMEGT -1\n", valveSeq::FAST, {}, false,
         stopsAt("3", "Fast Cal step in valve state 2 (Cal gas)", "FAST")},
        // The flush after the calibration gas, after the measure: the
        // completed calibration ends it where the model acknowledges so.
        {"a flush after the calibration that nothing ends",
         "FAST FLSH 1 TIMEGT 5\nFAST MSR 0 TIMEGT 5\nFAST CAL 2 TIMEGT 20\nFAST CAL 1 TIMEGT -1\n", valveSeq::FAST,
         {}, false, stopsAt("4", "Fast Cal step in valve state 1 (Flush cell)", "FAST")},
        {"the same where the completed calibration ends it",
         "FAST FLSH 1 TIMEGT 5\nFAST MSR 0 TIMEGT 5\nFAST CAL 2 TIMEGT 20\nFAST CAL 1 TIMEGT -1\n", valveSeq::FAST,
         {}, true},
        {"measuring beyond any run", "FAST FLSH 1 TIMEGT 5\nFAST MSR 0 TIMEGT 1e9\n", valveSeq::FAST, {}},
        // The flush after a calibration gas, ended by the completion of the
        // calibration, before the first measure: only an instrument model
        // that completes its calibrations so ends it.
        {"a flush that the completed calibration ends",
         "SLOW FLSH 2 TIMEGT 5\nSLOW FLSH 1 TIMEGT -1\nSLOW MSR 0 TIMEGT 5\n", valveSeq::SLOW, {}, true},
        {"the same without a calibration that acknowledges",
         "SLOW FLSH 2 TIMEGT 5\nSLOW FLSH 1 TIMEGT -1\nSLOW MSR 0 TIMEGT 5\n", valveSeq::SLOW,
         {seqPath + " line 2: the Flush step in valve state 1 (Flush cell) never ends"}},
        {"a step between the calibration gas and it takes the acknowledgement",
         "SLOW FLSH 2 TIMEGT 5\nSLOW FLSH 1 TIMEGT 5\nSLOW FLSH 1 TIMEGT -1\nSLOW MSR 0 TIMEGT 5\n", valveSeq::SLOW,
         {seqPath + " line 3: the Flush step in valve state 1 (Flush cell) never ends"}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        make(c.sequences, c.flow);
        vc->setCalibrationAcknowledges(c.calibrationAcknowledges);
        const std::string why = vc->whyNoRow();
        if (c.said.empty()) {
            EXPECT_EQ(why, "");
        }
        for (const std::string& part : c.said) EXPECT_NE(why.find(part), std::string::npos) << part << "\n" << why;
        EXPECT_EQ(vc->whereCycleStops(), c.stops);
    }
}

// Any decimal number is a step time or count-down: one below 0 or beyond any
// run does not end by time (a count-down below 0 has run out at once).
TEST_F(Sequencer, StepTimesAndCountDownsBeyondAnyRunDoNotEndByTime) {
    const std::string err =
        make("SLOW FLSH 1 TIMEGT 315360000\nSLOW FLSH 1 TIMEGT 1e9\nSLOW FLSH 1 TIMEGT 9999999999999999999\n"
             "SLOW FLSH 1 TIMEGT inf\nSLOW MSR 0 TIMEGT -600\n"
             "SLOW CAL 1 PRMPT CLICK_TO_CONTINUE_WITH_TIMER 0 Wait\n"
             "SLOW CAL 1 PRMPT CLICK_TO_CONTINUE_WITH_TIMER -30 Wait\n"
             "SLOW CAL 1 PRMPT CLICK_TO_CONTINUE_WITH_TIMER 1e12 Wait\n");
    EXPECT_EQ(err, "");
    const valveSeq* flush = vc->getSeq(valveSeq::SLOW, valveSeq::FLSH);
    const valveSeq* cal = vc->getSeq(valveSeq::SLOW, valveSeq::CAL);
    ASSERT_EQ(flush->size(), 5u);
    EXPECT_EQ(flush->getStep(0)->getVal(), 315360000.0);
    for (std::size_t i = 1; i < 4; ++i) EXPECT_TRUE(std::isinf(flush->getStep(i)->getVal())) << i;
    EXPECT_TRUE(std::isinf(vc->getSeq(valveSeq::SLOW, valveSeq::MSR)->getStep(0)->getVal()));
    ASSERT_EQ(cal->size(), 4u);
    EXPECT_EQ(cal->getStep(0)->getVal(), 0.0);
    EXPECT_EQ(cal->getStep(1)->getVal(), -30.0);
    EXPECT_TRUE(std::isinf(cal->getStep(2)->getVal()));

    // A step beyond any run waits; an acknowledgement ends it.
    vc->begin();
    run(100.0);
    EXPECT_EQ(vc->cyclePosition(), 0u);
    vc->update(760.0, 100.0, true, -1);
    vc->update(760.0, 100.0, true, -1);
    run(3.0);
    EXPECT_EQ(vc->cyclePosition(), 0u);
    EXPECT_TRUE(std::isinf(vc->getPromptExpTime()));
}

// While running: a flow chosen after the start whose cycle writes no row is
// said once, and a step that is not recorded and waits on the pressure is
// said once per wait after kLongWaitSeconds.
TEST_F(Sequencer, WhatOnlyTheRunShowsIsSaidOnce) {
    make("SLOW FLSH 1 PRESSLT 10\nSLOW MSR 0 TIMEGT 5\nFAST FLSH 1 TIMEGT 5\nFAST MSR 2 TIMEGT 5\n");
    CaptureStderr();
    vc->setFlowRate(valveSeq::FAST);  // before the start: the start-up's own check says it
    vc->setFlowRate(valveSeq::SLOW);
    vc->begin();
    EXPECT_EQ(GetCapturedStderr().find("no data row"), std::string::npos);

    CaptureStderr();
    vc->setFlowRate(valveSeq::FAST);
    vc->setFlowRate(valveSeq::SLOW);
    vc->setFlowRate(valveSeq::FAST);
    const std::string switched = GetCapturedStderr();
    const std::string noRecorded =
        "the FAST cycle (Fast Flush, Fast Measure and Fast Cal) goes through valve states 1 and 2";
    EXPECT_NE(switched.find(noRecorded), std::string::npos) << switched;
    EXPECT_EQ(switched.find(noRecorded), switched.rfind(noRecorded)) << switched;
    vc->setFlowRate(valveSeq::SLOW);

    // The slow flush waits for 10 Torr; the cell stays at 760.
    CaptureStderr();
    run(valveController::kLongWaitSeconds - 2.0);
    EXPECT_EQ(GetCapturedStderr(), "");
    CaptureStderr();
    run(60.0);
    const std::string waited = GetCapturedStderr();
    const std::string said = "seq.ini line 1: the valve sequence Flush has waited 600 s in valve state 1 (Flush cell) "
                             "for the cell pressure to fall below 10 Torr (it reads 760 Torr); no data row is written "
                             "until the cycle reaches a recorded valve state.\n";
    EXPECT_NE(waited.find(said), std::string::npos) << waited;
    EXPECT_EQ(waited.find(said), waited.rfind(said)) << waited;

    // The pressure falls: the cycle measures, and a new wait is said again.
    vc->update(5.0, 100.0, true, -1);
    EXPECT_TRUE(vc->isRecSig());
    vc->update(760.0, 100.0, false, 0);
    CaptureStderr();
    run(valveController::kLongWaitSeconds + 2.0);
    EXPECT_NE(GetCapturedStderr().find("line 1: the valve sequence Flush has waited"), std::string::npos);
}

// The example configuration of the simulated instrument loads without a
// complaint and runs its cycle.
TEST(SimulatedInstrument, ValveFilesLoadCleanlyAndTheCycleRuns) {
    vrel::clock::VirtualClock clock;
    vrel::clock::set(&clock);
    VRELDAQType daq{};
    daq.acquisitionMode = 1;
    const std::string sim = std::string(VREL_SOURCE_DIR) + "/config/sim";
    CaptureStderr();
    valveController vc(&daq, sim, "valves.ini", "valvestates.ini", "valveseq.ini", valveSeq::SLOW);
    for (auto flow : {valveSeq::FAST, valveSeq::BATCH0, valveSeq::BATCH1, valveSeq::SLOW}) {
        vc.setFlowRate(flow);
        EXPECT_EQ(vc.whyNoRow(), "") << flow;
    }
    vc.begin();
    EXPECT_EQ(GetCapturedStderr(), "");
    bool recorded = false;
    for (int i = 0; i < 2000 && !recorded; ++i) {
        clock.advance(0.08);
        vc.update(760.0, 100.0, false, -1);
        recorded = vc.isRecSig();
    }
    EXPECT_TRUE(recorded);
    vrel::clock::set(nullptr);
}

}  // namespace
