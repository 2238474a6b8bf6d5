// DMA arming, the notification handler's transitions and the bounded waits,
// against a recording driver.
#include "io/rtddma.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <sys/mman.h>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "core/inifileio.h"
#include "core/ratemanager.h"
#include "core/vreltypes.h"
#include "io/dm7520.h"
#include "platform/board/device_driver.h"
#include "platform/board/recording_driver.h"
#include "platform/system/clock.h"

namespace {

namespace fs = std::filesystem;

// The kernel driver behind the device driver: it answers every request and,
// for a transfer, writes the block where the record's 32-bit address points,
// as the board's DMA does.
struct FakeKernel {
    static inline std::vector<unsigned long> requests;
    static inline std::uint32_t address = 0;
    static int call(int, unsigned long request, void* record) {
        requests.push_back(request);
        if (request == vrel::board::kTransferIfReady) {
            const auto* transfer = static_cast<const vrel::board::TransferRecord*>(record);
            address = transfer->address;
            auto* out = reinterpret_cast<std::int16_t*>(static_cast<std::uintptr_t>(transfer->address));
            for (std::uint32_t i = 0; i < transfer->samples; ++i) out[i] = static_cast<std::int16_t>((i << 3) | 2);
        }
        return 0;
    }
};
using vrel::board::RecordingDriver;
using testing::internal::CaptureStderr;
using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStderr;
using testing::internal::GetCapturedStdout;

constexpr int kFd = 9;

class Dma : public ::testing::Test {
protected:
    void SetUp() override {
        dir = fs::temp_directory_path() / ("vrel_rtddma_" + std::to_string(::getpid()) + "_" +
                                           ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::create_directories(dir);
        DefaultSetup(&daq, &data);
        daq.boardFd = kFd;
        useAveraging(100);
        vrel::board::setDriver(&fake);
    }
    void TearDown() override {
        vrel::board::setDriver(nullptr);
        vrel::clock::set(nullptr);
        signal(SIGIO, SIG_IGN);
        fs::remove_all(dir);
    }
    void useAveraging(int nAvg) {
        std::ofstream(dir / "rates.txt") << "FAST\ty\t1s\t" << nAvg << "\t1\t3\t10\t1\ticon.bmp\n";
        rates = std::make_unique<RateManager>(dir.string(), "rates.txt");
        daq.rateManager = rates.get();
    }
    // A board whose user counter reads the given values in turn (the last
    // one repeats, or with `cycle` the whole list repeats) and whose A/D FIFO
    // holds data once the pacer has started `fifoAfterStarts` times. Each
    // counter read advances the virtual clock.
    void scriptBoard(std::vector<std::uint16_t> counts, int fifoAfterStarts, double secondsPerRead = 0.0,
                     bool cycle = false) {
        script = std::move(counts);
        next = 0;
        starts = 0;
        fake.reader = [this, fifoAfterStarts, secondsPerRead, cycle](int, int reg) -> std::uint32_t {
            if (reg == 0x13) {
                clock.advance(secondsPerRead);
                const std::size_t i = cycle ? next % script.size() : std::min(next, script.size() - 1);
                ++next;
                return script[i];
            }
            if (reg == 0x0A) ++starts;
            if (reg == 0x04) return starts >= fifoAfterStarts ? 0x0100 : 0;
            return 0;
        };
    }
    // Register accesses in order, as (write?, register); DMA requests as (true, number).
    std::vector<std::pair<bool, unsigned long>> trace() const {
        std::vector<std::pair<bool, unsigned long>> out;
        for (const auto& r : fake.requests) {
            if (r.isRead() || r.isWrite()) out.emplace_back(r.isWrite(), r.reg());
            else if (r.number != 0) out.emplace_back(true, r.number);
        }
        return out;
    }

    fs::path dir;
    std::unique_ptr<RateManager> rates;
    VRELDAQType daq;
    VRELDataType data;
    RecordingDriver fake;
    vrel::clock::VirtualClock clock;
    std::vector<std::uint16_t> script;
    std::size_t next = 0;
    int starts = 0;
};

TEST_F(Dma, InstallingTheHandlerClearsInterruptsAndAsksForSigio) {
    daq.acquisitionState = 3;
    InitializeInterrupts(&daq, &data);
    const std::vector<std::pair<bool, unsigned long>> expected = {
        {true, 0x0D}, {false, 0x0D}, {true, 0x0C}, {true, 0x0C}, {true, 0x0C}};
    EXPECT_EQ(trace(), expected);
    EXPECT_EQ(fake.writesTo(0x0D).at(0).value(), 0xFFFFu);
    const auto masks = fake.writesTo(0x0C);
    EXPECT_EQ(masks[0].value(), 0u);
    EXPECT_EQ(masks[1].value(), 0x40u);  // event 6
    EXPECT_EQ(masks[2].value(), 0u);
    bool owner = false, async = false;
    for (const auto& r : fake.requests) {
        owner = owner || (r.fcntlCmd == F_SETOWN && r.fcntlArg == getpid());
        async = async || (r.fcntlCmd == F_SETFL && (r.fcntlArg & O_ASYNC) != 0);
    }
    EXPECT_TRUE(owner);
    EXPECT_TRUE(async);
    EXPECT_EQ(GetAcquisitionState(&daq), 0);
}

struct HandlerCase {
    int state;
    std::uint16_t status;
    int transfer;
    int stateAfter;
    int runningAfter;
    std::vector<std::pair<bool, unsigned long>> requests;  // between the status read and the acknowledgement
};

TEST_F(Dma, HandlerTransitions) {
    InitializeInterrupts(&daq, &data);
    DMAtransferthreshold = 204800;
    const std::vector<std::pair<bool, unsigned long>> none;
    const std::vector<std::pair<bool, unsigned long>> stop = {{true, 0x43}, {true, 0x0A}, {true, 0x45}};
    std::vector<std::pair<bool, unsigned long>> take = {{true, 0x4004640FUL}};
    take.insert(take.end(), stop.begin(), stop.end());
    const std::vector<std::pair<bool, unsigned long>> failedTake = {{true, 0x4004640FUL}};

    std::vector<HandlerCase> cases;
    for (int state : {0, 1, 2, 3, 4, 7}) {
        for (std::uint16_t single : {0x0001, 0x0040, 0x8000}) cases.push_back({state, single, 0, state, 1, none});
    }
    for (std::uint16_t notice : {0x0000, 0x0041, 0xFFFF}) {
        for (int state : {0, 1}) {
            cases.push_back({state, notice, 0, 3, 0, take});
            cases.push_back({state, notice, -1, state, 0, failedTake});
        }
        cases.push_back({2, notice, 0, 4, 1, none});
        cases.push_back({3, notice, 0, 3, 1, stop});
        cases.push_back({4, notice, 0, 4, 1, none});
        cases.push_back({7, notice, 0, 7, 1, none});
    }
    for (const auto& c : cases) {
        const std::string name = "state " + std::to_string(c.state) + " status " + std::to_string(c.status) +
                                 " transfer " + std::to_string(c.transfer);
        fake.requests.clear();
        fake.registers[{0, 0x0C}] = c.status;
        fake.transferResult = c.transfer;
        SetAcquisitionState(&daq, c.state);
        daq.acquisitionRunning = 1;
        InterruptHandler();
        EXPECT_EQ(GetAcquisitionState(&daq), c.stateAfter) << name;
        EXPECT_EQ(GetAcquisitionRunning(&daq), c.runningAfter) << name;
        EXPECT_EQ(itStat.load(), c.status) << name;
        auto expected = c.requests;
        expected.insert(expected.begin(), {false, 0x0C});
        expected.emplace_back(false, 0x0D);
        EXPECT_EQ(trace(), expected) << name;
        for (const auto& r : fake.requests) {
            if (r.number == 0x4004640FUL) {
                EXPECT_EQ(r.destination, static_cast<void*>(BigBuffer)) << name;
                EXPECT_EQ(r.value(), 102400u) << name;
            }
            if (r.isWrite()) {
                EXPECT_EQ(r.value(), 0u) << name;
            }
        }
    }
}

TEST_F(Dma, ArmingSizesTheBlockAndStartsAtAnEdge) {
    struct Case {
        int n, nAvg, spectra, threshold;
        std::uint16_t lo, hi;
    };
    const std::vector<Case> cases = {
        {1, 5000, 1525, 24985600, 814, 8182},
        {8, 100, 100, 204800, 97, 1014},
        {8, 20000, 12207, 24999936, 97, 1014},
        {32, 100000, 48828, 24999936, 20, 246},
    };
    for (const auto& c : cases) {
        useAveraging(c.nAvg);
        daq.spectraPerScan = c.n;
        SetAcquisitionState(&daq, 0);
        daq.acquisitionRunning = 0;
        // Phase one polls while the counter is strictly inside (lo, hi);
        // phase two until it is at least lo and at most hi or data came.
        scriptBoard({static_cast<std::uint16_t>(c.lo + 1), c.lo, static_cast<std::uint16_t>(c.hi + 1)}, 1);
        fake.requests.clear();
        EXPECT_EQ(StartDMAatEdge(&daq), 0) << c.n;
        EXPECT_EQ(daq.scansToCoadd, c.spectra) << c.n;
        EXPECT_EQ(DMAtransferthreshold.load(), c.threshold) << c.n;
        EXPECT_EQ(GetAcquisitionState(&daq), 1) << c.n;
        EXPECT_EQ(GetAcquisitionRunning(&daq), 1) << c.n;
        const std::vector<std::pair<bool, unsigned long>> expected = {
            {true, 0x40046410UL}, {true, 0x4F}, {true, 0x52}, {true, 0x4B}, {true, 0x0A}, {true, 0x4004640DUL},
            {false, 0x13},        {false, 0x13}, {true, 0x45}, {true, 0x43}, {false, 0x0A}, {false, 0x13},
            {false, 0x04}};
        EXPECT_EQ(trace(), expected) << c.n;
        EXPECT_EQ(fake.requests[0].value(), static_cast<std::uint32_t>(c.threshold));
        EXPECT_EQ(fake.writesTo(0x45).at(0).value(), 1u);
        EXPECT_EQ(fake.writesTo(0x43).at(0).value(), 1u);
        EXPECT_EQ(fake.writesTo(0x4F).at(0).value(), 1u);
    }
}

TEST_F(Dma, AMissedEdgeIsRetried) {
    daq.spectraPerScan = 8;
    // Attempt 1: the counter passes hi while the FIFO stays empty; attempt 2 sees data.
    scriptBoard({50, 1020, 1014, 50, 1020}, 2);
    EXPECT_EQ(StartDMAatEdge(&daq), 0);
    EXPECT_EQ(starts, 2);
    const auto t = trace();
    // Between the attempts: pacer stop, conversions off, table reset, FIFO cleared.
    const std::vector<std::pair<bool, unsigned long>> reset = {{true, 0x0A}, {true, 0x43}, {true, 0x52}, {true, 0x4B}};
    EXPECT_NE(std::search(t.begin(), t.end(), reset.begin(), reset.end()), t.end());
    EXPECT_EQ(fake.writesTo(0x43).at(1).value(), 0u);
    EXPECT_EQ(GetAcquisitionState(&daq), 1);
}

TEST_F(Dma, ArmingInOtherStatesOnlyRecomputesTheBlockSize) {
    for (int state : {1, 2, 4, 9}) {
        SetAcquisitionState(&daq, state);
        daq.scansToCoadd = 0;
        fake.requests.clear();
        EXPECT_EQ(StartDMAatEdge(&daq), 0);
        EXPECT_TRUE(fake.requests.empty()) << state;
        EXPECT_EQ(GetAcquisitionState(&daq), state);
        EXPECT_EQ(daq.scansToCoadd, 100);
    }
    SetAcquisitionState(&daq, 3);
    daq.spectraPerScan = 8;
    scriptBoard({50, 1020}, 1);
    EXPECT_EQ(StartDMAatEdge(&daq), 0);
    EXPECT_EQ(GetAcquisitionState(&daq), 2);
}

TEST_F(Dma, TheEdgeWaitIsBoundedByReadingsAndAttempts) {
    // One second of the (virtual) clock passes at every counter reading.
    vrel::clock::set(&clock);
    daq.spectraPerScan = 8;
    std::vector<std::uint16_t> countingDown;
    for (int c = 1023; c >= 0; c -= 37) countingDown.push_back(static_cast<std::uint16_t>(c));
    struct Case {
        std::string name;
        std::vector<std::uint16_t> counts;
        bool cycle;
        std::string message;  // empty: armed
        int pacerStarts;
    };
    const std::vector<Case> cases = {
        {"a poll far behind a moving counter", {500, 400, 300, 50, 1020}, false, "", 1},
        {"no data at any edge", countingDown, true, "no spectrum edge started the A/D conversions",
         EdgeWaitAttempts(8)},
        {"counter stopped inside the window", {500}, false, "user counter 1 does not move", 0},
        {"counter stopped after the pacer started", {50, 1020}, false, "user counter 1 does not move", 1},
    };
    for (const auto& c : cases) {
        SetAcquisitionState(&daq, 0);
        daq.acquisitionRunning = 0;
        scriptBoard(c.counts, c.message.empty() ? 1 : 1000000, 1.0, c.cycle);
        fake.requests.clear();
        CaptureStderr();
        const int result = StartDMAatEdge(&daq);
        const std::string err = GetCapturedStderr();
        EXPECT_EQ(starts, c.pacerStarts) << c.name;
        if (c.message.empty()) {
            EXPECT_EQ(result, 0) << c.name;
            EXPECT_EQ(err, "") << c.name;
            EXPECT_EQ(GetAcquisitionState(&daq), 1) << c.name;
            EXPECT_EQ(GetAcquisitionRunning(&daq), 1) << c.name;
            continue;
        }
        EXPECT_EQ(result, -1) << c.name;
        EXPECT_NE(err.find(c.message), std::string::npos) << err;
        EXPECT_EQ(GetAcquisitionState(&daq), 0) << c.name;  // the next tick arms again
        EXPECT_EQ(GetAcquisitionRunning(&daq), 0) << c.name;
        const auto t = trace();
        ASSERT_GE(t.size(), 2u);
        EXPECT_EQ(t[t.size() - 2], (std::pair<bool, unsigned long>{true, 0x0A})) << c.name;
        EXPECT_EQ(t.back(), (std::pair<bool, unsigned long>{true, 0x43})) << c.name;
    }
}

TEST_F(Dma, ABlockCompletingAsThePacerStartsLeavesNoTransferRunning) {
    InitializeInterrupts(&daq, &data);  // keeps the record for the handler
    daq.spectraPerScan = 8;
    DMAtransferthreshold = 204800;
    for (const bool dataInFifo : {true, false}) {
        SetAcquisitionState(&daq, 0);
        daq.acquisitionRunning = 0;
        scriptBoard({50, 1020}, dataInFifo ? 1 : 1000000);
        // The completion notice arrives while the pacer starts (a tiny block,
        // or a poll held up at that moment): the handler runs right there.
        auto board = fake.reader;
        fake.reader = [&board](int area, int reg) {
            const std::uint32_t value = board(area, reg);
            if (reg == 0x0A) InterruptHandler();
            return value;
        };
        EXPECT_EQ(StartDMAatEdge(&daq), 0) << dataInFifo;
        EXPECT_EQ(starts, 1) << dataInFifo;
        EXPECT_EQ(GetAcquisitionState(&daq), 3) << dataInFifo;
        EXPECT_EQ(GetAcquisitionRunning(&daq), 0) << dataInFifo;
        // The halt finds no transfer in progress, at once and without a report.
        CaptureStderr();
        EXPECT_TRUE(WaitForTransferEnd(&daq, 0.0)) << dataInFifo;
        EXPECT_EQ(GetCapturedStderr(), "") << dataInFifo;
    }
}

TEST_F(Dma, AFailedArmingClearsTheRunningFlag) {
    // A board that refuses its FIFO state after the pacer started.
    daq.spectraPerScan = 8;
    SetAcquisitionState(&daq, 0);
    scriptBoard({50, 1020}, 1);
    fake.failure = [](const RecordingDriver::Request& r) { return r.isRead() && r.reg() == 0x04 ? EIO : 0; };
    CaptureStderr();
    EXPECT_EQ(StartDMAatEdge(&daq), -1);
    EXPECT_NE(GetCapturedStderr().find("cannot be read"), std::string::npos);
    EXPECT_EQ(GetAcquisitionState(&daq), 0);
    EXPECT_EQ(GetAcquisitionRunning(&daq), 0);
}

TEST_F(Dma, ABoardThatRefusesToArmIsReported) {
    daq.spectraPerScan = 8;
    for (unsigned long refused : {0x40046410UL, 0x4004640DUL}) {
        SetAcquisitionState(&daq, 0);
        fake.requests.clear();
        fake.failure = [refused](const RecordingDriver::Request& r) { return r.number == refused ? EIO : 0; };
        CaptureStderr();
        EXPECT_EQ(StartDMAatEdge(&daq), -1);
        EXPECT_NE(GetCapturedStderr().find("DM7520: the board refused"), std::string::npos);
        EXPECT_EQ(GetAcquisitionState(&daq), 0);
        for (const auto& r : fake.requests) EXPECT_FALSE(r.isRead() && r.reg() == 0x13);
    }
}

TEST_F(Dma, AnAveragingCountBelowOneTakesOneSpectrum) {
    // The rate table refuses a count below 1 itself and falls back to one spectrum.
    CaptureStderr();
    useAveraging(0);
    EXPECT_NE(GetCapturedStderr().find("NAVG 0 is below 1"), std::string::npos);
    EXPECT_EQ(DMABlockSpectra(&daq), 1);
    daq.rateManager = nullptr;
    daq.scansToCoadd = 7;
    EXPECT_EQ(DMABlockSpectra(&daq), 7);
}

TEST_F(Dma, OverflowTakesThePendingBlock) {
    InitializeInterrupts(&daq, &data);
    DMAtransferthreshold = 1024;
    SetAcquisitionState(&daq, 4);
    daq.acquisitionRunning = 1;
    fake.requests.clear();
    HandleOverflow(&daq, &data);
    const std::vector<std::pair<bool, unsigned long>> expected = {{true, 0x4004640FUL}, {true, 0x0A}, {true, 0x45}};
    EXPECT_EQ(trace(), expected);
    EXPECT_EQ(fake.requests[0].value(), 512u);
    EXPECT_EQ(GetAcquisitionState(&daq), 3);
    EXPECT_EQ(GetAcquisitionRunning(&daq), 0);

    SetAcquisitionState(&daq, 4);
    fake.transferResult = -1;
    fake.requests.clear();
    CaptureStdout();
    HandleOverflow(&daq, &data);
    EXPECT_EQ(GetCapturedStdout(), "ProblemwithTransfer\n");
    EXPECT_EQ(GetAcquisitionState(&daq), 4);
    EXPECT_EQ(fake.requests.size(), 1u);
}

TEST_F(Dma, AnOverdueBlockIsReportedAndRearmed) {
    vrel::clock::set(&clock);
    daq.spectraPerScan = 8;
    daq.dacRate = 1250000.0;
    scriptBoard({50, 1020}, 1);
    ASSERT_EQ(StartDMAatEdge(&daq), 0);
    const double block = 100.0 * 1024 / 1250000.0;
    EXPECT_NEAR(DMABlockSeconds(&daq), block, 1e-12);
    clock.advance(2.0 * block + 0.9);
    EXPECT_FALSE(CheckDMATimeout(&daq));
    EXPECT_EQ(GetAcquisitionState(&daq), 1);
    clock.advance(0.2);
    fake.requests.clear();
    CaptureStderr();
    EXPECT_TRUE(CheckDMATimeout(&daq));
    EXPECT_NE(GetCapturedStderr().find("no DMA block arrived"), std::string::npos);
    EXPECT_EQ(GetAcquisitionState(&daq), 0);
    EXPECT_EQ(GetAcquisitionRunning(&daq), 0);
    EXPECT_EQ(fake.writesTo(0x0A).size(), 1u);
    // Only state 1 waits for a block.
    SetAcquisitionState(&daq, 3);
    clock.advance(100.0);
    EXPECT_FALSE(CheckDMATimeout(&daq));
}

TEST_F(Dma, TheBoardReachesTheAcquisitionBufferThroughTheDeviceDriver) {
    ASSERT_TRUE(BigBufferReachable());
    vrel::board::DeviceDriver device(&FakeKernel::call);
    vrel::board::setDriver(&device);
    FakeKernel::requests.clear();
    DMAtransferthreshold = 4096;
    BigBuffer[0] = BigBuffer[2047] = 0x7FFF;
    SetAcquisitionState(&daq, 4);
    daq.acquisitionRunning = 1;
    HandleOverflow(&daq, &data);
    EXPECT_EQ(GetAcquisitionState(&daq), 3);  // the transfer was accepted
    EXPECT_EQ(FakeKernel::address, static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(BigBuffer)));
    EXPECT_EQ(BigBuffer[0], 2);
    EXPECT_EQ(BigBuffer[2047], static_cast<std::int16_t>((2047 << 3) | 2));

