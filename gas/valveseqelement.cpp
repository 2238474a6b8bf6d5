/*
 * Keeps a step's exit condition in six slots indexed by condType, with NaN marking an empty slot.
 * Each setter empties every slot before filling one, so getCondIndex finds the slot that is set by
 * scanning for the first number. passCond compares the readings against that slot, and setValves
 * hands the step's state to the table.
 */
#include "gas/valveseqelement.h"

#include <cmath>
#include <limits>

#include "gas/valvestatedef.h"

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
// Ordered as condType, so each slot gets the text of its own kind.
constexpr const char* kDescriptions[valveSeqElement::kConditions] = {
    "Elapsed time greater than", "Pressure less than",   "Pressure greater than",
    "Signal less than",          "Signal greater than", "Prompt user to go to next"};

}  // namespace

valveSeqElement::valveSeqElement(valveStateDef* tableIn, int state) : table(tableIn), stateID(state) {
    _resetConditions();
}

void valveSeqElement::_resetConditions() {
    for (int i = 0; i < kConditions; ++i) {
        conditions[i].value = kNaN;
        conditions[i].description = kDescriptions[i];
    }
}

void valveSeqElement::setTimeGT(double seconds) {
    _resetConditions();
    conditions[TIMEGT].value = seconds;
}

void valveSeqElement::setPressLT(double pressure) {
    _resetConditions();
    conditions[PRESSLT].value = pressure;
}

void valveSeqElement::setPressGT(double pressure) {
    _resetConditions();
    conditions[PRESSGT].value = pressure;
}

void valveSeqElement::setPromptUser(promptType type, std::string text, double value) {
    _resetConditions();
    conditions[PRMPT].value = value;
    promptFlag = true;
    prompt = type;
    promptText = std::move(text);
}

void valveSeqElement::setCommand(valveSeqElemCommand c) {
    command = c;
    _resetConditions();
    // Infinity fills the prompt slot, a kind that passCond never passes, so such a step passes
    // only on acknowledgement.
    conditions[PRMPT].value = std::numeric_limits<double>::infinity();
}

int valveSeqElement::getCondIndex() const {
    for (int i = 0; i < kConditions; ++i) {
        if (!std::isnan(conditions[i].value)) return i;
    }
    return -1;
}

double valveSeqElement::getVal() const {
    const int i = getCondIndex();
    return i >= 0 ? conditions[i].value : kNaN;
}

bool valveSeqElement::passCond(double elapsed, double pressure, double signal, bool acknowledge) const {
    // An acknowledgement passes any step, even one with no condition set.
    if (acknowledge) return true;
    const double v = getVal();
    switch (getCondIndex()) {
        case TIMEGT: return elapsed > v;
        // Example: with a limit of 5, a NaN pressure passes here but fails the greater-than case,
        // since any comparison with NaN is false.
        case PRESSLT: return std::isnan(pressure) || pressure < v;
        case PRESSGT: return pressure > v;
        case SIGLT: return std::isnan(signal) || signal < v;
        case SIGGT: return signal > v;
        default: return false;
    }
}

void valveSeqElement::setValves() {
    if (!isNullState() && table != nullptr) table->setValves(stateID);
}
