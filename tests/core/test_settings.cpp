#include <cstdio>
#include <gtest/gtest.h>
#include <sstream>

#include "core/inifileio.h"
#include "core/shutdown.h"
#include "core/vreltypes.h"
#include "platform/system/clock.h"
#include "testutil.h"

namespace {

class Records : public testing::Test {
protected:
    void SetUp() override {
        vrel::clock::set(&clock_);
        DefaultSetup(&daq, &data);
    }
    void TearDown() override { vrel::clock::set(nullptr); }

    // Loads the three files of `dir` (any of them may be missing); returns
    // what was written to standard error.
    // stopped_ tells whether the start-up was ended (vrel::ShutDown).
    std::string load(const ScratchDir& dir, AxisSource* source = nullptr, int lasers = 2) {
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        stopped_ = false;
        try {
            LoadSettings(&daq, dir.path(), "hardware.ini", "settings.ini", "spectrum.ini", source, lasers);
        } catch (const vrel::ShutDown&) {
            stopped_ = true;
        }
        testing::internal::GetCapturedStdout();
        return testing::internal::GetCapturedStderr();
    }

    vrel::clock::VirtualClock clock_{1234567890.25};
    VRELDAQType daq{};
    VRELDataType data{};
    bool stopped_ = false;
};

// The 39 value lines of a settings file, with a value per line given here.
std::string settingsFile(const std::vector<std::string>& values) {
    std::ostringstream out;
    for (const auto& v : values) out << v << "   comment text\n";
    return out.str();
}

std::vector<std::string> typicalSettings() {
    std::vector<std::string> v = {"1",   "1",    "0",    "12",   "0",    "100", "700", "0.25", "0.5", "2.5",
                                  "0.6", "2.6",  "10",   "5",    "7000", "8192", "1e6", "2",   "8192", "1000000",
                                  "8"};
    for (int c = 0; c < 8; ++c) v.push_back(std::to_string(c % 4));  // gains
    for (int c = 0; c < 8; ++c) v.push_back(c % 2 ? "1" : "0");      // range selects
    v.push_back("0.0");
    v.push_back("0.0");
    return v;
}

TEST_F(Records, DefaultsOfBothRecords) {
    EXPECT_EQ(daq.acquisitionMode, 0);
    EXPECT_EQ(daq.fitEnabled, 0);
    EXPECT_EQ(daq.stayInOS, 1);
    EXPECT_EQ(daq.timerInterval, 80);
    EXPECT_EQ(daq.simulationTimeBudget, 800);
    EXPECT_EQ(daq.scansToCoadd, 100);
    EXPECT_EQ(daq.dacPointsPerScan, 8192);
    EXPECT_EQ(daq.AI_SpectrumScanLength, 8192);
    EXPECT_EQ(daq.spectraPerScan, 1);
    EXPECT_EQ(daq.NSparse, 16);
    EXPECT_EQ(daq.rampEnd, 7372);
    EXPECT_DOUBLE_EQ(daq.aiSampleRate, 1250000.0);
    EXPECT_DOUBLE_EQ(daq.dacRate, 1250000.0);
    EXPECT_EQ(daq.aoSpan, 5);
    EXPECT_EQ(daq.aoRange[0], 0);
    EXPECT_DOUBLE_EQ(daq.ringDownControl, 10.0);
    EXPECT_EQ(daq.playbackAverageCount, 1);
    EXPECT_DOUBLE_EQ(daq.startTime, 1234567890.25);
    // The refresh and the rotation count intervals on the monotonic clock.
    EXPECT_DOUBLE_EQ(daq.lastDisplayUpdate, clock_.monotonicSeconds());
    EXPECT_DOUBLE_EQ(daq.fileOpenTime, clock_.monotonicSeconds());
    for (int c = 0; c < kAIChannels; ++c) {
        EXPECT_EQ(daq.aiGain[c], 1);
        EXPECT_EQ(daq.aiRange[c], 1);
        EXPECT_EQ(daq.aiRangeSelect[c], 0);
    }
    EXPECT_EQ(daq.region3Start, std::vector<int>(2, 0));
    EXPECT_EQ(daq.axisCoefficients, std::vector<std::vector<double>>(2, std::vector<double>(6, 0.0)));
    EXPECT_EQ(daq.axisHistoryLength, 0);
    EXPECT_EQ(daq.bootstrap, nullptr);
    EXPECT_TRUE(daq.lineLocks.empty());

    for (int laser = 0; laser < 2; ++laser) {
        EXPECT_EQ(data.ringDownTime[laser], -1.0);
        EXPECT_EQ(data.avgRingDownTime[laser], -1.0);
        EXPECT_EQ(data.tauGA[laser], -1.0);
        EXPECT_EQ(data.ringDownAmplitude[laser], 0.0);
        EXPECT_EQ(data.ringDownOffset[laser], 0.0);
    }
    for (auto* v : {&data.measuredSpectra, &data.detectorSpectra, &data.simulatedSpectra, &data.fitCurve,
                    &data.frequencyAxis, &data.ringDownCurves}) {
        ASSERT_EQ(v->size(), 2u);
        EXPECT_EQ((*v)[1].size(), static_cast<std::size_t>(kSpectrumCapacity));
    }
    EXPECT_EQ(data.coaddSums[0].size(), static_cast<std::size_t>(kSpectrumCapacity));
    EXPECT_EQ(data.ringDownCounts[1].size(), static_cast<std::size_t>(kRingDownCountCapacity));
    EXPECT_EQ(data.dac1Samples.size(), static_cast<std::size_t>(kSpectrumCapacity));
    EXPECT_EQ(data.ringDownWork.size(), static_cast<std::size_t>(kRingDownCountCapacity));
    EXPECT_EQ(data.auxSums.size(), 8u);
}

TEST_F(Records, WithoutAnyFileTheDefaultsStayAndEachFileIsReported) {
    ScratchDir dir;
    const std::string err = load(dir);
    for (const char* name : {"settings.ini", "spectrum.ini", "hardware.ini"}) {
        EXPECT_NE(err.find("Can't open " + dir.file(name) + "\n"), std::string::npos) << name;
    }
    EXPECT_EQ(daq.timerInterval, 80);
    EXPECT_EQ(daq.region1Start, std::vector<int>(2, 0));
    EXPECT_EQ(daq.axisHistoryLength, 0);
    EXPECT_TRUE(daq.axisHistory0.empty());
}

TEST_F(Records, SettingsFileFillsEveryPositionalField) {
    ScratchDir dir;
    dir.write("settings.ini", "# header comment\n// another\n" + settingsFile(typicalSettings()));
    EXPECT_EQ(load(dir).find("settings"), std::string::npos);
    EXPECT_EQ(daq.acquisitionMode, 1);
    EXPECT_EQ(daq.fitEnabled, 1);
    EXPECT_EQ(daq.stayInOS, 0);
    EXPECT_EQ(daq.ringDownGroupScans, 12);
    EXPECT_EQ(daq.timerInterval, 100);
    EXPECT_EQ(daq.simulationTimeBudget, 700);
    EXPECT_DOUBLE_EQ(daq.laserOffVoltage, 0.25);
    EXPECT_EQ(daq.rampStartVoltage, (std::vector<double>{0.5, 0.6}));
    EXPECT_EQ(daq.rampEndVoltage, (std::vector<double>{2.5, 2.6}));
    EXPECT_EQ(daq.aoSpan, 10);
    EXPECT_EQ(daq.aoRange[0], 1);
    EXPECT_EQ(daq.aoRange[1], 0);
    EXPECT_EQ(daq.rampStart, 5);
    EXPECT_EQ(daq.rampEnd, 7000);
    EXPECT_DOUBLE_EQ(daq.dacRate, 1e6);
    EXPECT_EQ(daq.spectraPerScan, 2);
    EXPECT_DOUBLE_EQ(daq.aiSampleRate, 1e6);
    EXPECT_EQ(daq.NSparse, 8);
    for (int c = 0; c < 8; ++c) {
        EXPECT_EQ(daq.aiGain[c], c % 4);
        EXPECT_EQ(daq.aiRangeSelect[c], c % 2);
    }
}

TEST_F(Records, SettingsLineRules) {
    const struct {
        const char* mode;
        const char* span;
        int acquisitionMode, playbackCount, aoSpan, aoRange;
        const char* message;
    } cases[] = {
        {"3", "5", 2, 2, 5, 0, ""},
        {"2", "1", 2, 1, 5, 0, ""},
        {"0", "2", 0, 1, 10, 1, ""},
        {"1", "7", 1, 1, 7, 0, "7 is a bad AO Gain/Span in settings.ini. Valid values are 5 and 10.\n"},
    };
    for (const auto& c : cases) {
        DefaultSetup(&daq, &data);
        ScratchDir dir;
        auto values = typicalSettings();
        values[0] = c.mode;
        values[12] = c.span;
        dir.write("settings.ini", settingsFile(values));
        const std::string err = load(dir);
        EXPECT_EQ(daq.acquisitionMode, c.acquisitionMode) << c.mode;
        EXPECT_EQ(daq.playbackAverageCount, c.playbackCount) << c.mode;
        EXPECT_EQ(daq.aoSpan, c.aoSpan) << c.span;
        EXPECT_EQ(daq.aoRange[0], c.aoRange) << c.span;
        if (*c.message) {
            EXPECT_NE(err.find(c.message), std::string::npos) << err;
        } else {
            EXPECT_EQ(err.find("AO Gain"), std::string::npos) << err;
        }
    }
}

TEST_F(Records, CommentsShiftNothingButABlankLineDoes) {
    ScratchDir dir;
    auto values = typicalSettings();
    std::string text = settingsFile(values);
    // A comment between lines 5 and 6 shifts nothing.
    const std::size_t sixth = [&] {
        std::size_t pos = 0;
        for (int i = 0; i < 5; ++i) pos = text.find('\n', pos) + 1;
        return pos;
    }();
    std::string withComment = text.substr(0, sixth) + "# timer next\n// and again\n" + text.substr(sixth);
    dir.write("settings.ini", withComment);
    load(dir);
    EXPECT_EQ(daq.timerInterval, 100);
    EXPECT_EQ(daq.simulationTimeBudget, 700);

    // An empty line is a value line: the timer keeps its value and the rest moves down one.
    DefaultSetup(&daq, &data);
    std::string withBlank = text.substr(0, sixth) + "\n" + text.substr(sixth);
    dir.write("settings.ini", withBlank);
    load(dir);
    EXPECT_EQ(daq.timerInterval, 80);
    EXPECT_EQ(daq.simulationTimeBudget, 100);
}

TEST_F(Records, AValueLineWithoutANumberKeepsTheField) {
    ScratchDir dir;
    auto values = typicalSettings();
    values[5] = "fast";
    values[6] = "  +650";
    dir.write("settings.ini", settingsFile(values));
    load(dir);
    EXPECT_EQ(daq.timerInterval, 80);
    EXPECT_EQ(daq.simulationTimeBudget, 650);
}

// Each value line that does not hold the number its place calls for is
// reported with the path, the line number (comment lines counted) and what was
// expected, and its field keeps the default. An extra line therefore shows
// where the values begin to shift, and the lines past the table are named.
TEST_F(Records, AValueLineWithoutItsNumberIsReportedAndKeepsTheDefault) {
    ScratchDir dir;
    auto values = typicalSettings();
    values[5] = "fast";      // timer (an integer)
    values[7] = "";          // laser off level (a number)
    values[17] = "x2";       // spectra per scan (an integer)
    values[19] = "MHz";      // A/D rate (a number)
    const std::string path = dir.write("settings.ini", "# settings\n" + settingsFile(values) + "0 one too many\n");
    const std::string err = load(dir);
    for (const char* expected : {" line 7 \"fast   comment text\" refused: value 6 of 39 must be an integer",
                                 " line 9 \"   comment text\" refused: value 8 of 39 must be a number",
                                 " line 19 \"x2   comment text\" refused: value 18 of 39 must be an integer",
                                 " line 21 \"MHz   comment text\" refused: value 20 of 39 must be a number",
                                 " line 41 holds more value lines than the 39 read"}) {
        EXPECT_NE(err.find(path + expected), std::string::npos) << expected << "\n" << err;
    }
    EXPECT_EQ(daq.timerInterval, 80);
    EXPECT_DOUBLE_EQ(daq.laserOffVoltage, 0.0);
    EXPECT_EQ(daq.spectraPerScan, 1);
    EXPECT_DOUBLE_EQ(daq.aiSampleRate, 1250000.0);
    EXPECT_EQ(daq.simulationTimeBudget, 700);  // the good lines around them are read
    EXPECT_EQ(daq.NSparse, 8);

    // One long line slipped in: it is named, and so is every later line
    // whose kind of number no longer matches.
    DefaultSetup(&daq, &data);
    daq.ringDownGroupScans = -5;
    values = typicalSettings();
    values.insert(values.begin() + 3, std::string(5000, 'x'));
    dir.write("settings.ini", settingsFile(values));
    const std::string shifted = load(dir);
    EXPECT_NE(shifted.find(path + " line 4 \"xxxx"), std::string::npos) << shifted;
    EXPECT_NE(shifted.find("value 4 of 39 must be an integer"), std::string::npos) << shifted;
    EXPECT_NE(shifted.find(path + " line 40 holds more value lines"), std::string::npos) << shifted;
    EXPECT_EQ(daq.ringDownGroupScans, -5);

    // The spectrum file may hold two more lines than it uses.
    std::string spectrum;
    for (int i = 0; i < 21; ++i) spectrum += "5\n";
    dir.write("spectrum.ini", spectrum);
    EXPECT_EQ(load(dir).find("spectrum.ini"), std::string::npos);
    dir.write("spectrum.ini", spectrum + "5\n");
    EXPECT_NE(load(dir).find("spectrum.ini line 22 holds more value lines than the 21 read"), std::string::npos);
}

// A name that is no file (a bootstrap key without its value leaves only the
// folder) is reported like a missing file, and the measurement cannot go on
// without the files.
TEST_F(Records, AFolderInPlaceOfAFileIsReported) {
    ScratchDir dir;
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    EXPECT_THROW(LoadSettings(&daq, dir.path(), "", "", ""), vrel::ShutDown);
    testing::internal::GetCapturedStdout();
    const std::string err = testing::internal::GetCapturedStderr();
    const std::string folder = dir.path() + "/";
    std::string expected;
    for (int file = 0; file < 3; ++file)
        expected += "Can't open " + folder + "\n" + folder + ": the measurement cannot go on without this file.\n";
    EXPECT_EQ(err.rfind(expected, 0), 0u) << err;
    EXPECT_EQ(daq.axisHistoryLength, 0);
}

// A file that cannot be opened, or that ends before a value the measurement
// rests on, ends the start-up naming the file and what is missing, as a
// refused value does: a default in the value's place would change every
// concentration. Laser 1's values are not needed with one laser, and a file
// that loses only values nothing rests on keeps their defaults and says so.
TEST_F(Records, AFileOrValueLinesTheMeasurementRestsOnThatAreMissingEndTheStartUp) {
    std::string settings = settingsFile(typicalSettings());
    std::string spectrum;
    for (int i = 1; i <= 19; ++i) spectrum += std::to_string(i * 10) + " value\n";
    std::string hardware = "0\n0\n10\n-5.1\n0.02\n0\n0\n0\n0\n-5.1\n0.02\n0\n0\n0\n0\n";
    auto firstLines = [](const std::string& text, int n) {
        std::size_t at = 0;
        for (int i = 0; i < n; ++i) at = text.find('\n', at) + 1;
        return text.substr(0, at);
    };
    struct Case {
        const char* name;
        const char* file;
        std::string text;  // "-": the file is missing
        int lasers;
        bool stops;
        const char* said;
    };
    const Case cases[] = {
        {"settings cut after 6 lines", "settings.ini", firstLines(settings, 6), 2, true,
         "settings.ini holds 6 of 39 value lines; values 9 to 37, which the measurement rests on, are missing: the "
         "measurement cannot go on without them."},
        {"settings without the unused last line", "settings.ini", firstLines(settings, 38), 2, false,
         "settings.ini holds 38 of 39 value lines; the remaining values keep their defaults."},
        {"hardware without laser 1's axis, one laser", "hardware.ini", firstLines(hardware, 9), 1, false,
         "hardware.ini holds 9 of 15 value lines; the remaining values keep their defaults."},
        {"hardware without laser 1's axis, two lasers", "hardware.ini", firstLines(hardware, 9), 2, true,
         "hardware.ini holds 9 of 15 value lines; values 10 to 15, which the measurement rests on, are missing"},
        {"spectrum cut after laser 0's regions, one laser", "spectrum.ini", firstLines(spectrum, 8), 1, true,
         "spectrum.ini holds 8 of 19 value lines; values 17 to 18, which the measurement rests on, are missing"},
        {"hardware missing", "hardware.ini", "-", 1, true, "hardware.ini: the measurement cannot go on without this file."},
        {"settings empty", "settings.ini", "", 1, true,
         "settings.ini holds 0 of 39 value lines; values 1 to 37, which the measurement rests on, are missing"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DefaultSetup(&daq, &data);
        ScratchDir dir;
        for (const auto& [name, text] : {std::pair{"settings.ini", settings}, std::pair{"spectrum.ini", spectrum},
                                          std::pair{"hardware.ini", hardware}})
            if (name != std::string(c.file)) dir.write(name, text);
        if (c.text != "-") dir.write(c.file, c.text);
        const std::string err = load(dir, nullptr, c.lasers);
        EXPECT_EQ(stopped_, c.stops) << err;
        EXPECT_NE(err.find(c.said), std::string::npos) << err;
        if (c.stops) {
            EXPECT_NE(err.find(c.file + std::string(": the measurement cannot go on with a value of this file refused "
                                                    "or missing. SHUTTING DOWN")),
                      std::string::npos)
                << err;
        }
    }
    // What a short file gave stays, and what it lost keeps the default, not
    // the last line again.
    DefaultSetup(&daq, &data);
    ScratchDir dir;
    dir.write("settings.ini", firstLines(settings, 6));
    load(dir);
    EXPECT_EQ(daq.timerInterval, 100);
    EXPECT_EQ(daq.simulationTimeBudget, 800);
    EXPECT_EQ(daq.NSparse, 16);
}

// A value no instrument can have (a D/A level beyond 10 V, a region beyond
// the scan, a ring-down time of more than a second, an axis coefficient of
// more than a million GHz) is refused with its line, as a value below its
// least is, and the start-up ends where the measurement rests on it.
TEST_F(Records, AValueBeyondWhatItsQuantityCanBeIsRefused) {
    struct Case {
        const char* file;
        int line;  // value line, 1-based
        const char* value;
        const char* said;
    };
    const Case cases[] = {
        {"settings.ini", 9, "25", "refused: value 9 of 39 is 25, above 10, more than a D/A level can be"},
        {"settings.ini", 11, "-12.5", "refused: value 11 of 39 is -12.5, below -10"},
        {"settings.ini", 18, "64", "refused: value 18 of 39 is 64, above 32, more than the spectra of one scan can be"},
        {"spectrum.ini", 2, "100000", "refused: value 2 of 19 is 100000, above 8192, more than a point of the scan can be"},
        {"hardware.ini", 3, "9999999999999999999",
         "refused: value 3 of 15 is 1e+19, above 1e+06, more than a ring-down time in microseconds can be"},
        {"hardware.ini", 5, "9999999999999999999",
         "refused: value 5 of 15 is 1e+19, above 1e+06, more than a frequency-axis coefficient in GHz can be"},
        {"hardware.ini", 4, "-9999999999999999999", "refused: value 4 of 15 is -1e+19, below -1e+06"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.file) + " line " + std::to_string(c.line));
        DefaultSetup(&daq, &data);
        ScratchDir dir;
        std::vector<std::string> settings = typicalSettings();
        std::vector<std::string> spectrum(19, "10");
        std::vector<std::string> hardware = {"0", "0", "10", "-5.1", "0.02", "0", "0", "0", "0",
                                             "-5.1", "0.02", "0", "0", "0", "0"};
        std::vector<std::string>& values =
            c.file == std::string("settings.ini") ? settings : (c.file == std::string("spectrum.ini") ? spectrum : hardware);
        values[static_cast<std::size_t>(c.line - 1)] = c.value;
        dir.write("settings.ini", settingsFile(settings));
        dir.write("spectrum.ini", settingsFile(spectrum));
        dir.write("hardware.ini", settingsFile(hardware));
        const std::string err = load(dir);
        EXPECT_TRUE(stopped_) << err;
        EXPECT_NE(err.find(dir.path() + "/" + c.file + " line " + std::to_string(c.line) + " \"" + c.value), std::string::npos)
            << err;
        EXPECT_NE(err.find(c.said), std::string::npos) << err;
        EXPECT_NE(err.find("; the measurement cannot go on without it."), std::string::npos) << err;
    }
}

TEST_F(Records, OverlongLineDoesNotShiftTheFollowingValuesAndSaysWhatWasCut) {
    ScratchDir dir;
    auto values = typicalSettings();
    values[5] = "100 " + std::string(450, 'x');
    const std::string path = dir.write("settings.ini", settingsFile(values));
    // 469 characters before the line feed: 199 read, 270 cut.
    const std::string err = load(dir);
    EXPECT_NE(err.find(path + " line 6 is longer than 199 characters: 270 characters at its end are not used.\n"),
              std::string::npos)
        << err;
    EXPECT_EQ(err.find(path, err.find(path) + 1), std::string::npos) << err;  // nothing else about the file
    EXPECT_EQ(daq.timerInterval, 100);
    EXPECT_EQ(daq.simulationTimeBudget, 700);
    EXPECT_EQ(daq.NSparse, 8);
}

TEST_F(Records, SpectrumFileWithOptionalTrailingLines) {
    ScratchDir dir;
    std::ostringstream text;
    for (int i = 1; i <= 16; ++i) text << i * 10 << " region value\n";
    text << "0.5 bandwidth\n3 snr0\n4 snr1\n1.0 unused\n2.0 unused\n";
    dir.write("spectrum.ini", text.str());
    load(dir);
    EXPECT_EQ(daq.region1Start, (std::vector<int>{10, 90}));
    EXPECT_EQ(daq.region1Length, (std::vector<int>{20, 100}));
    EXPECT_EQ(daq.region3Start, (std::vector<int>{50, 130}));
    EXPECT_EQ(daq.region4Length, (std::vector<int>{80, 160}));
    EXPECT_DOUBLE_EQ(daq.boxcarBandwidth, 0.5);
    EXPECT_EQ(daq.ringDownMinSnr, (std::vector<int>{3, 4}));
}

TEST_F(Records, HardwareFileFillsAxisReferenceAndHistories) {
    ScratchDir dir;
    dir.write("hardware.ini",
              "0\n1 serial on\n-6.5 fixed ring-down\n"
              "1.1\n2.2\n3.3\n4.4\n5.5\n6.6\n"
              "-1\n-2\n-3\n-4\n-5\n-6\n");
    load(dir);
    EXPECT_EQ(daq.serialOutputEnabled, 1);
    EXPECT_DOUBLE_EQ(daq.ringDownControl, -6.5);
    EXPECT_EQ(daq.axisCoefficients[0], (std::vector<double>{1.1, 2.2, 3.3, 4.4, 5.5, 6.6}));
    EXPECT_EQ(daq.axisCoefficients[1], (std::vector<double>{-1, -2, -3, -4, -5, -6}));
    for (int k = 0; k < 6; ++k) EXPECT_DOUBLE_EQ(daq.axisReference[k], daq.axisCoefficients[0][k]);
    EXPECT_EQ(daq.axisHistoryLength, 30);
    EXPECT_EQ(daq.lockUpdateCount, 0);
    EXPECT_FALSE(daq.axisRecalibrated);
    const std::deque<double>* histories[5] = {&daq.axisHistory0, &daq.axisHistory1, &daq.axisHistory2,
                                              &daq.axisHistory3, &daq.axisHistory4};
    for (int k = 0; k < 5; ++k) {
        EXPECT_EQ(*histories[k], std::deque<double>(30, daq.axisCoefficients[0][k])) << k;
    }
}

// Over the points the tuning ramp sweeps, each laser's frequency axis runs
// one way, rising or falling; one that turns round (or stands still) there is
// named with the hardware file's path, the coefficients' lines and values
// and the point where it turns. Outside the sweep the axis may do as it likes.
TEST_F(Records, AFrequencyAxisThatTurnsOverTheSweepIsNamed) {
    struct Axis {
        const char* name;
        const char* laser0;  // coefficients 0 to 4 of laser 0
        const char* laser1;
        int lasers;
        int rampStart;  // samples; the ramp ends at sample 3686, 8 samples a point
        const char* report;  // empty: nothing to say
    };
    const Axis axes[] = {
        {"rising", "-5.1 0.02 0 0 0", "-5.1 0.02 0 0 0", 2, 0, ""},
        {"a falling sweep", "5.1 -0.02 0 0 0", "0 -0.01 0.001 0 0", 2, 0, ""},
        // 0.02 i + 100 / i falls to i = 71 and rises after it.
        {"turns at point 71", "-5.1 0.02 0 0 100", "-5.1 0.02 0 0 0", 1, 0,
         " lines 5 to 9 (laser 0 axis coefficients -5.1, 0.02, 0, 0, 100): the frequency axis does not run one way over "
         "the sweep (points 2 to 459): from point 71 to 72 it goes from -2.27155 to -2.27111 GHz, after -2.27143 GHz "
         "at point 70"},
        {"turns before the sweep", "-5.1 0.02 0 0 100", "-5.1 0.02 0 0 0", 1, 800, ""},
        {"stands still", "0 0 0 0 0", "-5.1 0.02 0 0 0", 1, 0, "from point 2 to 3 it goes from 0 to 0 GHz"},
        {"laser 1 with one laser", "-5.1 0.02 0 0 0", "0 0 0 0 0", 1, 0, ""},
        {"laser 1 with two lasers", "-5.1 0.02 0 0 0", "0 0 0 0 0", 2, 0,
         " lines 11 to 15 (laser 1 axis coefficients 0, 0, 0, 0, 0)"},
    };
    for (const Axis& a : axes) {
        SCOPED_TRACE(a.name);
        DefaultSetup(&daq, &data);
        ScratchDir dir;
        std::string text = "# hardware\n0\n0\n10\n";
        for (const char* coefficients : {a.laser0, a.laser1}) {
            std::istringstream words(coefficients);
            for (std::string c; words >> c;) text += c + " coefficient\n";
            text += "0 sixth\n";
        }
        const std::string path = dir.write("hardware.ini", text);
        AxisSource source;
        load(dir, &source);  // without the settings and spectrum files
        daq.NSparse = 8;
        daq.rampStart = a.rampStart;
        daq.rampEnd = 3686;
        daq.spectrumPoints = 496;
        testing::internal::CaptureStderr();
        const bool good = checkFrequencyAxes(&daq, source, a.lasers);
        const std::string err = testing::internal::GetCapturedStderr();
        if (a.report[0] == '\0') {
            EXPECT_TRUE(good);
            EXPECT_EQ(err, "");
        } else {
            EXPECT_FALSE(good);
            EXPECT_EQ(err.rfind(path, 0), 0u) << err;
            EXPECT_NE(err.find(a.report), std::string::npos) << err;
            EXPECT_NE(err.find("The axis is used as written."), std::string::npos) << err;
        }
    }
    // Without the hardware file there is nothing to name.
    EXPECT_TRUE(checkFrequencyAxes(&daq, AxisSource{}, 2));
}

TEST(LineReader, SkipsCommentsAndEndsAtEndOfFile) {
    ScratchDir dir;
    const std::string path = dir.write("f", "#c\n//c\n/ not a comment\n \n#\nlast");
    std::FILE* f = std::fopen(path.c_str(), "r");
    ASSERT_NE(f, nullptr);
    char buf[200];
    const char* expected[] = {"/ not a comment\n", " \n", "last"};
    for (const char* e : expected) {
        ASSERT_TRUE(fgets_sc(buf, 200, f));
        EXPECT_STREQ(buf, e);
    }
    EXPECT_FALSE(fgets_sc(buf, 200, f));
    EXPECT_STREQ(buf, "");
    std::fclose(f);
}

}  // namespace

