// Detector offset lock: holds the detector's zero level at a target by
// stepping an offset voltage on one RMM416 D/A channel.
//
// The lock never writes to the boards itself; its voltage goes out with the
// next MultiRMM416::update of the measurement cycle.
#pragma once

#include <string>

#include "io/multirmm416.h"

struct VRELDAQType;

class DetectorLock {
public:
    // Reads the lock file dir + "/" + fileName, puts V0 on the channel and
    // starts the update interval. With the acquisition settings given, the
    // volts per A/D count of the detector channel (channel 0's gain and
    // range) are worked out here, so that the lock can step before anything
    // else has stored them.
    DetectorLock(MultiRMM416* rmm, std::string dir, std::string fileName, const VRELDAQType* daq = nullptr);

    // Puts V0 on the channel.
    void reset();
    // One lock step for the measured zero level and the volts per A/D count;
    // a count scale of 0 (not yet known to the caller) or not a number is
    // replaced by the one worked out at set-up.
    void update(double zeroLevel, double voltsPerBit);
    // The voltage that the channel's stored code stands for.
    double getActualVoltage() const;

private:
    void readData_();

    // The channel the lock drives: board, channel and range from the lock file.
    RMM416Channel output;
    std::string dir;
    std::string fileName;
    bool disabled = false;
    double V0 = 0.0;
    double targetZero = 0.0;
    double threshold = 0.0;
    double daqToVolts = 0.0;
    double updateInterval = 1.0;
    double lastUpdate = 0.0;
    // Volts per A/D count of the detector channel, worked out at set-up.
    double setupVoltsPerBit_ = 0.0;
};
