// Pressure and temperature sensors.
//
// Turns the voltages of the auxiliary A/D inputs into the cell pressure
// (Torr) and the temperatures (degrees Celsius). Each channel has a
// conversion function number and four coefficients from the sensor
// conversion file. The simulator and the spectra play-back can impose a
// value on a channel, and the fit driver hands back the fitted water
// concentration (`dewPoint`), which the fitters and the simulator read.
//
// Channels: pressure 0 is the cell pressure; temperature 1 the cell gas,
// 2 the dryer or ambient, 3 to 5 three general inputs.
//
// Each channel is in one of three states: waiting for its first reading
// (the getters return the default simulated value, 41.3 Torr or 21.3 C),
// measuring (after a voltage of -10 V or more), and simulated (after the
// first imposed value, for the rest of the run).
#pragma once

#include <array>
#include <map>
#include <set>
#include <string>
#include <vector>

class PressureTemperatureSensors {
public:
    // Writes the opening line to standard output and reads the sensor
    // conversion file directory + "/" + fileName. A file that cannot be
    // opened leaves every channel undefined (and is said). A line that cannot
    // be a sensor's (too few values, values that are not numbers, or
    // coefficients that no sensor has) is refused with its line and value and
    // leaves its channel undefined, also when an earlier line defined it.
    PressureTemperatureSensors(std::string directory, std::string fileName);
    PressureTemperatureSensors(const PressureTemperatureSensors&) = delete;
    PressureTemperatureSensors& operator=(const PressureTemperatureSensors&) = delete;

    void setPressureVoltage(int channel, double volts);
    void setTemperatureVoltage(int channel, double volts);
    // Imposes a value on the channel; from then on its getter returns the
    // latest imposed value whatever voltages arrive.
    void setSimPressure(int channel, double value);
    void setSimTemperature(int channel, double value);

    // Converted values. A channel that the conversion file does not define
    // (and that has no imposed value) and an unknown function number give
    // NaN, with a message on standard error, so that no made-up reading
    // enters the data.
    double getPressure(int channel);
    double getTemperature(int channel);

    // Stores the water concentration (ppm) bounded to [0, 1e6]; a negative
    // value or NaN stores 0.
    void setDewPoint(double ppm);

    // What the file lacks to convert the cell pressure (pressure channel 0)
    // and the cell temperature (temperature channel 1) from their voltages:
    // a channel without a line, one with a conversion function number that no
    // conversion has, and the temperature channel that a compensated pressure
    // names. One text per fault, naming the file (and the line); empty when
    // the file gives both. Board mode measures with these conversions.
    std::vector<std::string> cellConditionFaults() const;

    double dewPoint = 0.0;

private:
    using Coefficients = std::array<double, 4>;

    void readData_();
    // Reports once per channel that it is undefined; returns NaN.
    double undefinedChannel_(const char* kind, int channel, std::set<int>& reported) const;

    std::string directory;
    std::string fileName;

    std::map<int, int> pressureFunction;
    std::map<int, Coefficients> pressureCoefficients;
    std::map<int, double> pressureVoltage;
    std::map<int, bool> pressureSimulated;
    std::map<int, double> simPressure;

    std::map<int, int> temperatureFunction;
    std::map<int, Coefficients> temperatureCoefficients;
    std::map<int, double> temperatureVoltage;
    std::map<int, bool> temperatureSimulated;
    std::map<int, double> simTemperature;

    // Read from the file; nothing in the system uses them.
    std::map<int, int> flowRateFunction;
    std::map<int, Coefficients> flowRateCoefficients;
    std::map<int, double> flowRateVoltage;
    std::map<int, bool> flowRateSimulated;
    std::map<int, double> simFlowRate;

    std::set<int> undefinedPressureReported;
    std::set<int> undefinedTemperatureReported;

    // The line of the file that defines each channel, for messages.
    std::map<int, int> pressureLine;
    std::map<int, int> temperatureLine;
};