namespace {

// A value line whose number the scan reads only in part.
struct PartlyReadLine {
    int line;               // 1-based value line of the file
    const char* file;       // which of the three files
    const char* text;       // the line's first word
    double expected;        // what the field holds afterwards
    const char* report;     // what standard error says about it; empty: nothing
    bool stops = false;     // the start-up ends after the files are read
};

double fieldOf(const VRELDAQType& daq, const std::string& file, int line) {
    if (file == "settings.ini") {
        switch (line) {
            case 2: return daq.fitEnabled;
            case 6: return daq.timerInterval;
            case 7: return daq.simulationTimeBudget;
            case 17: return daq.dacRate;
            case 18: return daq.spectraPerScan;
            case 20: return daq.aiSampleRate;
        }
    }
    if (file == "hardware.ini" && line == 3) return daq.ringDownControl;
    if (file == "hardware.ini" && line == 4) return daq.axisCoefficients[0][0];
    if (file == "spectrum.ini" && line == 1) return daq.region1Start[0];
    if (file == "spectrum.ini" && line == 19) return daq.ringDownMinSnr[1];
    ADD_FAILURE() << "no field for " << file << " line " << line;
    return 0.0;
}

}  // namespace

// The value is the longest number of the line's kind at its start, as the C
// library's scan reads it; what the scan leaves of the first word is named
// with path and line, and only a line that does not begin with a number is
// refused.
TEST_F(Records, ALeadingNumberIsReadAsTheScanReadsItAndTheRestIsNamed) {
    const PartlyReadLine cases[] = {
        {2, "settings.ini", "1.0", 1, "value 2 of 39 read as 1; \".0\" after it is not used."},
        {6, "settings.ini", "120.9", 120, "value 6 of 39 read as 120; \".9\" after it is not used."},
        {6, "settings.ini", "+120", 120, ""},
        {7, "settings.ini", "0x40", 0, "value 7 of 39 read as 0; \"x40\" after it is not used."},
        {7, "settings.ini", "3e2", 3, "value 7 of 39 read as 3; \"e2\" after it is not used."},
        {17, "settings.ini", "1.25MHz", 1.25, "value 17 of 39 read as 1.25; \"MHz\" after it is not used."},
        {17, "settings.ini", "2.5e5", 250000, ""},
        {18, "settings.ini", "2.5", 2, "value 18 of 39 read as 2; \".5\" after it is not used."},
        {6, "settings.ini", "99999999999", 80, "refused: value 6 of 39 must be an integer that an int holds; it stays 80."},
        {6, "settings.ini", ".5", 80, "refused: value 6 of 39 must be an integer; it stays 80."},
        {3, "hardware.ini", "-6.5", -6.5, ""},
        {3, "hardware.ini", "-6.5V", -6.5, "value 3 of 15 read as -6.5; \"V\" after it is not used."},
        {4, "hardware.ini", "-1e-3,", -0.001, "value 4 of 15 read as -0.001; \",\" after it is not used."},
        {1, "spectrum.ini", "20.7", 20, "value 1 of 19 read as 20; \".7\" after it is not used."},
        // Counts, periods and rates below what they can be are refused.
        {6, "settings.ini", "-120", 80, "refused: value 6 of 39 is -120, below 1; it stays 80."},
        {6, "settings.ini", "0.5", 80, "refused: value 6 of 39 is 0, below 1; it stays 80."},
        // A value the measurement rests on (the sample rate, a spectrum
        // region) ends the start-up: what the field would keep changes
        // every concentration.
        {20, "settings.ini", "0", 1250000, "refused: value 20 of 39 is 0, below 1; the measurement cannot go on without it.", true},
        {1, "spectrum.ini", "-20", 0, "refused: value 1 of 19 is -20, below 0; the measurement cannot go on without it.", true},
        {19, "spectrum.ini", "99999999999", 0,
         "refused: value 19 of 19 must be an integer that an int holds; the measurement cannot go on without it.", true},
        // The scan reads "inf" and "nan" as numbers; no setting is either,
        // with a least value (the rate) or without one (the signed ring-down
        // control, an axis coefficient).
        {17, "settings.ini", "inf", 1250000, "refused: value 17 of 39 must be a finite number; it stays 1.25e+06."},
        {3, "hardware.ini", "nan", 10, "refused: value 3 of 15 must be a finite number; the measurement cannot go on without it.", true},
        {4, "hardware.ini", "-Infinity", 0, "refused: value 4 of 15 must be a finite number; the measurement cannot go on without it.", true},
        {4, "hardware.ini", "NAN(0x1)", 0, "refused: value 4 of 15 must be a finite number; the measurement cannot go on without it.", true},
    };
    for (const PartlyReadLine& c : cases) {
        SCOPED_TRACE(std::string(c.file) + " line " + std::to_string(c.line) + ": " + c.text);
        DefaultSetup(&daq, &data);
        ScratchDir dir;
        // Every value line of the three files holds 5, but the one under test.
        std::string path;
        for (const char* file : {"settings.ini", "spectrum.ini", "hardware.ini"}) {
            const int lines = std::string(file) == "settings.ini" ? 39 : std::string(file) == "hardware.ini" ? 15 : 19;
            std::string text = "# header\n";
            for (int n = 1; n <= lines; ++n)
                text += (file == std::string(c.file) && n == c.line ? std::string(c.text) : std::string("5")) + " comment\n";
            const std::string written = dir.write(file, text);
            if (file == std::string(c.file)) path = written;
        }
        const std::string err = load(dir);
        EXPECT_DOUBLE_EQ(fieldOf(daq, c.file, c.line), c.expected);
        EXPECT_EQ(stopped_, c.stops);
        if (c.stops) {
            EXPECT_NE(err.find(path + ": the measurement cannot go on with a value of this file refused or missing. "
                                      "SHUTTING DOWN"),
                      std::string::npos) << err;
        }
        if (c.report[0] == '\0') {
            EXPECT_EQ(err, "");
        } else {
            EXPECT_NE(err.find(path + " line " + std::to_string(c.line + 1) + " \"" + c.text + " comment\""),
                      std::string::npos)
                << err;
            EXPECT_NE(err.find(c.report), std::string::npos) << err;
        }
    }
}
