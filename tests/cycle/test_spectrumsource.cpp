// The spectrum sources: which one a run mode gets, and what the end of a run
// does to the board.
#include <gtest/gtest.h>

#include <csignal>
#include <string>
#include <vector>

#include "core/inifileio.h"
#include "core/vreltypes.h"
#include "cycle/simulator.h"
#include "cycle/spectrumsource.h"
#include "io/rtdacquisition.h"
#include "platform/board/driver.h"
#include "platform/board/recording_driver.h"

namespace {

using vrel::board::RecordingDriver;

TEST(SpectrumSource, RunModeChoosesTheSource) {
    struct Case {
        int runMode;
        int mode;
        bool measures;
        bool onBoard;
    };
    // A mode that names no source runs the simulation, as it always ran the
    // cycle on every tick.
    const std::vector<Case> cases = {
        {0, 0, true, true}, {1, 1, true, false}, {2, 2, false, false}, {-1, 1, true, false}, {7, 1, true, false}};
    SpectrumSimulator simulator;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.runMode);
        auto source = makeSpectrumSource(c.runMode, simulator);
        ASSERT_NE(source, nullptr);
        EXPECT_EQ(source->mode(), c.mode);
        EXPECT_EQ(source->measures(), c.measures);
        EXPECT_EQ(source->onBoard(), c.onBoard);
    }
}

class SourceStop : public ::testing::Test {
protected:
    void SetUp() override {
        vrel::board::setDriver(&driver_);
        DefaultSetup(&daq_, &data_);
        RTDSetup(&daq_, &data_);
        ASSERT_TRUE(OpenDM7520(&daq_));
    }
    void TearDown() override {
        if (daq_.boardFile != nullptr) CloseDM7520(&daq_);
        std::signal(SIGIO, SIG_IGN);
        vrel::board::setDriver(nullptr);
    }

    RecordingDriver driver_;
    VRELDAQType daq_{};
    VRELDataType data_{};
    SpectrumSimulator simulator_;
};

// The board's D/A 1 goes to 0 V, the outputs settle, and only then is the
// board closed: every later board request fails instead of reaching it.
TEST_F(SourceStop, TheBoardSourceReleasesTheBoardAfterTheSettling) {
    auto source = makeSpectrumSource(0, simulator_);
    std::vector<std::string> steps;
    std::size_t requestsAtSettle = 0;
    bool openAtSettle = false;
    const std::size_t before = driver_.requests.size();
    source->stop(
        &daq_,
        [&] {
            requestsAtSettle = driver_.requests.size();
            openAtSettle = daq_.boardFile != nullptr;
            steps.push_back("settle");
        },
        [&](const std::string& name) { steps.push_back(name); });
    EXPECT_EQ(steps, (std::vector<std::string>{"SetAO 0 0.0", "settle", "CloseDM7520"}));
    EXPECT_TRUE(openAtSettle);
    EXPECT_GT(requestsAtSettle, before) << "the D/A write comes before the settling";
    EXPECT_EQ(daq_.boardFile, nullptr);
    EXPECT_EQ(daq_.boardFd.load(), -1);
}

// Without the board as their source the others leave an open board alone
// (its analog outputs may serve them) and still let the outputs settle.
TEST_F(SourceStop, OtherSourcesOnlySettle) {
    for (int mode : {1, 2}) {
        SCOPED_TRACE(mode);
        auto source = makeSpectrumSource(mode, simulator_);
        const std::size_t before = driver_.requests.size();
        int settled = 0;
        std::vector<std::string> steps;
        source->stop(&daq_, [&] { ++settled; }, [&](const std::string& name) { steps.push_back(name); });
        EXPECT_EQ(settled, 1);
        EXPECT_TRUE(steps.empty());
        EXPECT_EQ(driver_.requests.size(), before);
        EXPECT_NE(daq_.boardFile, nullptr);
    }
}

}  // namespace
