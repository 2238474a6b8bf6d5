// One named valve sequence: its steps in order, ended by a null step, with
// the iterator that the sequencer advances.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "gas/valveseqelement.h"

class valveStateDef;

class valveSeq {
public:
    enum seqType { FLSH = 0, MSR = 1, CAL = 2 };
    // The flows as the sequencer numbers them; 3 selects the BATCH0 cycle too.
    enum flowRate { SLOW = 0, FAST = 2, BATCH0 = 6, BATCH1 = 7 };

    // Results of incrIter.
    static constexpr int kEnded = 0;
    static constexpr int kPassed = 1;
    static constexpr int kWaiting = 2;
    static constexpr int kCommand = 3;

    valveSeq(valveStateDef* table, seqType type, std::string name);

    // Appends a step for the state and returns it for its condition.
    valveSeqElement* addSeqElem(int state);
    // The current step; null when none is current.
    valveSeqElement* getSeqElem();
    void setIterToNull() { current_ = kNone; }
    // Makes the first step current and drives its valves.
    void setIterToStart();
    // Tests the current step and moves on (0 ended, 1 passed, 2 waiting, 3
    // command step). Without a current step the sequence has ended (0).
    int incrIter(double elapsed, double pressure, double signal, bool acknowledge);

    const std::string& getName() const { return name; }
    seqType getType() const { return type; }
    // True when no step but null steps is in the sequence.
    bool isEmpty() const;
    std::size_t size() const { return steps.size(); }
    const valveSeqElement* getStep(std::size_t i) const { return i < steps.size() ? steps[i].get() : nullptr; }

private:
    static constexpr std::size_t kNone = static_cast<std::size_t>(-1);

    valveStateDef* table;
    std::string name;
    std::vector<std::unique_ptr<valveSeqElement>> steps;
    std::size_t start_ = 0;
    std::size_t end_ = 0;
    std::size_t current_ = kNone;
    seqType type;
};
