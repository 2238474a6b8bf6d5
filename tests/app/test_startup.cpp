// The program's start-up on the example configuration of the simulated instrument.
#include <gtest/gtest.h>

#include <cmath>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "app/vrelwin.h"
#include "core/bootstrap.h"
#include "core/ratemanager.h"
#include "io/pressuretemperaturesensors.h"
#include "io/serial_setup.h"
#include "io/rtdacquisition.h"
#include "platform/board/driver.h"
#include "platform/board/recording_driver.h"
#include "platform/board/simulated_board.h"
#include "tests/app/scratchconfig.h"

namespace {

using scratchconfig::Options;
using scratchconfig::ScratchConfig;

// Runs the start-up; returns what it wrote to standard error.
std::string startUp(TMainForm& form, const std::string& bootPath) {
    return scratchconfig::startUp(form, bootPath).err;
}

TEST(StartUp, ReadsTheSimulatedInstrumentsConfiguration) {
    ScratchConfig config;
    TMainForm form;
    EXPECT_EQ(startUp(form, config.bootPath()), "");

    const VRELDAQType& d = form.daqRecord;
    ASSERT_NE(d.bootstrap, nullptr);
    ASSERT_NE(d.rateManager, nullptr);
    EXPECT_EQ(d.mainForm, &form);
    EXPECT_EQ(d.bootstrap->get("INST_NAME"), "SIM_CH4");
    EXPECT_EQ(d.bootstrap->getNumLasers(), 1);
    EXPECT_EQ(d.acquisitionMode, 1);
    EXPECT_EQ(d.fitEnabled, 1);
    EXPECT_EQ(d.axisHistoryLength, 30);
    EXPECT_EQ(d.region4Length[0], 410);
    EXPECT_EQ(d.rateManager->getFlowRate(), RateManager::FAST);
    EXPECT_GT(d.spectrumPoints, 400);  // the scan geometry is set up
    EXPECT_EQ(d.boardFile, nullptr);   // simulation runs without a board
    ASSERT_NE(d.pressureTemperatureSensors, nullptr);
    EXPECT_TRUE(std::isfinite(d.pressureTemperatureSensors->getPressure(0)));
    ASSERT_NE(d.serialInterface, nullptr);
    EXPECT_TRUE(d.serialInterface->ready());
    EXPECT_EQ(d.multiRMM416, nullptr);
    EXPECT_TRUE(d.lineLocks.empty());
    EXPECT_NE(form.describe().find("simulation"), std::string::npos);
}

// With every output device switched on, the example files of the simulated
// instrument are read without a complaint and each device is built.
TEST(StartUp, ExampleDeviceFilesLoadCleanly) {
    ScratchConfig config(Options().switchesOn({"RMM416_INSTALLED", "LINE_LOCK", "DATA_AO", "DETECTOR_LOCK"}));
    TMainForm form;
    EXPECT_EQ(startUp(form, config.bootPath()), "");
    const VRELDAQType& d = form.daqRecord;
    EXPECT_NE(d.multiRMM416, nullptr);
    EXPECT_EQ(d.lineLocks.size(), 1u);
    EXPECT_NE(d.dataAO, nullptr);
    EXPECT_NE(d.detectorLock, nullptr);
}

TEST(StartUpDeathTest, BoardModeWithoutTheBoardEndsWithAFailureStatus) {
    ScratchConfig config(Options().runMode("0"));
    ::unsetenv("VREL_BOARD");
    vrel::board::setDriver(nullptr);
    auto run = [&] {
        TMainForm form;
        scratchconfig::startUpUnchecked(form, config.bootPath());
        std::exit(0);
    };
    EXPECT_EXIT(run(), testing::ExitedWithCode(255), "");
}

// A board whose driver cannot deliver a block into the acquisition buffer
// (the device driver with a buffer above 4 GiB, where the low mapping failed)
// would have every transfer refused: board mode is refused at start-up, as
// without the board; the other run modes do not use the buffer and go on.
TEST(StartUpDeathTest, BoardModeWithABufferTheBoardCannotReachEndsWithAFailureStatus) {
    testing::FLAGS_gtest_death_test_style = "fast";
    vrel::board::RecordingDriver board;
    board.reachesBuffers = false;
    vrel::board::setDriver(&board);
    ScratchConfig boardMode(Options().runMode("0"));
    auto run = [&] {
        TMainForm form;
        scratchconfig::startUpUnchecked(form, boardMode.bootPath());
        std::exit(0);
    };
    EXPECT_EXIT(run(), testing::ExitedWithCode(255),
                "The acquisition buffer could not be placed below 4 GiB, where the DM7520's DMA reaches it: board mode "
                "cannot acquire. Shutting down.");
    {
        ScratchConfig simulation(Options().runMode("1"));
        TMainForm form;
        startUp(form, simulation.bootPath());
        EXPECT_NE(form.daqRecord.boardFile, nullptr);
        CloseDM7520(&form.daqRecord);
    }
    vrel::board::setDriver(nullptr);
}

TEST(StartUp, BoardModeRunsOnTheSimulatedBoard) {
    ScratchConfig config(Options().runMode("0"));
    vrel::board::SimulatedBoard board;
    vrel::board::setDriver(&board);
    {
        TMainForm form;
        startUp(form, config.bootPath());
        EXPECT_EQ(form.daqRecord.acquisitionMode, 0);
        ASSERT_NE(form.daqRecord.boardFile, nullptr);
        EXPECT_NE(form.describe().find("Acquisition board:     open"), std::string::npos);
        // The run has started: the ramp is loaded into the D/A FIFO.
        EXPECT_EQ(board.dacFifo(1).size(), 8192u);
        CloseDM7520(&form.daqRecord);
    }
    std::signal(SIGIO, SIG_IGN);
    vrel::board::setDriver(nullptr);
}

// The summary printed after start-up gives the cell's pressure and
// temperature the run will take: the simulated model's in simulation (what
// the rows then read), and before the first spectrum from the board or a
// play-back file that nothing has been read yet; never the sensors' stand-in
// values of before the first reading. With the serial output off it names
// no serial port.
TEST(StartUp, SummaryGivesTheCellConditionsTheRunWillTake) {
    struct Case {
        const char* what;
        Options options;
        std::string pressure, temperature;
    };
    const std::string board = "not read yet: it comes with the first spectrum";
    const std::string playback = "not read yet: it comes with the first recorded spectrum";
    const Case cases[] = {
        {"simulation", Options(), "100 Torr (simulated)", "45 C (simulated)"},
        {"two lasers", Options().example("config/sim2"), "100 Torr (simulated)", "45 C (simulated)"},
        {"board", Options().runMode("0"), board, board},
        {"play-back", Options().example("config/playback"), playback, playback},
    };
    vrel::board::SimulatedBoard simulatedBoard;
    vrel::board::setDriver(&simulatedBoard);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ScratchConfig config(c.options);
        TMainForm form;
        startUp(form, config.bootPath());
        const std::string summary = form.describe();
        EXPECT_NE(summary.find("Cell pressure:         " + c.pressure + "\n"), std::string::npos) << summary;
        EXPECT_NE(summary.find("Cell temperature:      " + c.temperature + "\n"), std::string::npos) << summary;
        EXPECT_EQ(summary.find("41.3"), std::string::npos) << summary;
        EXPECT_EQ(summary.find("21.3"), std::string::npos) << summary;
        // No example but config/devices sends its rows to a serial port.
        EXPECT_NE(summary.find("Serial output:         off\nAxis"), std::string::npos) << summary;
        EXPECT_NE(summary.find("Serial port:           not used (serial output off)\n"), std::string::npos) << summary;
        EXPECT_EQ(summary.find("/dev/tty"), std::string::npos) << summary;
        if (form.daqRecord.acquisitionMode == 1) {
            // The first cycles' conditions are those printed.
            for (int tick = 0; tick < 5; ++tick) form.DoTimer1();
            EXPECT_DOUBLE_EQ(form.daqRecord.pressureTemperatureSensors->getPressure(0), 100.0);
            EXPECT_DOUBLE_EQ(form.daqRecord.pressureTemperatureSensors->getTemperature(1), 45.0);
        }
        if (form.daqRecord.boardFile != nullptr) CloseDM7520(&form.daqRecord);
    }
    std::signal(SIGIO, SIG_IGN);
    vrel::board::setDriver(nullptr);
}

