// Start-up builds the gas-handling devices behind their switches and starts
// the valve sequencer on the rate table's flow.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>

#include "app/vrelwin.h"
#include "core/ratemanager.h"
#include "gas/gasmanifold.h"
#include "gas/massflowcontroller.h"
#include "gas/peltierdryer.h"
#include "gas/valvecontroller.h"

namespace {

namespace fs = std::filesystem;

std::string readText(const fs::path& p) {
    std::ifstream in(p);
    return std::string((std::istreambuf_iterator<char>(in)), {});
}

// config/sim copied to a scratch folder with the given switches turned on.
class GasConfig {
public:
    explicit GasConfig(std::initializer_list<const char*> switchesOn) {
        std::string name = (fs::temp_directory_path() / "vrel_gasstart_XXXXXX").string();
        dir_ = ::mkdtemp(name.data());
        for (const auto& e : fs::directory_iterator(fs::path(VREL_SOURCE_DIR) / "config/sim"))
            fs::copy(e.path(), dir_ / e.path().filename());
        std::string boot = readText(dir_ / "vrel.boot");
        boot = std::regex_replace(boot, std::regex("(IniDir|SpecDir)( +)config/sim"), "$1$2" + dir_.string());
        for (const char* sw : switchesOn) boot = std::regex_replace(boot, std::regex(std::string("(") + sw + " +)N"), "$1Y");
        std::ofstream(dir_ / "vrel.boot") << boot;
        master_ = ::posix_openpt(O_RDWR | O_NOCTTY);
        if (master_ >= 0 && ::grantpt(master_) == 0 && ::unlockpt(master_) == 0) {
            ::setenv("VREL_SERIAL0", ::ptsname(master_), 1);
            ::setenv("VREL_SERIAL1", ::ptsname(master_), 1);
        }
        ::setenv("VREL_DM7520", (dir_ / "no-such-board").c_str(), 1);
        fs::create_directory(dir_ / "data");
        ::setenv("VREL_DATA_ROOT", (dir_ / "data").c_str(), 1);
    }
    ~GasConfig() {
        if (master_ >= 0) ::close(master_);
        fs::remove_all(dir_);
    }
    const fs::path& dir() const { return dir_; }

    // Runs the start-up; returns what it wrote on standard error.
    std::string startUp(TMainForm& form) const {
        char prog[] = "vrel";
        std::string arg = (dir_ / "vrel.boot").string();
        char* argv[] = {prog, arg.data(), nullptr};
        EXPECT_TRUE(form.getArgs(2, argv));
        testing::internal::CaptureStderr();
        testing::internal::CaptureStdout();
        form.init();
        out = testing::internal::GetCapturedStdout();
        return testing::internal::GetCapturedStderr();
    }
    mutable std::string out;

private:
    fs::path dir_;
    int master_ = -1;
};

TEST(GasStartUp, SequencerStartsOnTheRateTablesFlowAndDevicesStayOff) {
    GasConfig config({});
    TMainForm form;
    EXPECT_EQ(config.startUp(form), "");
    const VRELDAQType& d = form.daqRecord;
    ASSERT_NE(d.valveController, nullptr);
    EXPECT_NE(config.out.find("Initializing valve control system.\n"), std::string::npos);
    // The simulated instrument's rate table starts in FAST.
    ASSERT_EQ(d.rateManager->getFlowRate(), RateManager::FAST);
    EXPECT_EQ(d.valveController->currFlowRate, valveSeq::FAST);
    ASSERT_NE(d.valveController->currentSequence(), nullptr);
    EXPECT_EQ(d.valveController->currentSequence()->getName(), "Fast Flush");
    EXPECT_EQ(d.gasManifold, nullptr);
    EXPECT_EQ(d.massFlowController, nullptr);
    EXPECT_EQ(d.peltierDryer, nullptr);
}

TEST(GasStartUp, SwitchedDevicesAreBuiltFromTheExampleFiles) {
    GasConfig config({"RMM416_INSTALLED", "GAS_MANIFOLD", "MASS_FLOW_CONTROL", "PELTIER"});
    const std::string dryerBefore = readText(config.dir() / "dryer.ini");
    TMainForm form;
    EXPECT_EQ(config.startUp(form), "");
    const VRELDAQType& d = form.daqRecord;
    ASSERT_NE(d.gasManifold, nullptr);
    ASSERT_NE(d.massFlowController, nullptr);
    ASSERT_NE(d.peltierDryer, nullptr);
    EXPECT_TRUE(d.gasManifold->enabled);
    EXPECT_EQ(d.massFlowController->getTargetIdx(), 0);
    EXPECT_EQ(d.peltierDryer->getTemp(), 5);
    EXPECT_NE(config.out.find("Initializing gas manifold controller.\n"), std::string::npos);
    EXPECT_EQ(readText(config.dir() / "dryer.ini"), dryerBefore);
}

}  // namespace
