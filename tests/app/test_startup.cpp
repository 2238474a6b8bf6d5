// The program's start-up on the example configuration of the simulated instrument.
#include <unistd.h>
#include <gtest/gtest.h>

#include "app/vrelwin.h"
#include "io/pressuretemperaturesensors.h"
#include "io/serial_setup.h"

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <fcntl.h>
#include <stdlib.h>
#include "core/bootstrap.h"
#include "core/ratemanager.h"

namespace {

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

TEST(StartUp, ReadsTheSimulatedInstrumentsConfiguration) {
    ASSERT_EQ(::chdir(VREL_SOURCE_DIR), 0);
    PseudoTerminal pty;
    ASSERT_FALSE(pty.slave().empty());
    ::setenv("VREL_SERIAL0", pty.slave().c_str(), 1);
    ::setenv("VREL_SERIAL1", pty.slave().c_str(), 1);
    TMainForm form;
    char prog[] = "vrel";
    char boot[] = "config/sim/vrel.boot";
    char* argv[] = {prog, boot, nullptr};
    ASSERT_TRUE(form.getArgs(2, argv));
    testing::internal::CaptureStderr();
    testing::internal::CaptureStdout();
    form.init();
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_NE(out.find("Reading config/sim/settings.ini"), std::string::npos);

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
    ASSERT_NE(d.pressureTemperatureSensors, nullptr);
    EXPECT_TRUE(std::isfinite(d.pressureTemperatureSensors->getPressure(0)));
    EXPECT_TRUE(serialInterfaceReady());
    EXPECT_NE(form.describe().find("simulation"), std::string::npos);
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

namespace {

// With every output device switched on, the example files of the simulated
// instrument are read without a complaint and each device is built.
TEST(StartUp, ExampleDeviceFilesLoadCleanly) {
    ASSERT_EQ(::chdir(VREL_SOURCE_DIR), 0);
    PseudoTerminal pty;
    ::setenv("VREL_SERIAL0", pty.slave().c_str(), 1);
    ::setenv("VREL_SERIAL1", pty.slave().c_str(), 1);

    std::ifstream in("config/sim/vrel.boot");
    std::string text((std::istreambuf_iterator<char>(in)), {});
    for (const char* sw : {"RMM416_INSTALLED", "LINE_LOCK", "DATA_AO", "DETECTOR_LOCK"}) {
        const std::size_t at = text.find(std::string(sw) + " ");
        ASSERT_NE(at, std::string::npos) << sw;
        const std::size_t value = text.find('N', at + std::strlen(sw));
        text[value] = 'Y';
    }
    const std::string bootPath = (std::filesystem::temp_directory_path() / "vrel_devices.boot").string();
    std::ofstream(bootPath) << text;

    TMainForm form;
    char prog[] = "vrel";
    std::string bootArg = bootPath;
    char* argv[] = {prog, bootArg.data(), nullptr};
    ASSERT_TRUE(form.getArgs(2, argv));
    testing::internal::CaptureStderr();
    testing::internal::CaptureStdout();
    form.init();
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    std::filesystem::remove(bootPath);

    const VRELDAQType& d = form.daqRecord;
    EXPECT_NE(d.multiRMM416, nullptr);
    EXPECT_EQ(d.lineLocks.size(), 1u);
    EXPECT_NE(d.dataAO, nullptr);
    EXPECT_NE(d.detectorLock, nullptr);
}

}  // namespace
