// Once the histories are full, a fit cycle's logging allocates nothing: the
// histories are rings that are overwritten in place. This program counts
// every operator new of the process.
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <string>

#include "lines/physicalconsts.h"
#include "logging/dataloggermanager.h"
#include "loggertest.h"
#include "tests/allocation_counter.h"

TEST(LoggerAllocation, NoAllocationPerValueOnceHistoriesAreFull) {
    LoggerScratch dir;
    dir.write("l.ini",
              "FIXED_RATE_SIZE 40\n"
              "VARIABLE_RATE_SIZE 15\n"
              "GAS_TORR P C Y TORR 0\n"
              "12CH4 12CH4 R Y PPM 0\n"
              "13CH4 13CH4 R Y PPM 0\n"
              "H2O H2O R N PPM 0\n"
              "SUM Sum R Y PPM 1 12CH4 13CH4\n"
              "DEL Del R Y DEL 2 12CH4 13CH4\n"
              "TOTAL Total R Y PPM 40 12CH4 13CH4\n"
              "D13 D13 R Y DEL 43 12CH4 13CH4\n"
              "DRY Dry R Y PPM 12 12CH4 H2O\n"
              "RATIO Ratio R N UNDEF 50 12CH4 13CH4 2\n"
              "FIT Fit R N UNDEF 5 1 0 0.75 1 1 0.5\n"
              "NOFIT NoFit R N UNDEF 5 1 0 1 1 1 0.5\n");
    DataLoggerManager manager(dir.path(), "l.ini");
    manager.initCarbonDelFunc(physicalConsts::isotopeConcsToDel);
    // No correction table read: every factor is 1.
    manager.initPPMCorrectFunc([table = IsotopeCorrectionTable{}](std::string name, double total, double amount) {
        return table.isotopeConcsScale1(std::move(name), total, amount);
    });
    manager.createSpectraParameterLoggers(1, 0, {"BL0", "BL1", "BL2", "BL3", "A0", "C0", "D0", "L0"},
                                          std::vector<bool>(8, true));

    std::map<std::string, double> conditions{{"GAS_TORR", 140.0}};
    std::map<std::string, double> results{{"12CH4", 2.0}, {"13CH4", 0.0222}, {"H2O", 5000.0}, {"OTHER", 1.0}};
    std::vector<double> parameters(8, 1.0);
    auto cycle = [&](int i) {
        const double now = 1000.0 + 0.08 * i;
        manager.setNumToAvg(3 + (i / 50) % 2);  // the rate changes now and then
        manager.setPrimaryData(REC_SIG, now, conditions);
        manager.setPrimaryData(REC_SIG, now, results);
        manager.setDependentData(REC_SIG, now);
        manager.setSpectraParameters(0, REC_SIG, now, parameters);
    };
    for (int i = 0; i < 400; ++i) cycle(i);  // fills every history
    ASSERT_EQ(manager.dlfr("D13")->getHistoryCount(), 40);
    ASSERT_EQ(manager.dlvr("D13")->getHistoryCount(), 15);

    const long before = allocations.load();
    for (int i = 400; i < 800; ++i) cycle(i);
    EXPECT_EQ(allocations.load() - before, 0);

    // The loggers kept logging meanwhile.
    EXPECT_EQ(manager.dlfr("SUM")->getNewestData(), 2.0222);
    EXPECT_NEAR(manager.dlfr("D13")->getNewestTime(), 0.08 * 799, 1e-9);

    // A reset keeps the storage: refilling allocates nothing either.
    manager.resetLoggers(2000.0);
    const long afterReset = allocations.load();
    for (int i = 0; i < 400; ++i) cycle(i);
    EXPECT_EQ(allocations.load() - afterReset, 0);
}
