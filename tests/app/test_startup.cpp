// The program's start-up on the example configuration of the simulated instrument.
#include <gtest/gtest.h>

#include <cmath>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <regex>
#include <unistd.h>

#include "app/vrelwin.h"
#include "core/bootstrap.h"
#include "core/ratemanager.h"
#include "io/pressuretemperaturesensors.h"
#include "io/serial_setup.h"
#include "io/rtdacquisition.h"
#include "platform/board/driver.h"
#include "platform/board/simulated_board.h"

namespace {

namespace fs = std::filesystem;

// The serial output opens its port at start-up: give it one end of a
// pseudo-terminal instead of the machine's serial device.
class PseudoTerminal {
public:
    PseudoTerminal() {
        master_ = ::posix_openpt(O_RDWR | O_NOCTTY);
        if (master_ >= 0 && ::grantpt(master_) == 0 && ::unlockpt(master_) == 0) slave_ = ::ptsname(master_);
    }
    ~PseudoTerminal() {
        if (master_ >= 0) ::close(master_);
    }
    const std::string& slave() const { return slave_; }

private:
    int master_ = -1;
    std::string slave_;
};

// A copy of config/sim in a scratch folder, with bootstrap switches turned
// on and the run mode of the settings file replaced.
class SimConfig {
public:
    SimConfig(std::initializer_list<const char*> switchesOn, const char* runMode = nullptr) {
        std::string name = (fs::temp_directory_path() / "vrel_startup_XXXXXX").string();
        dir_ = ::mkdtemp(name.data());
        const fs::path sim = fs::path(VREL_SOURCE_DIR) / "config/sim";
        for (const auto& entry : fs::directory_iterator(sim)) fs::copy(entry.path(), dir_ / entry.path().filename());

        std::string boot = read(dir_ / "vrel.boot");
        boot = std::regex_replace(boot, std::regex("(IniDir|SpecDir)( +)config/sim"), "$1$2" + dir_.string());
        for (const char* sw : switchesOn) {
            boot = std::regex_replace(boot, std::regex(std::string("(") + sw + " +)N"), "$1Y");
        }
        std::ofstream(dir_ / "vrel.boot") << boot;
        if (runMode != nullptr) {
            std::string settings = read(dir_ / "settings.ini");
            settings = std::regex_replace(settings, std::regex("\n1( +run mode)"), std::string("\n") + runMode + "$1");
            std::ofstream(dir_ / "settings.ini") << settings;
        }
        ::setenv("VREL_SERIAL0", pty_.slave().c_str(), 1);
        ::setenv("VREL_SERIAL1", pty_.slave().c_str(), 1);
        ::setenv("VREL_DM7520", (dir_ / "no-such-board").c_str(), 1);
        fs::create_directory(dir_ / "data");
        ::setenv("VREL_DATA_ROOT", (dir_ / "data").c_str(), 1);
    }
    ~SimConfig() { fs::remove_all(dir_); }
    std::string bootPath() const { return (dir_ / "vrel.boot").string(); }

    static std::string read(const fs::path& p) {
        std::ifstream in(p);
        return std::string((std::istreambuf_iterator<char>(in)), {});
    }

private:
    fs::path dir_;
    PseudoTerminal pty_;
};

// Runs the start-up; returns what it wrote to standard error.
std::string startUp(TMainForm& form, const std::string& bootPath) {
    char prog[] = "vrel";
    std::string arg = bootPath;
    char* argv[] = {prog, arg.data(), nullptr};
    EXPECT_TRUE(form.getArgs(2, argv));
    testing::internal::CaptureStderr();
    testing::internal::CaptureStdout();
    form.init();
    testing::internal::GetCapturedStdout();
    return testing::internal::GetCapturedStderr();
}

TEST(StartUp, ReadsTheSimulatedInstrumentsConfiguration) {
    SimConfig config({});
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
    EXPECT_EQ(d.region4Length[0], 440);
    EXPECT_EQ(d.rateManager->getFlowRate(), RateManager::FAST);
    EXPECT_GT(d.spectrumPoints, 400);  // the scan geometry is set up
    EXPECT_EQ(d.boardFile, nullptr);   // simulation runs without a board
    ASSERT_NE(d.pressureTemperatureSensors, nullptr);
    EXPECT_TRUE(std::isfinite(d.pressureTemperatureSensors->getPressure(0)));
    EXPECT_TRUE(serialInterfaceReady());
    EXPECT_EQ(d.multiRMM416, nullptr);
    EXPECT_TRUE(d.lineLocks.empty());
    EXPECT_NE(form.describe().find("simulation"), std::string::npos);
}

// With every output device switched on, the example files of the simulated
// instrument are read without a complaint and each device is built.
TEST(StartUp, ExampleDeviceFilesLoadCleanly) {
    SimConfig config({"RMM416_INSTALLED", "LINE_LOCK", "DATA_AO", "DETECTOR_LOCK"});
    TMainForm form;
    EXPECT_EQ(startUp(form, config.bootPath()), "");
    const VRELDAQType& d = form.daqRecord;
    EXPECT_NE(d.multiRMM416, nullptr);
    EXPECT_EQ(d.lineLocks.size(), 1u);
    EXPECT_NE(d.dataAO, nullptr);
    EXPECT_NE(d.detectorLock, nullptr);
}

TEST(StartUpDeathTest, BoardModeWithoutTheBoardEndsWithAFailureStatus) {
    SimConfig config({}, "0");
    ::unsetenv("VREL_BOARD");
    vrel::board::setDriver(nullptr);
    auto run = [&] {
        TMainForm form;
        char prog[] = "vrel";
        std::string arg = config.bootPath();
        char* argv[] = {prog, arg.data(), nullptr};
        form.getArgs(2, argv);
        form.init();
        std::exit(0);
    };
    EXPECT_EXIT(run(), testing::ExitedWithCode(255), "");
}

TEST(StartUp, BoardModeRunsOnTheSimulatedBoard) {
    SimConfig config({}, "0");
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

TEST(StartUp, MissingArgumentIsReported) {
    TMainForm form;
    char prog[] = "vrel";
    char* argv[] = {prog, nullptr};
    testing::internal::CaptureStderr();
    EXPECT_FALSE(form.getArgs(1, argv));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "usage: vrel <bootstrap file>\n");
}

}  // namespace
