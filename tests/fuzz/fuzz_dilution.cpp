// Fuzz target of the dilution file: read, run control steps, write what was
// read, and check that reading it back gives the same settings.
#include <cmath>
#include <cstddef>
#include <cstdint>

#include "gas/massflowcontroller.h"
#include "platform/system/clock.h"
#include "tests/fuzz/fuzzfile.h"

namespace {

// Compares every setting the file supplies, each with ==. The file is read twice, so a setting
// that reads back differently shows up here.
bool same(const massFlowController& a, const massFlowController& b) {
    return a.numStages == b.numStages && a.maxIsotopeFlow == b.maxIsotopeFlow && a.maxAirFlow == b.maxAirFlow &&
           a.kFactor == b.kFactor && a.initialVoltage == b.initialVoltage && a.dampingFactor == b.dampingFactor &&
           a.constMassFlow == b.constMassFlow && a.cardNumber == b.cardNumber && a.channel == b.channel &&
           a.rangeCode == b.rangeCode && a.targetPpm == b.targetPpm && a.targetRange == b.targetRange &&
           a.targetSelected == b.targetSelected && a.targetFunc == b.targetFunc && a.targetCoeffs == b.targetCoeffs;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    gasfuzz::writeInput("mfc.ini", data, size);
    // The clock is static, so its time keeps growing across inputs. It is installed again on each
    // call and unset before returning.
    static vrel::clock::VirtualClock clock;
    vrel::clock::set(&clock);
    gasfuzz::Quiet quiet;
    // m is driven through control steps, while read is left untouched. That way the file written
    // from read holds only what was read, not what the steps changed.
    massFlowController m(nullptr, gasfuzz::folder(), "mfc.ini");
    massFlowController read(nullptr, gasfuzz::folder(), "mfc.ini");
    for (int i = 0; i < 10; ++i) {
        clock.advance(3.0);
        // The setpoint grows as 0.5·i², for example i=3 gives 4.5. The flag is false at i=0, 4 and
        // 8.
        m.updateController(0.5 * i * i, i % 4 != 0);
        m.getDilutionFactor();
        m.getSamplePPM(2.0);
    }
    // writeData overwrites mfc.ini, which back then reads.
    gasfuzz::check(read.writeData());
    massFlowController back(nullptr, gasfuzz::folder(), "mfc.ini");
    gasfuzz::check(same(read, back));
    // A freshly read controller is expected to start at its initial voltage.
    gasfuzz::check(back.voltage == back.initialVoltage);
    vrel::clock::set(nullptr);
    return 0;
}
