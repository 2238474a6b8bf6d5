// The whole acquisition path on the simulated board: set-up, run start, the
// tick's state machine with SIGIO-delivered blocks, overflow, a lost block,
// and the halt.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <time.h>
#include <vector>

#include "core/bootstrap.h"
#include "core/inifileio.h"
#include "core/ratemanager.h"
#include "core/vreltypes.h"
#include "io/rtdacquisition.h"
#include "io/rtddma.h"
#include "platform/board/simulated_board.h"
#include "tests/core/testutil.h"

namespace {

namespace fs = std::filesystem;
using vrel::board::SimulatedBoard;
using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;

void sleepMs(int ms) {
    timespec t{0, ms * 1000000L};
    nanosleep(&t, nullptr);
}

double nowSeconds() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
}

// The board runs in real time and the machine may be loaded: states are
// awaited, each with a bound far beyond what the board needs.
constexpr double kPatience = 30.0;

template <class F>
bool eventually(F done) {
    const double end = nowSeconds() + kPatience;
    while (!done()) {
        if (nowSeconds() > end) return false;
        sleepMs(1);
    }
    return true;
}

class SimulatedRun : public ::testing::Test {
protected:
    void SetUp() override { vrel::board::setDriver(&board); }
    void TearDown() override {
        if (daq.boardFile != nullptr) CloseDM7520(&daq);
        signal(SIGIO, SIG_IGN);
        vrel::board::setDriver(nullptr);
    }
    void start(const std::string& lasers, int n, int nAvg) {
        std::ofstream(dir / "boot.txt") << "NUM_LASERS " << lasers << "\nINST_NAME Standard\n";
        std::ofstream(dir / "rates.txt") << "FAST\ty\t1s\t" << nAvg << "\t1\t3\t10\t1\ticon.bmp\n";
        boot = std::make_unique<Bootstrap>((dir / "boot.txt").string());
        rates = std::make_unique<RateManager>(dir.string(), "rates.txt");
        DefaultSetup(&daq, &data);
        daq.bootstrap = boot.get();
        daq.rateManager = rates.get();
        daq.spectraPerScan = n;
        daq.NSparse = 4;
        daq.rampStartVoltage = {1.0, 1.5};
        daq.rampEndVoltage = {3.0, 3.5};
        RTDSetup(&daq, &data);
        ASSERT_TRUE(OpenDM7520(&daq));
        ConfigureDO(&daq);
        InitBuffers(&daq, &data);
        StartDAQ(&daq, &data);
        SetAcquisitionState(&daq, 0);
    }
    // The tick until a block is ready for co-adding (state 3).
    bool tickUntilBlock() {
        bool unexpected = false;
        const bool ready = eventually([&] {
            const int state = GetAcquisitionState(&daq);
            if (state == 0) StartupAI(&daq, &data);
            else if (state == 1) CheckDMATimeout(&daq);
            else if (state != 3) unexpected = true;
            return state == 3 || unexpected;
        });
        return ready && !unexpected;
    }
    // What the co-adding does with a block once it has read it.
    void consumeBlock() {
        SetAcquisitionState(&daq, GetAcquisitionState(&daq) == 3 ? 0 : 3);
        daq.savedNLoop = daq.scansToCoadd;
        StartDMAatEdge(&daq);
    }
    double volts(int sample, int channel) const {
        const int c = std::min(channel, kAIChannels - 1);  // channel 8 has channel 7's settings
        return (BigBuffer[sample] >> 3) * Calc_AI_VoltsPerBit(daq.aiGain[c], daq.aiRange[c]);
    }

    ScratchDir scratch;
    fs::path dir{scratch.path()};
    SimulatedBoard board;
    std::unique_ptr<Bootstrap> boot;
    std::unique_ptr<RateManager> rates;
    VRELDAQType daq;
    VRELDataType data;
};

// The spectrum's light as a fraction of the line-free ramp: recovers the
// absorption lines the board was given.
std::vector<double> transmission(const std::vector<double>& sum, int count, int rampEnd) {
    std::vector<double> t(rampEnd);
    for (int i = 0; i < rampEnd; ++i) {
        const double frac = static_cast<double>(i) / (rampEnd - 1);
        const double base = SimulatedBoard::kRampStartVolts +
                            (SimulatedBoard::kRampEndVolts - SimulatedBoard::kRampStartVolts) * frac;
        t[i] = (sum[i] / count - SimulatedBoard::kDarkVolts) / base;
    }
    return t;
}

