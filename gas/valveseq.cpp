/*
 * Owns a sequence's steps and walks them with an index. setIterToStart makes step 0 current and
 * drives its valves. Each incrIter tests the current step, advances on a pass and drives the
 * valves of whatever step is then current.
 */
#include "gas/valveseq.h"

valveSeq::valveSeq(valveStateDef* tableIn, seqType typeIn, std::string nameIn)
    : table(tableIn), name(std::move(nameIn)), type(typeIn) {}

valveSeqElement* valveSeq::addSeqElem(int state) {
    steps.push_back(std::make_unique<valveSeqElement>(table, state));
    return steps.back().get();
}

valveSeqElement* valveSeq::getSeqElem() { return current_ < steps.size() ? steps[current_].get() : nullptr; }

void valveSeq::setIterToStart() {
    start_ = 0;
    end_ = steps.size();
    current_ = start_;
    if (valveSeqElement* step = getSeqElem()) step->setValves();
}

int valveSeq::incrIter(double elapsed, double pressure, double signal, bool acknowledge) {
    valveSeqElement* step = getSeqElem();
    if (step == nullptr) return kEnded;
    if (step->getCommand() != valveSeqElement::NO_COMMAND) return kCommand;
    int result = kWaiting;
    if (step->passCond(elapsed, pressure, signal, acknowledge)) {
        ++current_;
        result = kPassed;
    }
    // Example: with steps for state 3 then the null state, a pass on step 0 lands on the null
    // step, so the sequence ends at once. A waiting step also gets past this test, so its valves
    // are driven again on every call.
    if (current_ >= end_ || steps[current_]->isNullState()) {
        current_ = kNone;
        return kEnded;
    }
    steps[current_]->setValves();
    return result;
}

bool valveSeq::isEmpty() const {
    for (const auto& s : steps) {
        if (!s->isNullState()) return false;
    }
    return true;
}