// Every analog output of every example drives a board channel of its own,
// its device switched on or not: an instrument copied from an example that
// switches a device on must not find it driving another's channel.
TEST(ExampleConfigurations, EveryAnalogOutputHasABoardChannelOfItsOwn) {
    namespace fs = std::filesystem;
    int examples = 0;
    for (const auto& entry : fs::directory_iterator(fs::path(VREL_SOURCE_DIR) / "config")) {
        const fs::path boot = entry.path() / "vrel.boot";
        if (!fs::is_regular_file(boot)) continue;
        ++examples;
        std::map<std::string, std::string> table;
        ASSERT_TRUE(Bootstrap::readFile(boot.string(), table));
        std::map<std::pair<int, int>, std::string> owner;
        auto claim = [&](int board, int channel, const std::string& who) {
            const auto [it, fresh] = owner.emplace(std::make_pair(board, channel), who);
            EXPECT_TRUE(fresh) << entry.path().filename() << ": " << who << " and " << it->second
                               << " both drive board " << board << " channel " << channel;
        };
        auto words = [&](const std::string& key) {
            std::vector<std::vector<std::string>> lines;
            const auto file = table.find(key);
            if (file == table.end()) return lines;
            std::istringstream in(scratchconfig::readText(entry.path() / file->second));
            for (std::string line; std::getline(in, line);) {
                std::istringstream split(line);
                std::vector<std::string> w{std::istream_iterator<std::string>(split), {}};
                if (!w.empty() && w[0][0] != '#') lines.push_back(w);
            }
            return lines;
        };
        for (const char* key : {"LINELOCK_0", "LINELOCK_1", "DETECTORLOCK", "MASSFLOWCONTROLLER", "PELTIERDRYER"}) {
            int board = -1, channel = -1;
            for (const auto& w : words(key)) {
                if (w.size() > 1 && w[0] == "RMM416_NUMBER") board = std::stoi(w[1]);
                if (w.size() > 1 && w[0] == "RMM416_CHANNEL") channel = std::stoi(w[1]);
            }
            if (board >= 0 && channel >= 0) claim(board, channel, key);
        }
        for (const auto& w : words("DATAAO"))
            if (w.size() > 3 && w[1] == "RMM416") claim(std::stoi(w[2]), std::stoi(w[3]), "the analog output of " + w[0]);
    }
    EXPECT_GE(examples, 9);
}

TEST(StartUp, MissingArgumentIsReported) {
    vrel::test::qtApp();
    TMainForm form;
    char prog[] = "vrel";
    char* argv[] = {prog, nullptr};
    testing::internal::CaptureStderr();
    EXPECT_FALSE(form.getArgs(1, argv));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "usage: vrel <bootstrap file>\n");
}

}  // namespace