    // A destination the record cannot name is refused before the kernel is asked.
    static std::int16_t programData[64];
    if (reinterpret_cast<std::uintptr_t>(programData) > UINT32_MAX) {
        FakeKernel::requests.clear();
        errno = 0;
        EXPECT_EQ(TransferDataIfReady7520(kFd, programData, 64), -1);
        EXPECT_EQ(errno, EFAULT);
        EXPECT_TRUE(FakeKernel::requests.empty());
    }
}

// Where the system cannot map the buffer below 4 GiB (the mapping fails, or
// it lands higher), the static fallback array stands in; the device driver
// reaches it only when it lies below 4 GiB, which in a 64-bit build it does
// not: start-up then refuses board mode (BoardReachesBigBuffer).
namespace lowmap {
void* fail(void*, std::size_t, int, int, int, off_t) { return MAP_FAILED; }
// The system ignoring the request for a low address.
void* high(void*, std::size_t length, int protection, int flags, int fd, off_t offset) {
    return ::mmap(reinterpret_cast<void*>(std::uintptr_t{0x7e0000000000}), length, protection, flags & ~MAP_32BIT, fd,
                  offset);
}
}  // namespace lowmap

TEST_F(Dma, WithoutALowMappingTheDeviceDriverCannotReachTheBuffer) {
    std::int16_t* const fallback = MapAcquisitionBuffer(&lowmap::fail);
    ASSERT_NE(fallback, nullptr);
    EXPECT_NE(fallback, BigBuffer);  // this machine maps low
    EXPECT_EQ(MapAcquisitionBuffer(&lowmap::high), fallback);
    const auto address = reinterpret_cast<std::uintptr_t>(fallback);
    const bool below = address < (std::uintptr_t{1} << 32) && (std::uintptr_t{1} << 32) - address >= kBigBufferBytes;
    if constexpr (sizeof(void*) == 8) {
        EXPECT_FALSE(below) << "the fallback array of a 64-bit build lies above 4 GiB";
    }
    vrel::board::DeviceDriver device(&FakeKernel::call);
    EXPECT_EQ(device.reaches(fallback, kBigBufferBytes), below);
    // The buffer this process has: the device driver reaches it, and so does
    // the simulated board (recording fake here) wherever it lies.
    vrel::board::setDriver(&device);
    EXPECT_TRUE(BoardReachesBigBuffer());
    RecordingDriver anywhere;
    vrel::board::setDriver(&anywhere);
    EXPECT_TRUE(BoardReachesBigBuffer());
    anywhere.reachesBuffers = false;
    EXPECT_FALSE(BoardReachesBigBuffer());
    vrel::board::setDriver(nullptr);
}

// A board counting at 1.25 MHz with one spectrum per scan: user counter 1
// follows the virtual clock (one count per D/A point, reloading at 8191), each
// reading costs a microsecond, and conversions start at once.
class CountingBoard {
public:
    static constexpr double kCount = 1.0 / 1250000.0;
    // `fake` answers the FIFO state (scriptBoard); the counter is this board's.
    CountingBoard(RecordingDriver& fake, vrel::clock::VirtualClock& clock, int startValue) : clock_(clock) {
        origin_ = clock.monotonicSeconds() - (8191 - startValue) * kCount;
        auto fifo = fake.reader;
        fake.reader = [this, fifo](int area, int reg) -> std::uint32_t {
            if (reg == 0x13) {
                clock_.advance(1e-6);
                ++reads;
                return value();
            }
            if (reg == 0x0A && pacerStartedAt < 0) pacerStartedAt = value();
            return fifo(area, reg);
        };
    }
    int value() const {
        const auto counts = static_cast<long>((clock_.monotonicSeconds() - origin_) / kCount);
        return 8191 - static_cast<int>(counts % 8192);
    }
    long reads = 0;
    int pacerStartedAt = -1;

private:
    vrel::clock::VirtualClock& clock_;
    double origin_;
};

TEST_F(Dma, TheEdgeWaitSleepsUntilShortlyBeforeTheEdge) {
    vrel::clock::set(&clock);
    daq.spectraPerScan = 1;
    daq.dacRate = 1250000.0;
    const int lo = 814;  // the window (lo, hi) for one spectrum per scan
    for (const int start : {8100, 5000, 3000}) {
        SetAcquisitionState(&daq, 0);
        scriptBoard({0}, 1);
        CountingBoard board(fake, clock, start);
        const double before = clock.monotonicSeconds();
        EXPECT_EQ(StartDMAatEdge(&daq), 0) << start;
        EXPECT_EQ(GetAcquisitionState(&daq), 1) << start;
        // The pacer started in the last part of the spectrum, at this edge.
        EXPECT_LE(board.pacerStartedAt, lo) << start;
        EXPECT_GT(board.pacerStartedAt, 0) << start;
        // No edge was missed: the wait ended at the first one.
        const double waited = clock.monotonicSeconds() - before;
        EXPECT_GT(waited, (start - lo) * CountingBoard::kCount) << start;
        EXPECT_LT(waited, (start + 1) * CountingBoard::kCount + 1e-4) << start;
        // Polled only through the wake margin and the window's end (a
        // microsecond a reading), not through the whole spectrum.
        const double polled = EdgeWakeMargin + (lo + 1) * CountingBoard::kCount;
        EXPECT_LT(board.reads, static_cast<long>(1.1 * polled / 1e-6)) << start;
    }
}

TEST_F(Dma, ACounterThatStopsWhileTheWaitSleepsIsReportedSoon) {
    vrel::clock::set(&clock);
    daq.spectraPerScan = 1;
    daq.dacRate = 1250000.0;
    SetAcquisitionState(&daq, 0);
    scriptBoard({5000}, 1, 1e-6);
    CaptureStderr();
    EXPECT_EQ(StartDMAatEdge(&daq), -1);
    EXPECT_NE(GetCapturedStderr().find("user counter 1 does not move"), std::string::npos);
    EXPECT_EQ(GetAcquisitionState(&daq), 0);
    EXPECT_LT(next, 100u);  // readings after sleeps, not ten thousand polls
    EXPECT_LT(clock.monotonicSeconds() - 1000.0, 1.0);
}

TEST_F(Dma, TheHaltWaitIsBounded) {
    daq.acquisitionRunning = 0;
    EXPECT_TRUE(WaitForTransferEnd(&daq, 0.01));
    daq.acquisitionRunning = 1;
    CaptureStderr();
    EXPECT_FALSE(WaitForTransferEnd(&daq, 0.01));
    EXPECT_NE(GetCapturedStderr().find("did not end within"), std::string::npos);
    EXPECT_EQ(GetAcquisitionRunning(&daq), 0);
}

}  // namespace
