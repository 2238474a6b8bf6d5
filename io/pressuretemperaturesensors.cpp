#include "io/pressuretemperaturesensors.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <cmath>
#include <initializer_list>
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

std::string lowerCase(std::string text) {
    for (char& ch : text) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    return text;
}

template <typename Map>
typename Map::mapped_type valueOr(const Map& map, int key, typename Map::mapped_type fallback) {
    const auto it = map.find(key);
    return it == map.end() ? fallback : it->second;
}

// Why no sensor can have the coefficients of a definition line, or an empty
// text when one can. Only the coefficients the conversion uses are judged;
// an unknown function number is left to the conversion (and to the checks of
// the channels the measurement rests on). Flow-rate lines are not judged: no
// conversion of theirs is ever made.
std::string implausibleCoefficients(const std::string& keyword, int function,
                                    const std::array<double, 4>& c, const std::vector<std::string>& words) {
    // A coefficient of a million or more turns a millivolt into a thousand
    // Torr or degrees (or, in a thermistor equation, every voltage into
    // absolute zero): no sensor's.
    constexpr double kLargest = 1e6;
    const auto word = [&](int k) { return "C" + std::to_string(k) + " \"" + words[3 + k] + "\""; };
    const auto tooLarge = [&](std::initializer_list<int> used) -> std::string {
        for (int k : used)
            if (std::fabs(c[k]) >= kLargest)
                return word(k) + " is no sensor's coefficient (its size is a million or more)";
        return {};
    };
    if (keyword == "PRESSURE" && (function == 0 || function == 1)) {
        if (std::string why = function == 0 ? tooLarge({0, 1}) : tooLarge({0, 1, 2}); !why.empty()) return why;
        if (c[1] < 0.0)
            return word(1) + " (Torr per volt) is below 0: the pressure would fall as the transducer's voltage rises";
        // The compensated pressure is divided by (T - 25) x C2 + 1, which
        // must stay above 0 over every cell temperature.
        if (function == 1 && !(c[2] > -1.0 / 175.0 && c[2] < 1.0 / 125.0))
            return word(2) + " (per degree) makes the compensation (T - 25) x C2 + 1 reach 0 between -100 and 200 C";
        return {};
    }
    if (keyword == "TEMPERATURE") {
        if (function == 0) return tooLarge({0, 1});
        if (function != 1 && function != 2) return {};
        if (std::string why = function == 1 ? tooLarge({0, 1, 2, 3}) : tooLarge({0, 1, 2}); !why.empty()) return why;
        // A thermistor equation whose denominator stays at or below 0 over
        // every voltage the converter hands in gives only temperatures at or
        // below absolute zero (coefficients of the wrong sign).
        for (double lg = std::log10(kMinThermistorVolts); lg <= 1.0 + 1e-9; lg += 0.05) {
            const double w = std::pow(10.0, lg);
            const double l = function == 1 ? std::log(w) : std::log(w / 0.0001);
            const double denominator =
                function == 1 ? c[0] + c[1] * l + c[2] * l * l + c[3] * l * l * l : c[0] + c[1] * l + c[2] * l * l * l;
            if (denominator > 0.0) return {};
        }
        return "its coefficients give no temperature above absolute zero for any voltage from 0.00001 to 10 V";
    }
    return {};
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
        std::map<int, int>* definedAt = nullptr;
        double simDefault = 0.0;
        if (keyword == "PRESSURE") {
            function = &pressureFunction;
            coefficients = &pressureCoefficients;
            voltage = &pressureVoltage;
            simulated = &pressureSimulated;
            simValue = &simPressure;
            definedAt = &pressureLine;
            simDefault = kDefaultSimPressure;
        } else if (keyword == "TEMPERATURE") {
            function = &temperatureFunction;
            coefficients = &temperatureCoefficients;
            voltage = &temperatureVoltage;
            simulated = &temperatureSimulated;
            simValue = &simTemperature;
            definedAt = &temperatureLine;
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

        // A refused line leaves its channel undefined: an earlier line's
        // conversion would stand in for the one the file meant to give.
        int channel = 0;
        const bool haveChannel = words.size() > 1 && vrel::parseInt(words[1], channel);
        const auto refuse = [&](const std::string& reason) {
            std::cerr << "Sensor conversion file " << path << ", line " << line.number << ": " << reason
                      << "; line skipped." << std::endl;
            if (!haveChannel) return;
            function->erase(channel);
            coefficients->erase(channel);
            voltage->erase(channel);
            simulated->erase(channel);
            simValue->erase(channel);
            if (definedAt != nullptr) definedAt->erase(channel);
        };
        if (words.size() < 7) {
            refuse("expected a channel, a function number and four coefficients");
            return;
        }
        int functionNumber = 0;
        if (!haveChannel) {
            refuse("channel \"" + words[1] + "\" is not an integer");
            return;
        }
        if (!vrel::parseInt(words[2], functionNumber)) {
            refuse("function number \"" + words[2] + "\" is not an integer");
            return;
        }
        Coefficients c{};
        for (int k = 0; k < 4; ++k) {
            if (!vrel::parseDouble(words[3 + k], c[k]) || !std::isfinite(c[k])) {
                refuse("coefficient \"" + words[3 + k] + "\" is not a number");
                return;
            }
        }
        // Pressure function 1 names its compensation temperature channel in
        // the last coefficient; it must be usable as a channel number.
        if (keyword == "PRESSURE" && functionNumber == 1 && !(c[3] > INT_MIN - 1.0 && c[3] < INT_MAX + 1.0)) {
            refuse("compensation channel \"" + words[6] + "\" is out of range");
            return;
        }
        if (const std::string why = implausibleCoefficients(keyword, functionNumber, c, words); !why.empty()) {
            refuse(why);
            return;
        }

        (*function)[channel] = functionNumber;
        (*coefficients)[channel] = c;
        (*voltage)[channel] = kNoReading;
        (*simulated)[channel] = false;
        (*simValue)[channel] = simDefault;
        if (definedAt != nullptr) (*definedAt)[channel] = line.number;
    });
    if (!opened) {
        std::cerr << "Can't open " << path << "; no sensor is defined." << std::endl;
    } else if (pressureFunction.empty() && temperatureFunction.empty() && flowRateFunction.empty()) {
        std::cerr << path << " defines no sensor." << std::endl;
    }
}

