// The logger definitions of the simulated two-laser instrument: they load
// without a complaint, define every key of the fit cycle, and derive the
// methane total and 13C delta with the physical constants' hooks.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "lines/physicalconsts.h"
#include "logging/dataloggermanager.h"

TEST(SimLoggers, LoadCleanlyAndDeriveTheMethaneQuantities) {
    const std::string dir = std::string(VREL_SOURCE_DIR) + "/config/sim2";
    testing::internal::CaptureStderr();
    DataLoggerManager manager(dir, "loggers.ini");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    ASSERT_TRUE(manager.isRead());

    // The conditions and hardware keys of a one-laser cycle without dryer,
    // dilution or detector lock, and the fitted isotopologues.
    for (const char* key : {"GAS_TORR", "GAS_CELSIUS", "AMB_CELSIUS", "RINGDOWN_0", "TAUGA_0", "HZ", "SIGNAL",
                            "SIGNAL2", "SIGNAL3", "SIGNAL4", "SIGNAL5", "SIGNAL6", "SIGNALSTDEV", "YGND",
                            "YGNDSTDEV", "LTC0_BITS", "LTC0_VOLTS", "LASER0_OFFSET", "AIN5", "AIN6", "AIN7", "12CH4",
                            "13CH4", "CH4", "D13C"}) {
        EXPECT_NE(manager.dlfr(key), nullptr) << key;
    }
    EXPECT_EQ(manager.getConditionsLoggers().size(), 5u);
    EXPECT_EQ(manager.getHardwareLoggers().size(), 16u);
    EXPECT_EQ(manager.getResultsLoggers().size(), 4u);

    manager.initCarbonDelFunc(physicalConsts::isotopeConcsToDel);
    manager.initPPMCorrectFunc([table = IsotopeCorrectionTable{}](std::string name, double total, double amount) {
        return table.isotopeConcsScale1(std::move(name), total, amount);
    });
    const double c12 = 1.9, c13 = 0.0211;
    manager.setPrimaryData(REC_SIG, 100.0, {{"12CH4", c12}, {"13CH4", c13}, {"GAS_TORR", 140.0}});
    manager.setDependentData(REC_SIG, 100.0);
    // The correction table is not read here: every factor is 1.
    EXPECT_DOUBLE_EQ(manager.dlfr("CH4")->getNewestData(), c12 + c13);
    EXPECT_NEAR(manager.dlfr("D13C")->getNewestData(), (c13 / c12 / physicalConsts::PDB_CARBON - 1.0) * 1000.0,
                1e-9);
    EXPECT_EQ(manager.dlfr("D13C")->getUnits(), "del");
}
