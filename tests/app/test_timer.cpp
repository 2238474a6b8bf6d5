// The timer tick: the acquisition step by run mode and board state, the
// re-entry guard, and the quit path.
#include <gtest/gtest.h>

#include "app/vrelwin.h"
#include "cycle/acquisitionloop.h"
#include "core/inifileio.h"
#include "tests/qt_app.h"

namespace {

class Tick : public ::testing::Test {
protected:
    void SetUp() override {
        DefaultSetup(&form_.daqRecord, &form_.dataRecord);
        form_.daqRecord.boardFd = -1;  // no board: the board steps fail harmlessly
        form_.daqRecord.boardFile = nullptr;
    }
    QApplication& app_ = vrel::test::qtApp();  // before the main window, a window
    TMainForm form_;
};

TEST_F(Tick, BoardStateTable) {
    struct Case {
        int state;
        long cycles;
        int after;
    };
    // State 0 arms the transfer (the state is the board code's to move).
    // State 1 waits for the block; one that is overdue (here: never armed) is
    // reported and armed again from state 0.
    testing::internal::CaptureStderr();
    for (const Case& c : std::vector<Case>{{1, 0, 0}, {2, 1, 0}, {3, 1, 3}, {4, 2, 0}, {5, 0, 0}, {7, 0, 0}}) {
        SCOPED_TRACE(c.state);
        form_.daqRecord.acquisitionMode = 0;
        form_.daqRecord.acquisitionState = c.state;
        const long before = form_.cycle().calls();
        form_.DoTimer1();
        EXPECT_EQ(form_.cycle().calls() - before, c.cycles);
        EXPECT_EQ(form_.daqRecord.acquisitionState, c.after);
        EXPECT_EQ(form_.daqRecord.timerBusy, 0);
    }
    EXPECT_NE(testing::internal::GetCapturedStderr().find("no DMA block arrived"), std::string::npos);
}

TEST_F(Tick, SimulationAndPlayBackRunTheCycleEveryTickAndLeaveTheState) {
    for (int mode : {1, 2}) {
        form_.daqRecord.acquisitionMode = mode;
        form_.daqRecord.acquisitionState = 7;
        const long before = form_.cycle().calls();
        form_.DoTimer1();
        form_.DoTimer1();
        EXPECT_EQ(form_.cycle().calls() - before, 2);
        EXPECT_EQ(form_.daqRecord.acquisitionState, 7);
    }
}

TEST_F(Tick, BusyTickDoesNothingAndQuitEndsTheTicks) {
    form_.daqRecord.acquisitionMode = 1;
    form_.daqRecord.timerBusy = 1;
    form_.DoTimer1();
    EXPECT_EQ(form_.cycle().calls(), 0);
    EXPECT_EQ(form_.ticks(), 0);

    form_.daqRecord.timerBusy = 0;
    form_.setTickLimit(2);
    form_.DoTimer1();
    EXPECT_FALSE(form_.daqRecord.quitRequested);
    EXPECT_EQ(form_.daqRecord.timerBusy, 0);
    form_.DoTimer1();
    EXPECT_TRUE(form_.daqRecord.quitRequested);
    EXPECT_EQ(form_.daqRecord.timerBusy, 1);  // left set: no later tick runs
    form_.DoTimer1();
    EXPECT_EQ(form_.cycle().calls(), 2);
}

}  // namespace
