// Pressure and temperature sensors: conversion file, channel states,
// conversions against closed forms, and the water-concentration bounds.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "io/pressuretemperaturesensors.h"

namespace {

const std::string kDataDir = VREL_TEST_DATA_DIR;

struct Built {
    std::unique_ptr<PressureTemperatureSensors> sensors;
    std::string out, err;
};

Built build(const std::string& dir, const std::string& file) {
    Built b;
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    b.sensors = std::make_unique<PressureTemperatureSensors>(dir, file);
    b.err = testing::internal::GetCapturedStderr();
    b.out = testing::internal::GetCapturedStdout();
    return b;
}

// A sensor conversion file of the given text in a scratch folder of its own.
class ScratchFile {
public:
    explicit ScratchFile(const std::string& text) {
        std::string name = (std::filesystem::temp_directory_path() / "vrel_sensors_XXXXXX").string();
        dir_ = ::mkdtemp(name.data());
        std::ofstream(dir_ + "/ptsensors.ini") << text;
    }
    ~ScratchFile() { std::filesystem::remove_all(dir_); }
    ScratchFile(const ScratchFile&) = delete;
    ScratchFile& operator=(const ScratchFile&) = delete;
    const std::string& dir() const { return dir_; }
    std::string path() const { return dir_ + "/ptsensors.ini"; }

private:
    std::string dir_;
};

template <typename F>
std::string stderrOf(F&& f) {
    testing::internal::CaptureStderr();
    f();
    return testing::internal::GetCapturedStderr();
}

// Temperature (C) of a thermistor obeying 1/T = A + B ln R + C ln^3 R, and
// the resistance at a given temperature by Cardano's formula for the cubic.
constexpr double kA = 1.129148e-3, kB = 2.34125e-4, kC = 8.76741e-8;
double resistanceAt(double celsius) {
    const double alpha = (kA - 1.0 / (celsius + 273.15)) / kC;
    const double beta = std::sqrt(std::pow(kB / (3.0 * kC), 3) + alpha * alpha / 4.0);
    return std::exp(std::cbrt(beta - alpha / 2.0) - std::cbrt(beta + alpha / 2.0));
}

}  // namespace

TEST(Sensors, ConstructionAnnouncesItselfAndStartsDry) {
    Built b = build(kDataDir, "ptsensors_full.ini");
    EXPECT_EQ(b.out, "Initializing Pressure and Temperature Sensors.\n");
    EXPECT_EQ(b.err, "");
    EXPECT_EQ(b.sensors->dewPoint, 0.0);
}

TEST(Sensors, ChannelStatesWaitingMeasuringSimulated) {
    Built b = build(kDataDir, "ptsensors_full.ini");
    PressureTemperatureSensors& s = *b.sensors;
    // Waiting for the first reading.
    EXPECT_DOUBLE_EQ(s.getPressure(0), 41.3);
    EXPECT_DOUBLE_EQ(s.getTemperature(1), 21.3);
    EXPECT_DOUBLE_EQ(s.getTemperature(2), 21.3);
    // -10 V is a reading, anything lower is not.
    s.setPressureVoltage(0, -10.0);
    EXPECT_DOUBLE_EQ(s.getPressure(0), 100.0 * -10.0 + 1.5);
    s.setPressureVoltage(0, -10.0001);
    EXPECT_DOUBLE_EQ(s.getPressure(0), 41.3);
    s.setPressureVoltage(0, 0.4);
    EXPECT_DOUBLE_EQ(s.getPressure(0), 41.5);
    // Simulated from the first imposed value on, whatever voltages follow.
    s.setTemperatureVoltage(1, 1.0);
    EXPECT_DOUBLE_EQ(s.getTemperature(1), 45.0);
    s.setSimTemperature(1, 35.0);
    s.setTemperatureVoltage(1, 2.0);
    EXPECT_DOUBLE_EQ(s.getTemperature(1), 35.0);
    s.setSimPressure(0, 60.0);
    s.setSimPressure(0, 62.5);
    s.setPressureVoltage(0, 0.1);
    EXPECT_DOUBLE_EQ(s.getPressure(0), 62.5);
}

