/*
 * Adapts a valveController to the sequencer interface; each method forwards to the wrapped
 * controller. calEntryFamily sorts model names into calibration-entry families.
 */
#include "app/valveprompts.h"

#include "gas/valvecontroller.h"

// The controller's prompt value is handed on as an int.
int ValveControllerSequencer::promptUser() { return static_cast<int>(vc_.promptUser()); }
std::string ValveControllerSequencer::promptMessage() { return vc_.promptMessage(); }
double ValveControllerSequencer::getPromptExpTime() { return vc_.getPromptExpTime(); }
bool ValveControllerSequencer::calRequested() { return vc_.calRequested(); }
void ValveControllerSequencer::update(double pressure, double signal, bool acknowledge, int jump) {
    vc_.update(pressure, signal, acknowledge, jump);
}
// True only when the current sequence is the very CAL sequence of the current flow rate; no
// current sequence gives false.
bool ValveControllerSequencer::inCalSequence() {
    const valveSeq* current = vc_.currentSequence();
    return current != nullptr && current == vc_.getSeq(vc_.currFlowRate, valveSeq::CAL);
}

// Exact, case-sensitive names; any other model gets None.
CalEntryFamily calEntryFamily(const std::string& m) {
    if (m == "Brevol" || m == "Quarnel" || m == "Fennick" || m == "Sorvane") return CalEntryFamily::Basis;
    if (m == "Mardovan" || m == "Tirzel" || m == "Pelquist" || m == "Halvind" || m == "Gorvath")
        return CalEntryFamily::Isotope;
    if (m == "Vonker" || m == "Ravoc" || m == "Ostrak" || m == "Molvet") return CalEntryFamily::Line;
    return CalEntryFamily::None;
}