std::vector<std::string> PressureTemperatureSensors::cellConditionFaults() const {
    const std::string path = directory + "/" + fileName;
    std::vector<std::string> faults;
    // One channel: defined, with a conversion that exists.
    const auto check = [&](const char* keyword, const std::map<int, int>& functions, const std::map<int, int>& lines,
                           int channel, const std::string& what, std::initializer_list<int> known) {
        const auto f = functions.find(channel);
        if (f == functions.end()) {
            faults.push_back(path + ": no " + keyword + " line defines channel " + std::to_string(channel) + ", " +
                             what + ".");
            return false;
        }
        if (std::find(known.begin(), known.end(), f->second) == known.end()) {
            faults.push_back(path + " line " + std::to_string(lines.at(channel)) + ": " + keyword + " channel " +
                             std::to_string(channel) + " (" + what + ") has conversion function " +
                             std::to_string(f->second) + ", which no " + lowerCase(keyword) +
                             " conversion has.");
            return false;
        }
        return true;
    };
    if (check("PRESSURE", pressureFunction, pressureLine, 0, "the cell pressure", {0, 1}) &&
        pressureFunction.at(0) == 1) {
        // Channel 1, the usual one, is checked as the cell temperature below.
        const int compensation = static_cast<int>(pressureCoefficients.at(0)[3]);
        if (compensation != 1)
            check("TEMPERATURE", temperatureFunction, temperatureLine, compensation,
                  "the temperature that compensates the cell pressure of line " + std::to_string(pressureLine.at(0)),
                  {0, 1, 2});
    }
    check("TEMPERATURE", temperatureFunction, temperatureLine, 1, "the cell temperature", {0, 1, 2});
    return faults;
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