TEST(Sensors, SteinhartHartThermistorMatchesTheInvertedEquation) {
    Built b = build(kDataDir, "ptsensors_full.ini");
    PressureTemperatureSensors& s = *b.sensors;
    // The excitation is 100 uA: the voltage is 1e-4 V per ohm.
    for (double celsius : {-20.0, 0.0, 25.0, 37.5, 80.0}) {
        s.setTemperatureVoltage(2, resistanceAt(celsius) * 1e-4);
        EXPECT_NEAR(s.getTemperature(2), celsius, 1e-9) << celsius;
    }
    // A 10 kOhm thermistor at 1.0 V reads its nominal 25 C.
    s.setTemperatureVoltage(2, 1.0);
    EXPECT_NEAR(s.getTemperature(2), 25.0, 0.01);
}

TEST(Sensors, LogarithmicConversionsFloorTheVoltage) {
    Built b = build(kDataDir, "ptsensors_full.ini");
    PressureTemperatureSensors& s = *b.sensors;
    // Function 1 with only c0 = 1/300: 300 K at any voltage, none included.
    for (double v : {2.5, 0.001, 0.0, -3.0}) {
        s.setTemperatureVoltage(3, v);
        EXPECT_NEAR(s.getTemperature(3), 26.85, 1e-9) << v;
    }
    // Voltages at or below zero are computed at 1e-5 V: with the fixture's
    // Steinhart-Hart thermistor that is a resistance of 0.1 ohm.
    const double l = std::log(0.1);
    const double expected = 1.0 / (kA + kB * l + kC * l * l * l) - 273.15;
    for (double v : {1e-5, 0.0, -5.0}) {
        s.setTemperatureVoltage(2, v);
        EXPECT_NEAR(s.getTemperature(2), expected, 1e-9) << v;
    }
}

TEST(Sensors, PressureIsCompensatedByItsTemperatureChannel) {
    Built b = build(kDataDir, "ptsensors_full.ini");
    PressureTemperatureSensors& s = *b.sensors;
    s.setPressureVoltage(1, 4.0);  // uncompensated 40.5 Torr
    s.setTemperatureVoltage(1, 0.6);  // exactly 25 C
    EXPECT_DOUBLE_EQ(s.getPressure(1), 40.5);
    s.setTemperatureVoltage(1, 1.2);  // 55 C: 30 degrees above
    EXPECT_NEAR(s.getPressure(1), 40.5 / (1.0 + 30.0 * 0.002), 1e-12);
    s.setSimTemperature(1, 15.0);
    EXPECT_NEAR(s.getPressure(1), 40.5 / (1.0 - 10.0 * 0.002), 1e-12);

    // A compensation channel at absolute zero: one message per call and the
    // uncompensated pressure.
    s.setPressureVoltage(2, 4.0);
    s.setTemperatureVoltage(6, 1.0);
    double p = 0;
    const std::string err = stderrOf([&] {
        p = s.getPressure(2);
        p = s.getPressure(2);
    });
    EXPECT_EQ(err, "Ambient temperature reading out of bounds:-273.15\nAmbient temperature reading out of bounds:-273.15\n");
    EXPECT_DOUBLE_EQ(p, 40.5);
}

TEST(Sensors, UnknownFunctionNumberGivesNoNumber) {
    Built b = build(kDataDir, "ptsensors_full.ini");
    PressureTemperatureSensors& s = *b.sensors;
    s.setPressureVoltage(3, 1.0);
    s.setTemperatureVoltage(4, 1.0);
    double p = 0, t = 0;
    EXPECT_EQ(stderrOf([&] {
                  p = s.getPressure(3);
                  t = s.getTemperature(4);
                  t = s.getTemperature(4);
              }),
              "Undefined pressure f().\nUndefined temperature f().\nUndefined temperature f().\n");
    EXPECT_TRUE(std::isnan(p));
    EXPECT_TRUE(std::isnan(t));
    // Before a reading arrives the channel still waits like any other.
    Built fresh = build(kDataDir, "ptsensors_full.ini");
    EXPECT_DOUBLE_EQ(fresh.sensors->getTemperature(4), 21.3);
}

TEST(Sensors, UndefinedChannelGivesNoNumberAndOneMessage) {
    Built b = build(kDataDir, "ptsensors_full.ini");
    PressureTemperatureSensors& s = *b.sensors;
    double t = 0;
    const std::string err = stderrOf([&] {
        t = s.getTemperature(5);  // only an ignored HUMIDITY line names 5
        s.setTemperatureVoltage(5, 1.0);
        t = s.getTemperature(5);
    });
    EXPECT_TRUE(std::isnan(t));
    EXPECT_EQ(err, "Temperature channel 5 is not defined in the sensor conversion file " + kDataDir +
                       "/ptsensors_full.ini.\n");
    // An imposed value serves an undefined channel.
    s.setSimTemperature(5, 30.0);
    EXPECT_DOUBLE_EQ(s.getTemperature(5), 30.0);
}

