// Sensor conversion file, and every conversion it defines. No writer.
#include <cmath>
#include <cstddef>
#include <cstdint>

#include "io/pressuretemperaturesensors.h"
#include "support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace vrel::fuzz;
    clearFolder();
    writeInput("ptsensors.ini", data, size);
    // The constructor reads the file; with no writer, the target only runs every conversion.
    PressureTemperatureSensors sensors(folder(), "ptsensors.ini");
    sensors.cellConditionFaults();
    for (double volts : {0.0, 2.5, -9.5, 10.0}) {
        // Channel -1 passes a negative index to each setter and getter.
        for (int c = -1; c <= 6; ++c) {
            sensors.setPressureVoltage(c, volts);
            sensors.setTemperatureVoltage(c, volts);
        }
        // Every channel is set before any is read, so each read sees this pass's voltage.
        for (int c = -1; c <= 6; ++c) {
            sensors.getPressure(c);
            sensors.getTemperature(c);
        }
    }
    return 0;
}
