// The timer tick in board mode on the simulated board: the program starts on
// a copy of the simulated instrument's configuration with the run mode set to
// the board, and its tick arms the transfer, runs the measurement cycle on
// each completed block, recovers from an overflow and writes rows. The
// board-mode example config/board runs as shipped, with its detector offset
// lock.
//
// The board runs in real time and the machine may be loaded: every state is
// awaited over repeated ticks, each wait bounded far beyond what the board
// needs.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <time.h>
#include <unistd.h>
#include <vector>

#include "app/vrelwin.h"
#include "cycle/acquisitionloop.h"
#include "io/detectorlock.h"
#include "io/multirmm416.h"
#include "io/rtdacquisition.h"
#include "io/rtddma.h"
#include "logging/filehandlemanager.h"
#include "platform/board/driver.h"
#include "platform/board/simulated_board.h"
#include "tests/qt_app.h"

namespace {

namespace fs = std::filesystem;
using vrel::board::SimulatedBoard;

constexpr double kPatience = 30.0;  // seconds of ticks for one awaited state
constexpr double kRowPatience = 90.0;  // the valve sequence flushes for 5 s first

double nowSeconds() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
}

void sleepMs(int ms) {
    timespec t{0, ms * 1000000L};
    nanosleep(&t, nullptr);
}

std::string readFile(const fs::path& p) {
    std::ifstream in(p);
    return std::string((std::istreambuf_iterator<char>(in)), {});
}

// A copy of an example configuration (config/sim unless named) in a scratch
// folder, run mode 0 (the board), with its data root in the folder and a
// pseudo-terminal for both serial ports.
class BoardConfig {
public:
    explicit BoardConfig(const std::string& example = "config/sim") {
        std::string name = (fs::temp_directory_path() / "vrel_boardtick_XXXXXX").string();
        dir_ = ::mkdtemp(name.data());
        const fs::path source = fs::path(VREL_SOURCE_DIR) / example;
        for (const auto& entry : fs::directory_iterator(source)) fs::copy(entry.path(), dir_ / entry.path().filename());
        std::string boot = readFile(dir_ / "vrel.boot");
        boot = std::regex_replace(boot, std::regex("(IniDir|SpecDir)( +)" + example + "( |$)"), "$1$2" + dir_.string() + "$3");
        std::ofstream(dir_ / "vrel.boot") << boot;
        std::string settings = readFile(dir_ / "settings.ini");
        settings = std::regex_replace(settings, std::regex("\n1( +run mode)"), "\n0$1");
        std::ofstream(dir_ / "settings.ini") << settings;

        master_ = ::posix_openpt(O_RDWR | O_NOCTTY);
        if (master_ >= 0 && ::grantpt(master_) == 0 && ::unlockpt(master_) == 0) slave_ = ::ptsname(master_);
        ::setenv("VREL_SERIAL0", slave_.c_str(), 1);
        ::setenv("VREL_SERIAL1", slave_.c_str(), 1);
        ::setenv("VREL_DM7520", (dir_ / "no-such-board").c_str(), 1);
        fs::create_directory(dir_ / "data");
        ::setenv("VREL_DATA_ROOT", (dir_ / "data").c_str(), 1);
    }
    ~BoardConfig() {
        if (master_ >= 0) ::close(master_);
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }
    std::string bootPath() const { return (dir_ / "vrel.boot").string(); }
    const fs::path& dir() const { return dir_; }

private:
    fs::path dir_;
    int master_ = -1;
    std::string slave_;
};

class BoardTick : public ::testing::Test {
protected:
    // The example configuration the program starts on.
    virtual std::string example() const { return "config/sim"; }

    void SetUp() override {
        config_ = std::make_unique<BoardConfig>(example());
        vrel::board::setDriver(&board_);
        vrel::test::qtApp();
        form_ = std::make_unique<TMainForm>();
        std::string arg = config_->bootPath();
        char prog[] = "vrel";
        char* argv[] = {prog, arg.data(), nullptr};
        ASSERT_TRUE(form_->getArgs(2, argv));
        testing::internal::CaptureStdout();
        form_->init();
        testing::internal::GetCapturedStdout();
        ASSERT_EQ(form_->daqRecord.acquisitionMode, 0);
        ASSERT_NE(form_->daqRecord.boardFile, nullptr);
    }
    void TearDown() override {
        if (form_) {
            WaitForTransferEnd(&form_->daqRecord);
            StopDAQ(&form_->daqRecord);
            if (form_->daqRecord.boardFile != nullptr) CloseDM7520(&form_->daqRecord);
            form_.reset();
        }
        std::signal(SIGIO, SIG_IGN);
        vrel::board::setDriver(nullptr);
    }

