// The Peltier sample dryer: the cooling voltage for a set-point temperature
// (through a fixed table, nothing is measured) on one analog output of an
// RMM416 card, and a sparge valve on one digital line of the same card,
// opened for a fixed time at a fixed interval to empty the water trap.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "core/stopwatch.h"

class MultiRMM416;

class PeltierDryer {
public:
    static constexpr int kTableEntries = 26;

    // Reads dir + "/" + fileName, starts the sparge timer, fills the table
    // and applies the set point (which rewrites the file when it differs).
    PeltierDryer(MultiRMM416* rmm, std::string dir, std::string fileName);
    // Closes the sparge valve: the program never leaves the trap venting.
    ~PeltierDryer();
    PeltierDryer(const PeltierDryer&) = delete;
    PeltierDryer& operator=(const PeltierDryer&) = delete;

    void update();
    // A set point outside 0 to 25 degrees (whole degrees, truncated) is
    // reported and changes nothing.
    void setTemp(double celsius);
    double getTemp() const { return temperature; }
    void openSpargeValve();
    void closeSpargeValve();
    double timeUntilSparge();
    void setSpargeInterval(int minutes);
    std::string minutesUntilSpargeStr();

    double getVoltage(int degrees) const { return tempToVolt.at(degrees); }

    std::int32_t cardNumber = 0;
    MultiRMM416* rmm;
    std::int32_t channel = 0;
    char spargePort = 'A';
    std::int32_t spargeLine = 0;
    stopWatch spargeTimer;
    double spargeInterval = 3600.0;
    double spargeLength = 60.0;
    bool sparging = false;
    std::int32_t rangeCode = 2;
    double temperature = 25.0;
    std::array<double, kTableEntries> tempToVolt{};
    std::string dir;
    std::string fileName;

private:
    void initTempToVolt_();
    void readData_();
    bool writeData_();
    static bool inTable_(double celsius) { return celsius > -1.0 && celsius < 26.0; }
};
