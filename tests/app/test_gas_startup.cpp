// Start-up builds the gas-handling devices behind their switches and starts
// the valve sequencer on the rate table's flow.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "app/vrelwin.h"
#include "core/ratemanager.h"
#include "gas/gasmanifold.h"
#include "gas/massflowcontroller.h"
#include "gas/peltierdryer.h"
#include "gas/valvecontroller.h"
#include "tests/app/scratchconfig.h"

namespace {

using scratchconfig::readText;

// config/sim copied to a scratch folder with the given switches turned on.
class GasConfig : public scratchconfig::ScratchConfig {
public:
    explicit GasConfig(std::vector<std::string> switchesOn) : ScratchConfig(scratchconfig::Options().switchesOn(std::move(switchesOn))) {}

    // Runs the start-up; returns what it wrote on standard error.
    std::string startUp(TMainForm& form) const {
        scratchconfig::Captured captured = scratchconfig::startUp(form, bootPath());
        out = std::move(captured.out);
        return captured.err;
    }
    mutable std::string out;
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
