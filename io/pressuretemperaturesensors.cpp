#include "io/pressuretemperaturesensors.h"

#include <climits>
#include <cmath>
#include <iostream>
#include <limits>
#include <utility>

#include "core/keywordfile.h"
#include "core/numparse.h"

namespace {

constexpr double kNoReading = -9999.0;      // voltage before the first reading
constexpr double kLowestVoltage = -10.0;    // below this a voltage counts as no reading
constexpr double kDefaultSimPressure = 41.3;
constexpr double kDefaultSimTemperature = 21.3;
constexpr double kDefaultSimFlowRate = 12.34;
constexpr double kMinThermistorVolts = 0.00001;
constexpr double kAbsoluteZero = 273.15;
constexpr double kMaxDewPoint = 1000000.0;

const double kNaN = std::numeric_limits<double>::quiet_NaN();

template <typename Map>
typename Map::mapped_type valueOr(const Map& map, int key, typename Map::mapped_type fallback) {
    const auto it = map.find(key);
    return it == map.end() ? fallback : it->second;
}

}  // namespace

PressureTemperatureSensors::PressureTemperatureSensors(std::string directory, std::string fileName)
    : directory(std::move(directory)), fileName(std::move(fileName)) {
    std::cout << "Initializing Pressure and Temperature Sensors." << std::endl;
    dewPoint = 0.0;
    readData_();
}

void PressureTemperatureSensors::readData_() {
    const std::string path = directory + "/" + fileName;
    const bool opened = vrel::readKeywordFile(path, [&](const vrel::KeywordLine& line) {
        const auto& words = line.words;
        const std::string& keyword = line.key;

        std::map<int, int>* function = nullptr;
        std::map<int, Coefficients>* coefficients = nullptr;
        std::map<int, double>* voltage = nullptr;
        std::map<int, bool>* simulated = nullptr;
        std::map<int, double>* simValue = nullptr;
        double simDefault = 0.0;
        if (keyword == "PRESSURE") {
            function = &pressureFunction;
            coefficients = &pressureCoefficients;
            voltage = &pressureVoltage;
            simulated = &pressureSimulated;
            simValue = &simPressure;
            simDefault = kDefaultSimPressure;
        } else if (keyword == "TEMPERATURE") {
            function = &temperatureFunction;
            coefficients = &temperatureCoefficients;
            voltage = &temperatureVoltage;
            simulated = &temperatureSimulated;
            simValue = &simTemperature;
            simDefault = kDefaultSimTemperature;
        } else if (keyword == "FLOW_RATE") {
            function = &flowRateFunction;
            coefficients = &flowRateCoefficients;
            voltage = &flowRateVoltage;
            simulated = &flowRateSimulated;
            simValue = &simFlowRate;
            simDefault = kDefaultSimFlowRate;
        } else {
            return;  // not a sensor definition
        }

        const auto refuse = [&](const std::string& reason) {
            std::cerr << "Sensor conversion file " << path << ", line " << line.number << ": " << reason
                      << "; line skipped." << std::endl;
        };
        if (words.size() < 7) {
            refuse("expected a channel, a function number and four coefficients");
            return;
        }
        int channel = 0, functionNumber = 0;
        if (!vrel::parseInt(words[1], channel)) {
            refuse("channel \"" + words[1] + "\" is not an integer");
            return;
        }
        if (!vrel::parseInt(words[2], functionNumber)) {
            refuse("function number \"" + words[2] + "\" is not an integer");
            return;
        }
        Coefficients c{};
        bool numbers = true;
        for (int k = 0; k < 4 && numbers; ++k) {
            if (!vrel::parseDouble(words[3 + k], c[k]) || !std::isfinite(c[k])) {
                refuse("coefficient \"" + words[3 + k] + "\" is not a number");
                numbers = false;
            }
        }
        if (!numbers) return;
        // Pressure function 1 names its compensation temperature channel in
        // the last coefficient; it must be usable as a channel number.
        if (keyword == "PRESSURE" && functionNumber == 1 && !(c[3] > INT_MIN - 1.0 && c[3] < INT_MAX + 1.0)) {
            refuse("compensation channel \"" + words[6] + "\" is out of range");
            return;
        }

        (*function)[channel] = functionNumber;
        (*coefficients)[channel] = c;
        (*voltage)[channel] = kNoReading;
        (*simulated)[channel] = false;
        (*simValue)[channel] = simDefault;
    });
    if (!opened) {
        std::cerr << "Can't open " << path << "; no sensor is defined." << std::endl;
    } else if (pressureFunction.empty() && temperatureFunction.empty() && flowRateFunction.empty()) {
        std::cerr << path << " defines no sensor." << std::endl;
    }
}