    VRELDAQType& daq() { return form_->daqRecord; }
    VRELDataType& data() { return form_->dataRecord; }
    int state() { return GetAcquisitionState(&daq()); }

    // Ticks (1 ms apart) until `done` holds after a tick; false once the
    // bound has passed.
    template <class F>
    bool tickUntil(F done, double patience = kPatience) {
        const double end = nowSeconds() + patience;
        while (nowSeconds() < end) {
            form_->DoTimer1();
            EXPECT_EQ(daq().timerBusy, 0);
            if (done()) return true;
            sleepMs(1);
        }
        return false;
    }

    // Ticks while the transfer is being armed or awaited, until a completed
    // block waits for the next tick (state 3: it stays there until a tick
    // takes it); false when none came.
    bool awaitBlock() {
        const double end = nowSeconds() + kPatience;
        while (state() != 3) {
            if (nowSeconds() > end) return false;
            if (state() == 0 || state() == 1) form_->DoTimer1();
            sleepMs(1);
        }
        return true;
    }

    std::unique_ptr<BoardConfig> config_;
    SimulatedBoard board_;
    std::unique_ptr<TMainForm> form_;
};

TEST_F(BoardTick, ArmsCoAddsEveryBlockAndCompletesCycles) {
    ASSERT_EQ(state(), 0);
    MeasurementCycle& cycle = form_->cycle();

    // State 0: the tick arms the transfer (state 1, or 3 when the block has
    // already come in) and runs no cycle. Arming waits in real time for a
    // spectrum edge; one that fails reports and leaves state 0 for the next
    // tick.
    EXPECT_TRUE(tickUntil([&] { return state() != 0; })) << "never armed";
    EXPECT_EQ(cycle.calls(), 0);
    EXPECT_TRUE(state() == 1 || state() == 3) << state();

    // Every completed block found by a tick is co-added in one cycle call
    // and the transfer armed again, until cycles have completed.
    int blocks = 0;
    while (cycle.completedCycles() < 3) {
        ASSERT_TRUE(awaitBlock()) << "no block after " << blocks << " blocks; state " << state();
        const long calls = cycle.calls();
        const long completed = cycle.completedCycles();
        const int spectra = daq().cycleSpectra;
        if (!data().detectorSpectra.empty()) {
            std::fill(data().detectorSpectra[0].begin(), data().detectorSpectra[0].end(), 0.0);
        }
        form_->DoTimer1();
        ++blocks;
        EXPECT_EQ(cycle.calls(), calls + 1);
        if (cycle.completedCycles() == completed) {
            EXPECT_GT(daq().cycleSpectra, spectra) << "the block's spectra are summed";
        } else {
            EXPECT_EQ(cycle.completedCycles(), completed + 1);
            EXPECT_EQ(daq().cycleSpectra, 0) << "a new cycle starts its sums";
        }
        // Re-armed (or the next block is already in, or a failed arming left
        // state 0 for the next tick); the next block shows that it goes on.
        EXPECT_TRUE(state() == 0 || state() == 1 || state() == 3) << state();
        ASSERT_LT(blocks, 1000);
    }

    // The co-added spectrum of the last block is the board's light: the ramp
    // rises from its start to its end value above the dark level, at
    // line-free points.
    ASSERT_FALSE(data().detectorSpectra.empty());
    const std::vector<double>& spectrum = data().detectorSpectra[0];
    const int rampPoints = daq().rampEnd / daq().NSparse;
    ASSERT_GT(rampPoints, 20);
    ASSERT_GE(static_cast<int>(spectrum.size()), rampPoints);
    const double voltsPerBit = Calc_AI_VoltsPerBit(daq().aiGain[0], daq().aiRange[0]);
    for (int p : {2, rampPoints / 8, rampPoints - 3}) {
        const double frac = static_cast<double>(p) / (rampPoints - 1);
        const double light = SimulatedBoard::kRampStartVolts +
                             (SimulatedBoard::kRampEndVolts - SimulatedBoard::kRampStartVolts) * frac;
        EXPECT_NEAR(spectrum[p] * voltsPerBit, SimulatedBoard::kDarkVolts + light, 0.03 * light) << "point " << p;
    }
    // The deepest line is where the board put it.
    int deepest = 5;
    double lowest = 1e9;
    for (int p = 5; p < rampPoints - 5; ++p) {
        const double frac = static_cast<double>(p) / (rampPoints - 1);
        const double light = SimulatedBoard::kRampStartVolts +
                             (SimulatedBoard::kRampEndVolts - SimulatedBoard::kRampStartVolts) * frac;
        const double t = (spectrum[p] * voltsPerBit - SimulatedBoard::kDarkVolts) / light;
        if (t < lowest) lowest = t, deepest = p;
    }
    EXPECT_NEAR(static_cast<double>(deepest) / (rampPoints - 1), SimulatedBoard::kLaser0Lines[1].centre, 0.01);
}