template <class Lines>
void expectLines(const std::vector<double>& t, const Lines& lines, const std::string& name) {
    const int n = static_cast<int>(t.size());
    for (const auto& line : lines) {
        const int centre = static_cast<int>(std::lround(line.centre * (n - 1)));
        const int halfWindow = static_cast<int>(2 * line.width * n);
        auto begin = t.begin() + std::max(0, centre - halfWindow);
        auto end = t.begin() + std::min(n, centre + halfWindow + 1);
        const auto deepest = std::min_element(begin, end);
        const double position = static_cast<double>(deepest - t.begin()) / (n - 1);
        EXPECT_NEAR(position, line.centre, 0.004) << name;
        EXPECT_NEAR(1.0 - *deepest, line.depth, 0.02) << name;
    }
}

TEST_F(SimulatedRun, BlocksArriveBySigioAtSpectrumBoundaries) {
    start("1", 8, 8);
    // The board plays the ramp it was given.
    const auto played = board.dacFifo(1);
    ASSERT_EQ(played.size(), 8192u);
    for (int i = 0; i < 8192; ++i) ASSERT_EQ(played[i], data.dac1Samples[i]) << i;

    const int L = daq.samplesPerSpectrum;
    for (int block = 0; block < 3; ++block) {
        ASSERT_TRUE(tickUntilBlock()) << "block " << block;
        EXPECT_EQ(GetAcquisitionRunning(&daq), 0);
        EXPECT_EQ(itStat.load(), 0);
        const int N = daq.scansToCoadd;
        ASSERT_EQ(N, 8);
        ASSERT_EQ(DMAtransferthreshold.load(), N * L * 2);

        std::vector<double> sum(daq.rampEnd, 0.0);
        for (int s = 0; s < N; ++s) {
            const int first = s * L;
            // Every spectrum starts on the ramp: the block began at a boundary.
            for (int i = 0; i < L; ++i) {
                const int tag = BigBuffer[first + i] & 7;
                ASSERT_EQ(tag, i < daq.rampEnd ? 2 : 3) << "block " << block << " spectrum " << s << " sample " << i;
            }
            for (int i = 0; i < daq.rampEnd; ++i) sum[i] += volts(first + i, 0);
            // Spectrum s carries auxiliary channel s + 1 after its signal samples.
            double aux = 0.0;
            for (int j = daq.auxFirstSample; j < daq.auxBlockSamples; ++j) aux += volts(first + daq.signalSamples + j, s + 1);
            aux /= daq.auxBlockSamples - daq.auxFirstSample;
            EXPECT_NEAR(aux, SimulatedBoard::kAuxVolts[s], 0.005) << "channel " << s + 1;
        }
        expectLines(transmission(sum, N, daq.rampEnd), SimulatedBoard::kLaser0Lines, "laser 0");

        // The ring-down after the ramp: a log-linear fit of the mean decay.
        double sx = 0, sy = 0, sxx = 0, sxy = 0;
        int m = 0;
        for (int i = daq.ringDownStart; i < daq.ringDownStart + 40; ++i) {
            double v = 0.0;
            for (int s = 0; s < N; ++s) v += volts(s * L + i, 0);
            v = v / N - SimulatedBoard::kDarkVolts;
            const double x = i - daq.ringDownStart;
            sx += x, sy += std::log(v), sxx += x * x, sxy += x * std::log(v), ++m;
        }
        const double slope = (m * sxy - sx * sy) / (m * sxx - sx * sx);
        EXPECT_NEAR(-1.0 / slope, SimulatedBoard::kRingDownSamples, 2.0);

        consumeBlock();
        // Armed (the next block may already be in): a transfer is in progress
        // until the block has been taken.
        const int running = GetAcquisitionRunning(&daq);
        const int state = GetAcquisitionState(&daq);
        EXPECT_TRUE(state == 1 || state == 3) << state;
        EXPECT_TRUE(running == 1 || state == 3) << running;
    }

    // Halt: the transfer in progress ends, then the run stops.
    ASSERT_TRUE(tickUntilBlock());
    EXPECT_TRUE(WaitForTransferEnd(&daq, 1.0));
    StopDAQ(&daq);
    const auto level = board.dacFifo(1);
    ASSERT_EQ(level.size(), 8192u);
    EXPECT_EQ(level[0], 0u);  // laser-off level 0 V
    CloseDM7520(&daq);
    EXPECT_EQ(board.dmaMode(), -1);
}

