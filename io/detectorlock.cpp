/*
 * Steps one RMM416Channel's voltage so that the measured zero level stays at a target. The
 * constructor reads the lock settings, derives a fallback volts per count from acquisition channel
 * 0, puts V0 out and starts the interval. update then takes at most one step per interval, and
 * returns to V0 when the lock is disabled or a due step gets a NaN level.
 */
#include "io/detectorlock.h"

#include <cmath>

#include "core/vreltypes.h"
#include "io/rtdacquisition.h"
#include "platform/system/clock.h"

DetectorLock::DetectorLock(MultiRMM416* rmm, std::string dirIn, std::string fileNameIn, const VRELDAQType* daq)
    : output(rmm), dir(std::move(dirIn)), fileName(std::move(fileNameIn)) {
    readData_();
    if (daq != nullptr) setupVoltsPerBit_ = Calc_AI_VoltsPerBit(daq->aiGain[0], daq->aiRange[0]);
    reset();
    lastUpdate = vrel::clock::current().monotonicSeconds();
}

void DetectorLock::readData_() {
    output.readFile(dir + "/" + fileName, "detector lock",
                    {{"V0", &V0, "using 0 V"},
                     {"TARGET_GND", &targetZero, "using 0"},
                     {"DAQ2VOLTS", &daqToVolts, "using 0 (no steps)"},
                     {"DAQ_THRESHOLD", &threshold, "using 0"},
                     {"UPDATE_INTERVAL", &updateInterval, nullptr}},
                    "DISABLE", &disabled);
}

void DetectorLock::reset() { output.setVoltage(V0); }

void DetectorLock::update(double zeroLevel, double voltsPerBit) {
    if (disabled) {
        reset();
        return;
    }
    const double t = vrel::clock::current().monotonicSeconds();
    if (!(t - lastUpdate > updateInterval)) return;
    if (std::isnan(zeroLevel)) {
        reset();
        return;
    }
    // Only a step restarts the interval.
    const double e = zeroLevel - targetZero;
    if (!(std::fabs(e) > threshold) || !output.valid()) return;
    const double g = (voltsPerBit == 0.0 || !std::isfinite(voltsPerBit)) ? setupVoltsPerBit_ : voltsPerBit;
    // A setting beyond ±100 is taken as 1.
    const double k = std::fabs(daqToVolts) > 100.0 ? 1.0 : daqToVolts;
    // Example: a zero level of 120, a target of 100, g of 0.0003 V and k of 1 give e = 20, and
    // lower the voltage by 20 × 0.0003 × 0.5 = 0.003 V.
    output.setVoltage(output.actualVoltage() - e * g * 0.5 * k);
    lastUpdate = t;
}

double DetectorLock::getActualVoltage() const { return output.actualVoltage(); }
