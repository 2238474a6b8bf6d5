// Fuzz target of the valve interface reader; drives every valve it read.
#include <cstddef>
#include <cstdint>

#include "core/vreltypes.h"
#include "gas/valveinterface.h"
#include "tests/fuzz/fuzzfile.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    gasfuzz::writeInput("valves.ini", data, size);
    gasfuzz::Quiet quiet;
    VRELDAQType daq{};
    daq.acquisitionMode = 1;  // levels only: no board
    valveInterface vi(&daq, gasfuzz::folder(), "valves.ini");
    for (const char* name : {"A", "B", "Z"}) {
        vi.openValve(name, true);
        if (vi.hasValve(name)) {
            gasfuzz::check(vi.getLevel(name));
            gasfuzz::check(vi.getLine(name) >= 0 && vi.getLine(name) < valveInterface::kLines);
        }
    }
    return 0;
}