TEST_F(SimulatedRun, TwoLasersAlternateWithinTheBlock) {
    start("2", 2, 6);
    ASSERT_TRUE(tickUntilBlock());
    const int L = daq.samplesPerSpectrum;
    ASSERT_EQ(daq.scansToCoadd, 6);
    std::vector<double> sum[2] = {std::vector<double>(daq.rampEnd, 0.0), std::vector<double>(daq.rampEnd, 0.0)};
    for (int s = 0; s < 6; ++s) {
        const int laser = s % 2;
        EXPECT_EQ(BigBuffer[s * L] & 7, laser == 0 ? 2 : 1) << s;
        EXPECT_EQ(BigBuffer[s * L + daq.rampEnd] & 7, 3) << s;
        for (int i = 0; i < daq.rampEnd; ++i) sum[laser][i] += volts(s * L + i, 0);
        // Auxiliary channels 1-4 after spectrum 0's signal, 5-8 after spectrum 1's.
        const double aux = volts(s * L + daq.signalSamples + daq.auxBlockSamples - 1, 1 + 4 * laser);
        EXPECT_NEAR(aux, SimulatedBoard::kAuxVolts[4 * laser], 0.02) << s;
    }
    expectLines(transmission(sum[0], 3, daq.rampEnd), SimulatedBoard::kLaser0Lines, "laser 0");
    expectLines(transmission(sum[1], 3, daq.rampEnd), SimulatedBoard::kLaser1Lines, "laser 1");
}

TEST_F(SimulatedRun, ABlockArrivingWhileTheLastIsProcessedIsTakenAsOverflow) {
    start("1", 8, 4);
    ASSERT_TRUE(tickUntilBlock());
    // Re-armed in state 3 (the previous block still being processed): state
    // 2, and 4 once the next block is complete.
    ASSERT_EQ(StartDMAatEdge(&daq), 0);
    const int armed = GetAcquisitionState(&daq);
    EXPECT_TRUE(armed == 2 || armed == 4) << armed;
    ASSERT_TRUE(eventually([&] { return GetAcquisitionState(&daq) != 2; }));
    ASSERT_EQ(GetAcquisitionState(&daq), 4);
    BigBuffer[0] = 0x7FFF;  // not a board word: shows whether the block is taken
    HandleOverflow(&daq, &data);
    EXPECT_EQ(GetAcquisitionState(&daq), 3);
    EXPECT_EQ(GetAcquisitionRunning(&daq), 0);
    EXPECT_EQ(BigBuffer[0] & 7, 2);
}

TEST_F(SimulatedRun, ALostBlockIsReportedAndArmedAgain) {
    start("1", 8, 4);
    board.setCompletionNotices(false);
    ASSERT_EQ(StartupAI(&daq, &data), 0);
    ASSERT_EQ(GetAcquisitionState(&daq), 1);
    CaptureStderr();
    EXPECT_FALSE(WaitForTransferEnd(&daq, 0.05));
    const bool reArmed = eventually([&] { return CheckDMATimeout(&daq); });
    const std::string err = GetCapturedStderr();
    EXPECT_TRUE(reArmed);
    EXPECT_NE(err.find("did not end within"), std::string::npos);
    EXPECT_NE(err.find("no DMA block arrived"), std::string::npos);
    EXPECT_EQ(GetAcquisitionState(&daq), 0);

    // With notices back, the late block comes as the handler is installed
    // again and is kept (a block in the buffer, the next one armed: 2), or
    // the new arming's block comes (3).
    board.setCompletionNotices(true);
    EXPECT_TRUE(eventually([&] {
        const int state = GetAcquisitionState(&daq);
        if (state == 0) StartupAI(&daq, &data);
        else if (state == 1) CheckDMATimeout(&daq);
        return GetAcquisitionState(&daq) >= 2;
    })) << GetAcquisitionState(&daq);
}

}  // namespace
