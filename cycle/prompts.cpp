#include "cycle/prompts.h"

#include "gas/valvecontroller.h"

int ValveControllerSequencer::promptUser() { return static_cast<int>(vc_.promptUser()); }
std::string ValveControllerSequencer::promptMessage() { return vc_.promptMessage(); }
double ValveControllerSequencer::getPromptExpTime() { return vc_.getPromptExpTime(); }
bool ValveControllerSequencer::calRequested() { return vc_.calRequested(); }
void ValveControllerSequencer::update(double pressure, double signal, bool acknowledge, int jump) {
    vc_.update(pressure, signal, acknowledge, jump);
}
bool ValveControllerSequencer::inCalSequence() {
    const valveSeq* current = vc_.currentSequence();
    return current != nullptr && current == vc_.getSeq(vc_.currFlowRate, valveSeq::CAL);
}

const bool* CalFlags::flag(CalGas gas) const {
    switch (gas) {
        case CalGas::CH4: return &calCH4;
        case CalGas::H2O: return &calH2O;
        case CalGas::CO2: return &calCO2;
        case CalGas::N2O: return &calN2O;
        case CalGas::CO: return &calCO;
        case CalGas::None: break;
    }
    return nullptr;
}

bool* CalFlags::flag(CalGas gas) { return const_cast<bool*>(static_cast<const CalFlags&>(*this).flag(gas)); }

CalEntryFamily calEntryFamily(const std::string& model) { return InstrumentModels::of(model).calEntry; }