TEST(Sensors, MissingFileIsReportedAndImposedValuesStillServe) {
    Built b = build(kDataDir, "ptsensors_absent.ini");
    EXPECT_EQ(b.err, "Can't open " + kDataDir + "/ptsensors_absent.ini; no sensor is defined.\n");
    PressureTemperatureSensors& s = *b.sensors;
    s.setSimPressure(0, 38.0);
    s.setSimTemperature(1, 44.0);
    EXPECT_DOUBLE_EQ(s.getPressure(0), 38.0);
    EXPECT_DOUBLE_EQ(s.getTemperature(1), 44.0);
    std::string err = stderrOf([&] { EXPECT_TRUE(std::isnan(s.getPressure(1))); });
    EXPECT_NE(err.find("Pressure channel 1 is not defined"), std::string::npos);
}

TEST(Sensors, ReaderKeywordsCommentsAndRepeatedLines) {
    Built b = build(kDataDir, "ptsensors_full.ini");
    PressureTemperatureSensors& s = *b.sensors;
    // The later of two lines for pressure channel 9 applies.
    s.setPressureVoltage(9, 2.0);
    EXPECT_DOUBLE_EQ(s.getPressure(9), 8.0);
    // The lower-case keyword defined temperature channel 1.
    s.setTemperatureVoltage(1, 0.5);
    EXPECT_DOUBLE_EQ(s.getTemperature(1), 20.0);
    // A FLOW_RATE line for channel 0 does not touch pressure channel 0.
    s.setPressureVoltage(0, 1.0);
    EXPECT_DOUBLE_EQ(s.getPressure(0), 101.5);
}

TEST(Sensors, BadLinesAreRefusedWithAMessage) {
    Built b = build(kDataDir, "ptsensors_bad.ini");
    const std::string path = kDataDir + "/ptsensors_bad.ini";
    for (int line : {2, 4, 5, 6, 7, 8}) {
        EXPECT_NE(b.err.find(path + ", line " + std::to_string(line) + ": "), std::string::npos) << line;
    }
    for (int line : {1, 3, 9}) {
        EXPECT_EQ(b.err.find(path + ", line " + std::to_string(line) + ": "), std::string::npos) << line;
    }
    PressureTemperatureSensors& s = *b.sensors;
    s.setPressureVoltage(1, 3.0);
    s.setTemperatureVoltage(5, 1.0);
    EXPECT_DOUBLE_EQ(s.getPressure(1), 3.0);
    EXPECT_DOUBLE_EQ(s.getTemperature(5), 5.0);
    // The refused lines define nothing.
    for (int channel : {1, 2, 3}) {
        s.setTemperatureVoltage(channel, 1.0);
        stderrOf([&] { EXPECT_TRUE(std::isnan(s.getTemperature(channel))) << channel; });
    }
    for (int channel : {0, 4}) {
        s.setPressureVoltage(channel, 1.0);
        stderrOf([&] { EXPECT_TRUE(std::isnan(s.getPressure(channel))) << channel; });
    }
}

TEST(Sensors, DewPointIsBounded) {
    Built b = build(kDataDir, "ptsensors_full.ini");
    PressureTemperatureSensors& s = *b.sensors;
    const double inf = std::numeric_limits<double>::infinity();
    const std::vector<std::pair<double, double>> cases = {
        {-5.0, 0.0},           {0.0, 0.0},       {400.0, 400.0}, {1e6, 1e6},
        {2e6, 1e6},            {inf, 1e6},       {-inf, 0.0},    {std::nan(""), 0.0},
    };
    for (const auto& [in, stored] : cases) {
        s.dewPoint = 123.0;
        s.setDewPoint(in);
        EXPECT_EQ(s.dewPoint, stored) << in;
    }
}

