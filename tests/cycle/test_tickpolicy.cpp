// The gas handling of a timer tick: the manifold steps only while the flow is
// continuous, and the loggers average the rate's number of fits.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "core/inifileio.h"
#include "core/ratemanager.h"
#include "core/vreltypes.h"
#include "cycle/tickpolicy.h"
#include "gas/gasmanifold.h"
#include "logging/datalogger.h"
#include "logging/dataloggermanager.h"
#include "tests/gas/gastest.h"

namespace {

class TickPolicy : public BoardFixture {
protected:
    void SetUp() override {
        BoardFixture::SetUp();
        DefaultSetup(&daq_, &data_);
        dir.write("rates.ini",
                  "FAST y 1s 250 3 3 10 1 r.bmp\nSLOW y 1s 250 4 3 10 1 r.bmp\n"
                  "BATCH0 y 1s 250 5 3 10 1 r.bmp\nBATCH1 y 1s 250 6 3 10 1 r.bmp\n");
        rates_ = std::make_unique<RateManager>(dir.path(), "rates.ini");
        dir.write("kez.ini", "UNK 1 60 Sample\nREF 9 30 Tank\nKEZ_ENABLED Y\nRMM416_NUMBER 0\n");
        testing::internal::CaptureStdout();
        manifold_ = std::make_unique<GasManifold>(dir.path(), "kez.ini", &daq_, rmm.get());
        testing::internal::GetCapturedStdout();
        daq_.rateManager = rates_.get();
        daq_.gasManifold = manifold_.get();
    }
    int bits() const { return rmm->getPort(0, 'A') | rmm->getPort(0, 'B') << 8; }

    VRELDAQType daq_{};
    VRELDataType data_{};
    std::unique_ptr<RateManager> rates_;
    std::unique_ptr<GasManifold> manifold_;
};

TEST_F(TickPolicy, TheManifoldStepsOnlyInContinuousFlows) {
    struct Case {
        RateManager::flowRate flow;
        int bits;
    };
    // A continuous flow opens the first valve of the cycle (the reference,
    // valve 9: port B line 0); in a batch flow the manifold is left to the
    // batch prompts.
    const std::vector<Case> cases = {{RateManager::BATCH0, 0}, {RateManager::BATCH1, 0},
                                     {RateManager::FAST, 0x0100}, {RateManager::SLOW, 0x0100}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.flow);
        manifold_->restart();
        rates_->changeFlow(c.flow);
        ASSERT_EQ(rates_->getFlowRate(), c.flow);
        testing::internal::CaptureStderr();
        runTickPolicy(&daq_, false);
        testing::internal::GetCapturedStderr();
        EXPECT_EQ(bits(), c.bits);
    }
}

TEST_F(TickPolicy, LoggersAverageTheRatesFits) {
    dir.write("loggers.ini", "FIXED_RATE_SIZE 100\nVARIABLE_RATE_SIZE 10\nCH4 CH4 R Y PPM 0\n");
    DataLoggerManager loggers(dir.path(), "loggers.ini");
    daq_.dataLoggerManager = &loggers;
    daq_.gasManifold = nullptr;
    for (auto [flow, fits] : std::vector<std::pair<RateManager::flowRate, int>>{{RateManager::SLOW, 4},
                                                                                  {RateManager::BATCH1, 6}}) {
        rates_->changeFlow(flow);
        runTickPolicy(&daq_, true);
        ASSERT_NE(loggers.dlvr("CH4"), nullptr);
        EXPECT_EQ(loggers.dlvr("CH4")->getNumToAvg(), fits);
    }
}

}  // namespace
