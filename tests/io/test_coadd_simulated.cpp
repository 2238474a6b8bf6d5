// Blocks from the simulated board, co-added into spectra, ring-down sums and
// sensor voltages, as the measurement cycle runs them.
#include <gtest/gtest.h>

#include <cmath>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <time.h>

#include "core/bootstrap.h"
#include "core/inifileio.h"
#include "core/ratemanager.h"
#include "core/vreltypes.h"
#include "io/preprocess.h"
#include "io/pressuretemperaturesensors.h"
#include "io/rtdacquisition.h"
#include "io/rtddma.h"
#include "platform/board/simulated_board.h"
#include "tests/core/testutil.h"

namespace {

namespace fs = std::filesystem;
using vrel::board::SimulatedBoard;

class CoAddOnTheBoard : public testing::Test {
protected:
    void SetUp() override {
        vrel::board::setDriver(&board);
    }
    void TearDown() override {
        if (daq.boardFile != nullptr) CloseDM7520(&daq);
        signal(SIGIO, SIG_IGN);
        vrel::board::setDriver(nullptr);
    }

    void start(int lasers, int n, int nAvg) {
        std::ofstream(dir / "boot.txt") << "NUM_LASERS " << lasers << "\n";
        std::ofstream(dir / "rates.txt") << "FAST\ty\t1s\t" << nAvg << "\t1\t3\t10\t1\ticon.bmp\n";
        // Pressure and cell temperature read their input voltage unscaled.
        std::ofstream(dir / "sensors.txt") << "PRESSURE 0 0 0 1 0 0\nTEMPERATURE 1 0 0 1 0 0\n";
        testing::internal::CaptureStdout();
        boot = std::make_unique<Bootstrap>((dir / "boot.txt").string());
        rates = std::make_unique<RateManager>(dir.string(), "rates.txt");
        sensors = std::make_unique<PressureTemperatureSensors>(dir.string(), "sensors.txt");
        testing::internal::GetCapturedStdout();
        DefaultSetup(&daq, &data);
        daq.bootstrap = boot.get();
        daq.rateManager = rates.get();
        daq.pressureTemperatureSensors = sensors.get();
        daq.spectraPerScan = n;
        daq.NSparse = 4;
        daq.ringDownGroupScans = 2;
        daq.rampStartVoltage = {1.0, 1.5};
        daq.rampEndVoltage = {3.0, 3.5};
        RTDSetup(&daq, &data);
        ASSERT_TRUE(OpenDM7520(&daq));
        InitBuffers(&daq, &data);
        StartDAQ(&daq, &data);
        SetAcquisitionState(&daq, 0);
    }

    // Ticks until a block is ready (state 3) and co-adds it; false when none
    // came within a bound far beyond the board's time (a loaded machine
    // only makes it slower).
    bool coaddNextBlock() {
        timespec now{};
        clock_gettime(CLOCK_MONOTONIC, &now);
        const time_t end = now.tv_sec + 30;
        do {
            const int state = GetAcquisitionState(&daq);
            if (state == 3) return PreProcessData(&daq, &data) == 0;
            if (state == 0) {
                StartupAI(&daq, &data);
            } else if (state == 1) {
                CheckDMATimeout(&daq);
            }
            timespec t{0, 1000000L};
            nanosleep(&t, nullptr);
            clock_gettime(CLOCK_MONOTONIC, &now);
        } while (now.tv_sec <= end);
        return false;
    }

    // Mean detector volts of point p of a laser, over the spectra co-added.
    double pointVolts(int laser, int p) const {
        return data.measuredSpectra[laser][p] / (daq.cycleSpectra * daq.NSparse) *
               Calc_AI_VoltsPerBit(daq.aiGain[0], daq.aiRange[0]);
    }

    ScratchDir scratch;
    fs::path dir{scratch.path()};
    SimulatedBoard board;
    std::unique_ptr<Bootstrap> boot;
    std::unique_ptr<RateManager> rates;
    std::unique_ptr<PressureTemperatureSensors> sensors;
    VRELDAQType daq{};
    VRELDataType data{};
};

TEST_F(CoAddOnTheBoard, TwoLasersGiveTheirOwnSpectraRingDownsAndSensorVoltages) {
    start(2, 2, 6);
    for (int block = 0; block < 3; ++block) ASSERT_TRUE(coaddNextBlock()) << "block " << block;
    EXPECT_EQ(daq.cycleSpectra, 3 * 6 / 2);

    // Each laser's spectrum shows its own deepest line where the board put it.
    const int rampPoints = daq.rampEnd / daq.NSparse;
    const struct {
        int laser;
        double centre;
    } deepest[] = {{0, SimulatedBoard::kLaser0Lines[1].centre}, {1, SimulatedBoard::kLaser1Lines[0].centre}};
    for (const auto& d : deepest) {
        double lowest = 1e9;
        int where = -1;
        for (int p = 5; p < rampPoints - 5; ++p) {
            const double frac = static_cast<double>(p) / (rampPoints - 1);
            const double base = SimulatedBoard::kRampStartVolts +
                                (SimulatedBoard::kRampEndVolts - SimulatedBoard::kRampStartVolts) * frac;
            const double transmission = (pointVolts(d.laser, p) - SimulatedBoard::kDarkVolts) / base;
            if (transmission < lowest) {
                lowest = transmission;
                where = p;
            }
        }
        EXPECT_NEAR(static_cast<double>(where) / (rampPoints - 1), d.centre, 0.01) << "laser " << d.laser;
    }

    // Ring-down groups of pairs: three per block for each laser, decaying.
    for (int laser = 0; laser < 2; ++laser) {
        EXPECT_EQ(data.ringDownCounts[laser][0], 3) << laser;  // one spectrum per group and block
        EXPECT_EQ(data.ringDownCounts[laser][2], 3) << laser;
        EXPECT_EQ(data.ringDownCounts[laser][3], 0) << laser;
        const double first = data.ringDownSums[laser][0];
        const double later = data.ringDownSums[laser][30];
        EXPECT_GT(first, 2.0 * later) << laser;
    }

    // Pressure from auxiliary channel 1, cell temperature from channel 2.
    EXPECT_NEAR(sensors->getPressure(0), SimulatedBoard::kAuxVolts[0], 0.01);
    EXPECT_NEAR(sensors->getTemperature(1), SimulatedBoard::kAuxVolts[1], 0.01);
}

}  // namespace