TEST(Sensors, ShippedSimulationFileDefinesEveryChannel) {
    Built b = build(std::string(VREL_SOURCE_DIR) + "/config/sim", "ptsensors.ini");
    EXPECT_EQ(b.err, "");
    PressureTemperatureSensors& s = *b.sensors;
    // Simulation hands in no voltages: the general channels wait.
    for (int channel = 1; channel <= 5; ++channel) EXPECT_DOUBLE_EQ(s.getTemperature(channel), 21.3) << channel;
    EXPECT_DOUBLE_EQ(s.getPressure(0), 41.3);
    // With readings: 0.25 V on the cell sensor is 25 C, so 0.413 V is 41.3 Torr
    // uncompensated; the thermistor at 1.0 V reads 25 C.
    s.setTemperatureVoltage(1, 0.25);
    s.setPressureVoltage(0, 0.413);
    s.setTemperatureVoltage(2, 1.0);
    EXPECT_NEAR(s.getTemperature(1), 25.0, 1e-12);
    EXPECT_NEAR(s.getPressure(0), 41.3, 1e-12);
    EXPECT_NEAR(s.getTemperature(2), 25.0, 0.01);
}

// Coefficients that no sensor has refuse their line, with the line and the
// value, and leave the channel undefined even where an earlier line defined
// it (a conversion the file did not mean would stand in). Only what a
// conversion uses is judged, and signs the conversions allow stand: a
// pressure offset below 0 (a 1 to 5 V transducer), a temperature sensor whose
// voltage falls as it warms (a diode), a thermistor's unused fourth value.
TEST(Sensors, CoefficientsNoSensorHasAreRefused) {
    struct Case {
        std::string line;  // defines pressure channel 0 or temperature channel 1
        std::string refused;  // a part of the reason; empty: accepted
    };
    const Case cases[] = {
        {"PRESSURE 0 0 -250.0 250.0 0.0 0", ""},
        {"PRESSURE 0 1 0.0 100.0 -0.0002 1", ""},
        {"PRESSURE 0 0 0.0 -100.0 0.0 0",
         "C1 \"-100.0\" (Torr per volt) is below 0: the pressure would fall as the transducer's voltage rises"},
        {"PRESSURE 0 0 9999999999999999999 100.0 0.0 0",
         "C0 \"9999999999999999999\" is no sensor's coefficient (its size is a million or more)"},
        {"PRESSURE 0 1 0.0 100.0 0.01 1",
         "C2 \"0.01\" (per degree) makes the compensation (T - 25) x C2 + 1 reach 0 between -100 and 200 C"},
        {"PRESSURE 0 1 0.0 100.0 -0.006 1", "reach 0 between -100 and 200 C"},
        {"TEMPERATURE 1 0 400.0 -200.0 0.0 0", ""},
        {"TEMPERATURE 1 0 0.0 1e6 0.0 0", "C1 \"1e6\" is no sensor's coefficient"},
        {"TEMPERATURE 1 2 1.129148e-3 2.34125e-4 8.76741e-8 9999999999999999999", ""},
        {"TEMPERATURE 1 2 -1.129148e-3 -2.34125e-4 -8.76741e-8 0",
         "its coefficients give no temperature above absolute zero for any voltage from 0.00001 to 10 V"},
        {"TEMPERATURE 1 1 -0.0033333 0.0 0.0 0", "no temperature above absolute zero"},
        {"TEMPERATURE 1 1 0.0033333 0.0 0.0 -1e7", "C3 \"-1e7\" is no sensor's coefficient"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        const bool pressure = c.line.rfind("PRESSURE", 0) == 0;
        // A good line for the channel first, the line under test second.
        const ScratchFile file((pressure ? "PRESSURE 0 0 0.0 100.0 0.0 0\n" : "TEMPERATURE 1 0 0.0 100.0 0.0 0\n") +
                               c.line + "\nTEMPERATURE 2 0 0.0 1.0 0.0 0\n" +
                               (pressure ? "TEMPERATURE 1 0 0.0 100.0 0.0 0\n" : ""));
        Built b = build(file.dir(), "ptsensors.ini");
        PressureTemperatureSensors& s = *b.sensors;
        s.setPressureVoltage(0, 3.0);
        s.setTemperatureVoltage(1, 1.0);
        s.setTemperatureVoltage(2, 1.0);
        double value = 0.0;
        stderrOf([&] { value = pressure ? s.getPressure(0) : s.getTemperature(1); });
        if (c.refused.empty()) {
            EXPECT_EQ(b.err, "");
            EXPECT_TRUE(std::isfinite(value));
        } else {
            EXPECT_EQ(b.err.rfind("Sensor conversion file " + file.path() + ", line 2: ", 0), 0u) << b.err;
            EXPECT_NE(b.err.find(c.refused), std::string::npos) << b.err;
            EXPECT_EQ(std::count(b.err.begin(), b.err.end(), '\n'), 1) << b.err;
            EXPECT_TRUE(std::isnan(value)) << value;
        }
        EXPECT_DOUBLE_EQ(s.getTemperature(2), 1.0);  // the other lines stand
    }
    // An accepted offset below 0: 250 Torr/V from 1 V, 500 Torr at 3 V.
    const ScratchFile offset("PRESSURE 0 0 -250.0 250.0 0.0 0\n");
    Built b = build(offset.dir(), "ptsensors.ini");
    b.sensors->setPressureVoltage(0, 3.0);
    EXPECT_DOUBLE_EQ(b.sensors->getPressure(0), 500.0);
}

// Board mode converts the cell pressure and temperature with the file: what
// it lacks for them is listed with the file (and the line), and nothing else
// is asked of it.
TEST(Sensors, BoardModeNeedsTheCellPressureAndTemperature) {
    const std::string cellT = "TEMPERATURE 1 0 0.0 100.0 0.0 0\n";
    struct Case {
        std::string text;
        std::vector<std::string> faults;  // "{path}" stands for the file's path
    };
    const Case cases[] = {
        {"PRESSURE 0 0 0.0 100.0 0.0 0\n" + cellT, {}},
        {"PRESSURE 0 1 0.0 100.0 0.0002 1.9\n" + cellT, {}},
        {"",
         {"{path}: no PRESSURE line defines channel 0, the cell pressure.",
          "{path}: no TEMPERATURE line defines channel 1, the cell temperature."}},
        {"PRESSURE 1 0 0.0 100.0 0.0 0\nTEMPERATURE 0 0 0.0 100.0 0.0 0\nTEMPERATURE 2 0 0.0 100.0 0.0 0\n",
         {"{path}: no PRESSURE line defines channel 0, the cell pressure.",
          "{path}: no TEMPERATURE line defines channel 1, the cell temperature."}},
        {"PRESSURE 0 -1 0.0 100.0 0.0 0\nTEMPERATURE 1 3 0.0 100.0 0.0 0\n",
         {"{path} line 1: PRESSURE channel 0 (the cell pressure) has conversion function -1, which no pressure "
          "conversion has.",
          "{path} line 2: TEMPERATURE channel 1 (the cell temperature) has conversion function 3, which no "
          "temperature conversion has."}},
        {"PRESSURE 0 1 0.0 100.0 0.0002 1\n",
         {"{path}: no TEMPERATURE line defines channel 1, the cell temperature."}},
        {"PRESSURE 0 1 0.0 100.0 0.0002 4\n" + cellT,
         {"{path}: no TEMPERATURE line defines channel 4, the temperature that compensates the cell pressure of "
          "line 1."}},
        {"PRESSURE 0 1 0.0 100.0 0.0002 -1\n" + cellT + "TEMPERATURE 4 9 0.0 1.0 0.0 0\n",
         {"{path}: no TEMPERATURE line defines channel -1, the temperature that compensates the cell pressure of "
          "line 1."}},
        {"PRESSURE 0 1 0.0 100.0 0.0002 4\n" + cellT + "TEMPERATURE 4 9 0.0 1.0 0.0 0\n",
         {"{path} line 3: TEMPERATURE channel 4 (the temperature that compensates the cell pressure of line 1) has "
          "conversion function 9, which no temperature conversion has."}},
        // A refused line is no definition.
        {"PRESSURE 0 0 0.0 -100.0 0.0 0\n" + cellT,
         {"{path}: no PRESSURE line defines channel 0, the cell pressure."}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const ScratchFile file(c.text);
        Built b = build(file.dir(), "ptsensors.ini");
        std::vector<std::string> expected;
        for (std::string fault : c.faults) expected.push_back(fault.replace(0, 6, file.path()));
        EXPECT_EQ(b.sensors->cellConditionFaults(), expected);
    }
    Built missing = build(kDataDir, "ptsensors_absent.ini");
    EXPECT_EQ(missing.sensors->cellConditionFaults().size(), 2u);
    for (const char* example : {"config/board", "config/sim", "config/gorvath"}) {
        Built shipped = build(std::string(VREL_SOURCE_DIR) + "/" + example, "ptsensors.ini");
        EXPECT_EQ(shipped.sensors->cellConditionFaults(), std::vector<std::string>()) << example;
    }
}
