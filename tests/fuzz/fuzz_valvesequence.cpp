// Fuzz target of the valve sequence reader (over a fixed interface and
// state table); runs every flow's cycle with answers and jumps.
#include <cstddef>
#include <cstdint>

#include "core/vreltypes.h"
#include "gas/valvecontroller.h"
#include "platform/system/clock.h"
#include "tests/fuzz/fuzzfile.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    gasfuzz::writeInput("seq.ini", data, size);
    static vrel::clock::VirtualClock clock;
    vrel::clock::set(&clock);
    gasfuzz::Quiet quiet;
    VRELDAQType daq{};
    daq.acquisitionMode = 1;
    // The interface and state table are fixed, so seq.ini is the only input that varies.
    gasfuzz::writeText("valves.ini", gasfuzz::kValves);
    gasfuzz::writeText("valvestates.ini", gasfuzz::kStates);
    // The sleep does nothing because time moves only through `clock.advance`.
    valveController vc(&daq, gasfuzz::folder(), "valves.ini", "valvestates.ini", "seq.ini", valveSeq::SLOW,
                       [](long) {});
    for (int flow : {0, 2, 3, 6, 7, 5}) {
        vc.setFlowRate(static_cast<valveSeq::flowRate>(flow));
        vc.begin();
        // Forty steps of 0.5 s give 20 s of virtual time for each flow.
        for (int i = 0; i < 40; ++i) {
            clock.advance(0.5);
            // Every third step answers true, and every seventh step jumps to `i % 4`: step 7 jumps
            // to 3, step 14 to 2, otherwise -1.
            vc.update(700.0 + i, 100.0, i % 3 == 0, i % 7 == 0 ? i % 4 : -1);
            vc.isRecSig();
            vc.getDesc();
            vc.promptMessage();
            // A running sequence must report a non-negative state.
            gasfuzz::check(vc.currentSequence() == nullptr || vc.currentStateID() >= 0);
        }
    }
    vrel::clock::set(nullptr);
    return 0;
}
