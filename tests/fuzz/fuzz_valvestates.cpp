// Fuzz target of the valve state reader (over a fixed valve interface); applies every state with a sleep that does nothing.
#include <cstddef>
#include <cstdint>

#include "core/vreltypes.h"
#include "gas/valveinterface.h"
#include "gas/valvestatedef.h"
#include "tests/fuzz/fuzzfile.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    gasfuzz::writeInput("states.ini", data, size);
    gasfuzz::Quiet quiet;
    VRELDAQType daq{};
    daq.acquisitionMode = 1;
    gasfuzz::writeText("valves.ini", gasfuzz::kValves);
    valveInterface vi(&daq, gasfuzz::folder(), "valves.ini");
    valveStateDef states(&vi, gasfuzz::folder(), "states.ini", [](long us) {
        gasfuzz::check(us >= 0 && us <= valveStateDef::kMaxPulseMicroseconds);
    });
    for (int s = 0; s < states.maxNumStates(); ++s) {
        states.setValves(s);
        for (const auto& [name, pulse] : states.pulses(s)) gasfuzz::check(states.levels(s).count(name) == 1);
    }
    return 0;
}
