// The tick and the board's completion notice share the acquisition state.
// The notice comes as a signal on the tick's own thread, so it can land while
// the tick runs a cycle, between the tick's reading of the state and its
// change of it. A recording driver delivers it there (while the cycle's
// re-arming polls the A/D FIFO) and the block must survive for the next tick.
#include <gtest/gtest.h>

#include <csignal>
#include <memory>
#include <string>
#include <vector>

#include "app/vrelwin.h"
#include "cycle/acquisitionloop.h"
#include "io/rtdacquisition.h"
#include "io/rtddma.h"
#include "platform/board/driver.h"
#include "platform/board/recording_driver.h"
#include "platform/system/clock.h"
#include "tests/app/scratchconfig.h"

namespace {

using scratchconfig::Options;
using scratchconfig::ScratchConfig;
using vrel::board::RecordingDriver;

// A board whose counter lets every arming start at once and whose A/D FIFO
// holds data after the pacer started. With `deliverAtFifo` set, the next
// FIFO reading first delivers the completion notice (interrupt status 0).
class RacingBoard {
public:
    RacingBoard() {
        fake.failure = [this](const RecordingDriver::Request& r) {
            if (r.isWrite() && r.reg() == 0x0A && r.area() == 0) pacerRunning_ = false;  // pacer stopped
            return 0;
        };
        fake.reader = [this](int area, int reg) -> std::uint32_t {
            if (area != 0) return 0;
            if (reg == 0x0A) pacerRunning_ = true;  // reading starts the pacer
            if (reg == 0x13) return pacerRunning_ ? 1000 : 100;  // outside the window, then inside it
            if (reg == 0x04) {
                if (deliverAtFifo) {
                    deliverAtFifo = false;
                    InterruptHandler();
                }
                return 0x0100;  // not empty
            }
            return 0;
        };
    }
    std::size_t transfers() const { return fake.count(vrel::board::kTransferIfReady); }

    RecordingDriver fake;
    bool deliverAtFifo = false;

private:
    bool pacerRunning_ = false;
};

class TickRace : public ::testing::Test {
protected:
    void SetUp() override {
        vrel::clock::set(&clock_);
        vrel::board::setDriver(&board_.fake);
        config_ = std::make_unique<ScratchConfig>(Options().runMode("0"));
        form_ = std::make_unique<TMainForm>();
        scratchconfig::startUp(*form_, config_->bootPath());
        ASSERT_NE(form_->daqRecord.boardFile, nullptr);
        // The first tick installs the handler and arms.
        form_->DoTimer1();
        ASSERT_EQ(GetAcquisitionState(&form_->daqRecord), 1);
    }
    void TearDown() override {
        form_.reset();
        std::signal(SIGIO, SIG_IGN);
        vrel::board::setDriver(nullptr);
        vrel::clock::set(nullptr);
    }

    vrel::clock::VirtualClock clock_{1.7e9};
    RacingBoard board_;
    std::unique_ptr<ScratchConfig> config_;
    std::unique_ptr<TMainForm> form_;
};

TEST_F(TickRace, ABlockArrivingDuringTheTicksCycleIsKept) {
    struct Case {
        std::string name;
        int stateRead;     // what the tick finds
        int stateAfter;    // the block the notice brought, waiting
        int cyclesNext;    // cycle calls of the next tick, which takes it
        int transfersNext;
    };
    const std::vector<Case> cases = {
        // Overflow: the cycle, the overflow's block, the cycle again; its
        // re-arming is completed at once and the block is transferred (3).
        {"overflow", 4, 3, 1, 0},
        // Re-armed while a block is processed: the re-armed block completes
        // (4), and the next tick takes it as an overflow.
        {"re-armed", 2, 4, 2, 1},
    };
    VRELDAQType& daq = form_->daqRecord;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetAcquisitionState(&daq, c.stateRead);
        board_.deliverAtFifo = true;
        form_->DoTimer1();
        EXPECT_FALSE(board_.deliverAtFifo) << "the notice was delivered inside the tick";
        EXPECT_EQ(GetAcquisitionState(&daq), c.stateAfter);

        const long calls = form_->cycle().calls();
        const std::size_t transfers = board_.transfers();
        form_->DoTimer1();
        EXPECT_EQ(form_->cycle().calls() - calls, c.cyclesNext);
        EXPECT_EQ(board_.transfers() - transfers, static_cast<std::size_t>(c.transfersNext));
        EXPECT_EQ(daq.timerBusy, 0);
    }
}

}  // namespace