// A block that completes while the last one is still pending (armed in
// state 3: state 2) is an overflow (state 4). One tick takes both blocks
// (two cycle calls) and keeps the transfer its second cycle armed; the ticks
// after it co-add as before.
TEST_F(BoardTick, OverflowIsTakenAndAcquisitionGoesOn) {
    MeasurementCycle& cycle = form_->cycle();
    // Arming is a real-time wait for a spectrum edge; one that fails reports
    // and leaves state 0, and is tried again on the next block.
    int armed = 0;
    for (int attempt = 0; attempt < 10 && armed == 0; ++attempt) {
        ASSERT_TRUE(awaitBlock()) << "state " << state();
        StartDMAatEdge(&daq());
        armed = state();
    }
    ASSERT_TRUE(armed == 2 || armed == 4) << armed;
    const double end = nowSeconds() + kPatience;
    while (state() == 2 && nowSeconds() < end) sleepMs(1);
    ASSERT_EQ(state(), 4);

    const long calls = cycle.calls();
    const int spectra = daq().cycleSpectra;
    const long completed = cycle.completedCycles();
    form_->DoTimer1();
    EXPECT_EQ(cycle.calls(), calls + 2);
    // The second cycle re-armed (1), or its block is already in (3); the
    // tick leaves either as it is. 0 only when that arming failed.
    EXPECT_TRUE(state() == 1 || state() == 3 || state() == 0) << state();
    EXPECT_EQ(daq().timerBusy, 0);
    EXPECT_TRUE(daq().cycleSpectra > spectra || cycle.completedCycles() > completed)
        << "both blocks are summed";

    // Recovery: blocks go on arriving and cycles go on completing.
    const long after = cycle.completedCycles();
    EXPECT_TRUE(tickUntil([&] { return cycle.completedCycles() >= after + 2; }))
        << "cycles after the overflow: " << cycle.completedCycles() - after << "; state " << state();
}

// A block whose completion notice never comes does not stall the tick: once
// it is overdue the tick arms again, and blocks flow when notices return.
TEST_F(BoardTick, ALostBlockIsArmedAgain) {
    board_.setCompletionNotices(false);
    testing::internal::CaptureStderr();
    const bool armed = tickUntil([&] { return state() == 1; });
    const bool reArmed = armed && tickUntil([&] { return state() == 0; });
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(armed);
    EXPECT_TRUE(reArmed) << "state " << state();
    EXPECT_NE(err.find("no DMA block arrived"), std::string::npos) << err;

    board_.setCompletionNotices(true);
    const long completed = form_->cycle().completedCycles();
    EXPECT_TRUE(tickUntil([&] { return form_->cycle().completedCycles() > completed; }))
        << "state " << state();
}

// Once the valve sequence measures, rows follow every rate's fit count of
// cycles, into the flow file of the data root.
TEST_F(BoardTick, RowsAreWrittenFromBoardSpectra) {
    ASSERT_NE(daq().fileHandleManager, nullptr);
    const std::string flowPath = daq().fileHandleManager->flowFilePath;
    auto rows = [&] {
        std::ifstream in(flowPath);
        int lines = 0;
        for (std::string line; std::getline(in, line);) ++lines;
        return lines - 2;  // date and column names
    };
    EXPECT_TRUE(tickUntil([&] { return rows() >= 2; }, kRowPatience))
        << rows() << " rows after " << form_->cycle().completedCycles() << " cycles";
}

// The board-mode example as shipped: run mode 0 on the simulated board, the
// output board and the detector offset lock on.
class BoardExample : public BoardTick {
protected:
    std::string example() const override { return "config/board"; }
};

// The data rows' column names (trimmed) and the cells of every row.
struct Rows {
    std::vector<std::string> names;
    std::vector<std::vector<std::string>> cells;
    // The first column whose name starts with the prefix, -1 when none does.
    int column(const std::string& prefix) const {
        for (std::size_t i = 0; i < names.size(); ++i)
            if (names[i].rfind(prefix, 0) == 0) return static_cast<int>(i);
        return -1;
    }
};

