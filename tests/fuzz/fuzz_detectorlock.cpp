// Detector-lock file, and a few lock steps with what was read. No writer.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "core/inifileio.h"
#include "core/vreltypes.h"
#include "io/detectorlock.h"
#include "io/multirmm416.h"
#include "platform/system/clock.h"
#include "support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace vrel::fuzz;
    // Emptying the folder stops files left by earlier inputs from being read. Only
    // detectorlock.ini varies, because rmm416.ini is always given the same fixed text.
    clearFolder();
    writeInput("detectorlock.ini", data, size);
    writeText("rmm416.ini", "ADDRESS 0 300\nDA2_RANGE 0 BIP5\n");
    // The static DAQ and record objects outlive each input. DefaultSetup runs once, on the first
    // input only.
    static auto daq = std::make_unique<VRELDAQType>();
    static auto record = std::make_unique<VRELDataType>();
    static bool setUp = false;
    if (!setUp) {
        DefaultSetup(daq.get(), record.get());
        setUp = true;
    }
    vrel::clock::VirtualClock clock;
    // Installs the local clock for the steps below. It is unset at the end, before the clock goes
    // out of scope.
    vrel::clock::set(&clock);
    {
        MultiRMM416 rmm(folder(), "rmm416.ini", [](double) {});
        DetectorLock lock(&rmm, folder(), "detectorlock.ini", daq.get());
        // Zero, an ordinary value, a large negative, NaN and 1e300 reach update with the clock a
        // million units further on at each step.
        for (double zero : {0.0, 150.0, -3000.0, std::nan(""), 1e300}) {
            clock.advance(1e6);
            lock.update(zero, 0.0);
            lock.getActualVoltage();
        }
    }
    vrel::clock::set(nullptr);
    return 0;
}
