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
    void restartTimer_() { stepTimer.reset(); }
    static std::int64_t nowMicroseconds_();

    VRELDAQType* pS;
    std::unique_ptr<valveInterface> valves;
    std::unique_ptr<valveStateDef> stateDef;
    // Measure, Flush, Cal of SLOW, FAST, BATCH0 and BATCH1, in that order.
    std::array<std::unique_ptr<valveSeq>, kSequences> sequences;
    std::array<bool, kSequences> reportedEmpty{};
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
