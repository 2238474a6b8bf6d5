// Laser line lock: keeps one laser's sweep centred on its reference line by
// stepping a voltage offset on one RMM416 D/A channel in proportion to the
// fitted line's offset from its target position.
//
// A lock is a value: copies share the boards object. It never writes to the
// boards itself; its voltage goes out with the next MultiRMM416::update.
//
// The voltage the lock keeps is held inside the output range of its channel
// (the range the board file gives it): a step, or a rest voltage, beyond an
// end leaves the channel at that end, so the voltage kept, logged and put
// out are the same. A lock that reaches an end this way is reported once;
// it is reported again only after it has left the end and come back.
#pragma once

#include <string>

#include "io/multirmm416.h"

class LineLock {
public:
    // Reads the lock file dir + "/" + fileName, puts V0 on the channel and
    // starts the update interval.
    LineLock(MultiRMM416* rmm, std::string dir, std::string fileName);

    // Puts V0 on the channel.
    void reset();
    void setDisable(bool disable) { disabled = disable; }
    bool getDisable() const { return disabled; }
    // Stores a new rest voltage, puts it on the channel and writes the lock
    // file back when the value changed.
    void setV0(double volts);
    // One lock step for the lock line's offset from its target, in GHz.
    void update(double ghzOffset);

    int getCode() const;
    double getProgrammedVoltage() const;
    double getUpdateInterval() const { return updateInterval; }
    double getV0() const { return V0; }

    // Rewrites the lock file (only when its text changes). False when the
    // file could not be written.
    bool writeData();

    // False when the lock file does not give the lock what it needs to hold
    // its laser on its line: a file that cannot be opened; a board, channel,
    // rest voltage, dead band or gain that it lacks or whose line was
    // refused; a refused update interval; a rest voltage beyond the output
    // range the board file gives the channel; or a dead band and gain whose
    // smallest step is wider than that whole range. What is wrong has been
    // said on standard error with the file's path. (The range word is only
    // written back, and the update interval has a default: neither is needed.)
    bool usable() const { return usable_; }

private:
    void readData_();
    static double now_();
    // Puts a voltage on the channel, held inside the channel's range: a lock
    // step's voltage (step) or the rest voltage.
    void setOutput_(double volts, bool step);

    // The channel the lock drives: board, channel and range from the lock file.
    RMM416Channel output;
    double ghzThreshold = 0.0;
    double voltsPerGHz = 0.0;
    double V0 = 0.0;
    std::string dir;
    std::string fileName;
    double updateInterval = 1.0;
    double lastUpdate = 0.0;
    bool disabled = false;
    bool atRail_ = false;  // the last voltage set was held at an end of the range
    bool usable_ = true;
};
