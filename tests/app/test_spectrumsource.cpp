// The main window takes its spectra from the source of the run mode read at
// start-up, for the whole run.
#include <gtest/gtest.h>

#include <csignal>
#include <memory>

#include "app/vrelwin.h"
#include "cycle/acquisitionloop.h"
#include "cycle/spectrumsource.h"
#include "io/rtddma.h"
#include "platform/board/driver.h"
#include "platform/board/simulated_board.h"
#include "tests/app/scratchconfig.h"

namespace {

using scratchconfig::Options;
using scratchconfig::ScratchConfig;

TEST(WindowSource, TheStartUpRunModeHoldsForTheWholeRun) {
    vrel::board::SimulatedBoard board;
    vrel::board::setDriver(&board);
    {
        ScratchConfig config(Options().runMode("0"));
        TMainForm form;
        scratchconfig::startUp(form, config.bootPath());
        ASSERT_NE(form.daqRecord.boardFile, nullptr);
        EXPECT_TRUE(form.spectrumSource().onBoard());

        // A run mode written into the record later changes nothing: the tick
        // arms the board's transfer and runs no simulated cycle.
        form.daqRecord.acquisitionMode = 1;
        ASSERT_EQ(GetAcquisitionState(&form.daqRecord), 0);
        for (int tick = 0; tick < 1000 && GetAcquisitionState(&form.daqRecord) == 0; ++tick) form.DoTimer1();
        EXPECT_NE(GetAcquisitionState(&form.daqRecord), 0);
        EXPECT_EQ(form.cycle().calls(), 0);

        // The end releases the board.
        form.daqRecord.stayInOS = 1;
        form.Exit();
        EXPECT_EQ(form.daqRecord.boardFile, nullptr);
    }
    std::signal(SIGIO, SIG_IGN);
    vrel::board::setDriver(nullptr);
}

}  // namespace