Rows readRows(const std::string& path) {
    Rows rows;
    std::ifstream in(path);
    std::string line;
    std::getline(in, line);  // date
    auto split = [](const std::string& text) {
        std::vector<std::string> cells;
        std::string cell;
        for (std::istringstream s(text); std::getline(s, cell, ',');)
            cells.push_back(std::regex_replace(cell, std::regex("^ +| +$"), ""));
        return cells;
    };
    if (std::getline(in, line)) rows.names = split(line);
    while (std::getline(in, line))
        if (line.find(',') != std::string::npos) rows.cells.push_back(split(line));
    return rows;
}

TEST_F(BoardExample, RowsCarryTheDetectorOffsetLockAndNoConcentration) {
    ASSERT_NE(daq().detectorLock, nullptr);
    ASSERT_NE(daq().multiRMM416, nullptr);
    ASSERT_NE(daq().fileHandleManager, nullptr);
    const std::string flowPath = daq().fileHandleManager->flowFilePath;
    EXPECT_NE(flowPath.find("BRD_"), std::string::npos) << flowPath;
    EXPECT_TRUE(tickUntil([&] { return readRows(flowPath).cells.size() >= 3; }, kRowPatience))
        << form_->cycle().completedCycles() << " cycles";

    const Rows rows = readRows(flowPath);
    const int offset = rows.column("DetOffset");
    const int zero = rows.column("Ygnd");
    const int tau = rows.column("Tau_us");
    ASSERT_GE(offset, 0);
    ASSERT_GE(zero, 0);
    ASSERT_GE(tau, 0);
    // The board's light is no gas spectrum: no concentration is reported.
    // The one result is the ring-down time of the board's decay.
    EXPECT_EQ(rows.column("12CH4"), -1);
    const double decayMicroseconds = 1e6 * SimulatedBoard::kRingDownSamples / daq().aiSampleRate;
    // The board's dark level (its dark volts, about 20 counts) lies above the
    // lock's target of 0 counts and does not follow the offset voltage: the
    // lock steps the voltage down, a row at a time, until the channel's
    // range ends it.
    const double voltsPerBit = Calc_AI_VoltsPerBit(daq().aiGain[0], daq().aiRange[0]);
    double previous = 1.0;
    for (const std::vector<std::string>& row : rows.cells) {
        ASSERT_GT(row.size(), static_cast<std::size_t>(std::max({offset, zero, tau})));
        EXPECT_NEAR(std::strtod(row[tau].c_str(), nullptr), decayMicroseconds, 0.01 * decayMicroseconds) << row[tau];
        const double level = std::strtod(row[zero].c_str(), nullptr);
        EXPECT_NEAR(level * voltsPerBit, SimulatedBoard::kDarkVolts, 0.02) << row[zero];
        const double volts = std::strtod(row[offset].c_str(), nullptr);
        EXPECT_LE(volts, previous) << row[offset];
        EXPECT_GE(volts, -5.0 - 1e-3);
        previous = volts;
    }
    EXPECT_LT(previous, 0.0);
    EXPECT_LT(daq().detectorLock->getActualVoltage(), 0.0);
    // The lock's voltage is what channel 2 of the output board puts out.
    EXPECT_DOUBLE_EQ(daq().multiRMM416->getActualVoltage(0, 2), daq().detectorLock->getActualVoltage());
}

// The board's detector without light (a laser gone out, a blocked beam):
// board mode takes its spectra through the fit as simulation and play-back
// do, so no spectrum is measured and the program says once that the light
// went.
class DarkBoard : public BoardTick {
protected:
    void SetUp() override {
        board_.setLight(0.0);
        BoardTick::SetUp();
    }
};

TEST_F(DarkBoard, NoSpectrumIsMeasuredAndTheLossOfLightIsSaidOnce) {
    testing::internal::CaptureStderr();
    const bool cycles = tickUntil([&] { return form_->cycle().completedCycles() >= 4; });
    const std::string err = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(cycles) << err;
    std::size_t said = 0;
    for (std::size_t at = err.find("Laser 0: no light"); at != std::string::npos; at = err.find("Laser 0: no light", at + 1))
        ++said;
    EXPECT_EQ(said, 1u) << err;
    EXPECT_EQ(err.find("light on the detector again"), std::string::npos) << err;
    ASSERT_FALSE(data().concentrations.empty());
    for (const auto& [gas, ppm] : data().concentrations[0]) EXPECT_TRUE(std::isnan(ppm)) << gas;
}

}  // namespace
