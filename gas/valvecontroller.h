// The valve sequencer: owns the valve interface, the state table and twelve
// sequences (flush, measure and calibration for the slow, fast and two batch
// flows), runs the active flow's three in a cycle, advances the current step
// at most once a second, and tells its callers which prompt the current step
// carries and which flags its valve state has.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/stopwatch.h"
#include "gas/valveseq.h"
#include "gas/valvestatedef.h"

struct VRELDAQType;
class valveInterface;

class valveController {
public:
    static constexpr int kSequences = 12;
    // Ten years: no run of the instrument lasts that long between two
    // starts. A step time or prompt count-down beyond it does not end by
    // time, as a step time below 0 does not.
    static constexpr double kMaxStepSeconds = 10.0 * 365.0 * 86400.0;
    // How long a step that does not end on its own time (a pressure
    // condition, or a time below 0) may hold a state that is not recorded
    // before the sequencer says that no data row is written meanwhile.
    static constexpr double kLongWaitSeconds = 600.0;

    // Builds the interface and state table from their files, the twelve
    // sequences from the sequence file, and selects the cycle of `flow`.
    // `sleep` replaces the real sleep of valve pulses (tests).
    valveController(VRELDAQType* pS, std::string dir, std::string interfaceFile, std::string stateFile,
                    std::string sequenceFile, valveSeq::flowRate flow, valveStateDef::Sleeper sleep = {});
    ~valveController();
    valveController(const valveController&) = delete;
    valveController& operator=(const valveController&) = delete;

    // Selects the active cycle; the running sequence goes on to its end.
    void setFlowRate(valveSeq::flowRate flow);
    // Starts the active cycle at its flush sequence.
    void begin();
    // Restarts the step timer, leaving the cycle where it is.
    void resume();
    // One sequencer step: at most one attempt a second unless an answer
    // (acknowledge, or a jump 0 to 2 into the active cycle) is given.
    void update(double pressure, double signal, bool acknowledge, int jump);

    valveSeqElement::promptType promptUser() const;
    std::string promptMessage() const;
    double getPromptExpTime() const;
    void requestCal() { calRequest = true; }
    bool calRequested();

    bool isBootstrap() const;
    bool isRecSig() const;
    bool isCal() const;
    std::string getDesc() const;
    // The pressure the simulation reports for the current step's condition.
    void simNewPress(double& pressure) const;

    // Position 0 of the active cycle, first sequence started, step timer left alone.
    void initIterPtr();

    // Why no data row can ever be written with the active cycle, with the
    // file, line and state concerned: it has no step, it goes through no
    // recorded valve state, or it stops for good, before reaching one, at a
    // step that nothing ends: not its time (below 0 or beyond any run), not
    // an operator's answer (it is no prompt) and not the completion of a
    // calibration, which acknowledges the step current when the cycle leaves
    // a calibration state where the instrument model completes its
    // calibrations so (setCalibrationAcknowledges). Empty when a row can be
    // written: a cycle that stops for good after it wrote rows is said while
    // it runs. Pressure conditions are taken to pass: only the run can tell.
    std::string whyNoRow() const;
    // Where a cycle that writes rows stops for good after it has written
    // some, at a step that nothing ends (as above) in a state that is not
    // recorded, with the file and line of the step; empty when the cycle
    // goes round, or stops only in a recorded state (it measures on).
    std::string whereCycleStops() const;
    // Whether the completion of a calibration acknowledges the current step
    // (the instrument model's calibration workflow); false until set.
    void setCalibrationAcknowledges(bool acknowledges) { calibrationAcknowledges_ = acknowledges; }
    std::string sequencePath() const { return dir + "/" + sequenceFile; }
    std::string statePath() const { return dir + "/" + stateFile; }

    // What is current: the sequence (null before begin, or when the active
    // cycle has no step at all), its position in the cycle and the step's state.
    const valveSeq* currentSequence() const { return currSeq; }
    unsigned cyclePosition() const { return cyclePos; }
    int currentStateID() const;
    // One of the twelve sequences; null for a flow value that names none.
    const valveSeq* getSeq(valveSeq::flowRate flow, valveSeq::seqType type) const;
    const valveStateDef* stateTable() const { return stateDef.get(); }
    const valveInterface* interface() const { return valves.get(); }

    valveSeq::flowRate currFlowRate = valveSeq::SLOW;

private:
    void readData_();
    valveSeqElement* currentStep_() const;
    // Starts the first sequence with steps from cycle position `pos` on.
    void startAt_(unsigned pos);
    void restartTimer_() {
        stepTimer.reset();
        longWaitSaid = false;
    }
    // Says once per step when a step that is not recorded has waited
    // kLongWaitSeconds for a condition that is not its own time.
    void noteLongWait_(double pressure);
    std::string stateLabel_(int state) const;
    // The steps of the active cycle in the order the sequencer runs them
    // when no calibration is asked for, until one comes round again or the
    // cycle stops at a step nothing ends.
    struct CycleWalk {
        std::vector<int> states;        // every state met, in order; empty: no step
        bool recorded = false;          // a recorded state was met (rows are written)
        const valveSeqElement* stop = nullptr;   // the step nothing ends, in a state not recorded
        const valveSeq* stopSequence = nullptr;  // the sequence that holds it
    };
    CycleWalk walkCycle_() const;
    static std::int64_t nowMicroseconds_();

    VRELDAQType* pS;
    std::unique_ptr<valveInterface> valves;
    std::unique_ptr<valveStateDef> stateDef;
    // Measure, Flush, Cal of SLOW, FAST, BATCH0 and BATCH1, in that order.
    std::array<std::unique_ptr<valveSeq>, kSequences> sequences;
    std::array<bool, kSequences> reportedEmpty{};
    // Per flow (SLOW, FAST, BATCH0, BATCH1): why no row is written, said
    // once when the flow is selected after the start.
    std::array<bool, 4> reportedNoRow{};
    bool started = false;
    bool longWaitSaid = false;
    bool calibrationAcknowledges_ = false;
    valveSeq* currSeq = nullptr;
    std::vector<valveSeq*> cycle;
    unsigned cyclePos = 0;
    stopWatch stepTimer;
    bool calRequest = false;
    // Monotonic microseconds of the last attempted step and of the latest call.
    std::int64_t lastStepTime = 0;
    std::int64_t latestCallTime = 0;
    std::string dir, interfaceFile, stateFile, sequenceFile;
};
