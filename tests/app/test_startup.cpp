// The program's start-up on the example configuration of the simulated instrument.
#include <unistd.h>
#include <gtest/gtest.h>

#include "app/vrelwin.h"
#include "io/pressuretemperaturesensors.h"
#include "io/serial_setup.h"

#include <cmath>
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