void PressureTemperatureSensors::setPressureVoltage(int channel, double volts) { pressureVoltage[channel] = volts; }

void PressureTemperatureSensors::setTemperatureVoltage(int channel, double volts) {
    temperatureVoltage[channel] = volts;
}

void PressureTemperatureSensors::setSimPressure(int channel, double value) {
    simPressure[channel] = value;
    pressureSimulated[channel] = true;
}

void PressureTemperatureSensors::setSimTemperature(int channel, double value) {
    simTemperature[channel] = value;
    temperatureSimulated[channel] = true;
}

double PressureTemperatureSensors::undefinedChannel_(const char* kind, int channel, std::set<int>& reported) const {
    if (reported.insert(channel).second) {
        std::cerr << kind << " channel " << channel << " is not defined in the sensor conversion file " << directory
                  << "/" << fileName << "." << std::endl;
    }
    return kNaN;
}

double PressureTemperatureSensors::getPressure(int channel) {
    if (valueOr(pressureSimulated, channel, false)) return simPressure[channel];
    const auto function = pressureFunction.find(channel);
    if (function == pressureFunction.end()) return undefinedChannel_("Pressure", channel, undefinedPressureReported);

    const double v = valueOr(pressureVoltage, channel, kNoReading);
    if (v < kLowestVoltage) return simPressure[channel];

    const Coefficients& c = pressureCoefficients[channel];
    switch (function->second) {
        case 0:
            return c[1] * v + c[0];
        case 1: {
            const double p0 = c[1] * v + c[0];
            const double t = getTemperature(static_cast<int>(c[3]));
            if (t <= -kAbsoluteZero) {
                std::cerr << "Ambient temperature reading out of bounds:" << t << std::endl;
                return p0;
            }
            return p0 / ((t - 25.0) * c[2] + 1.0);
        }
        default:
            std::cerr << "Undefined pressure f()." << std::endl;
            return kNaN;
    }
}

double PressureTemperatureSensors::getTemperature(int channel) {
    if (valueOr(temperatureSimulated, channel, false)) return simTemperature[channel];
    const auto function = temperatureFunction.find(channel);
    if (function == temperatureFunction.end())
        return undefinedChannel_("Temperature", channel, undefinedTemperatureReported);

    const double v = valueOr(temperatureVoltage, channel, kNoReading);
    if (v < kLowestVoltage) return simTemperature[channel];

    const Coefficients& c = temperatureCoefficients[channel];
    // The thermistor conversions take a logarithm: voltages at or below zero
    // are computed at the lowest thermistor voltage (the stored reading stays).
    const double w = v < kMinThermistorVolts ? kMinThermistorVolts : v;
    switch (function->second) {
        case 0:
            return c[1] * v + c[0];
        case 1: {
            const double l = std::log(w);
            return 1.0 / (c[0] + c[1] * l + c[2] * l * l + c[3] * l * l * l) - kAbsoluteZero;
        }
        case 2: {
            // Steinhart-Hart on the thermistor resistance: a 100 uA excitation
            // makes the resistance 10 000 ohms per volt.
            const double l = std::log(w / 0.0001);
            return 1.0 / (c[0] + c[1] * l + c[2] * l * l * l) - kAbsoluteZero;
        }
        default:
            std::cerr << "Undefined temperature f()." << std::endl;
            return kNaN;
    }
}

void PressureTemperatureSensors::setDewPoint(double ppm) {
    if (ppm >= 0.0 && ppm <= kMaxDewPoint)
        dewPoint = ppm;
    else if (ppm > kMaxDewPoint)
        dewPoint = kMaxDewPoint;
    else
        dewPoint = 0.0;
}
