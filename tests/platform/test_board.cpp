// The board drivers at the request level: the device driver's refusals and
// the simulated board's registers, counter, FIFOs, DMA block and SIGIO.
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <fcntl.h>
#include <thread>
#include <time.h>
#include <unistd.h>
#include <vector>

#include "platform/board/device_driver.h"
#include "platform/board/driver.h"
#include "platform/board/simulated_board.h"

namespace {

using namespace vrel::board;

void sleepMs(int ms) {
    timespec t{ms / 1000, (ms % 1000) * 1000000L};
    nanosleep(&t, nullptr);
}

double nowSeconds() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
}

// Waits until `done` holds, at most `seconds` (a bound for a loaded machine,
// far beyond what the board needs).
template <class F>
bool eventually(F done, double seconds = 20.0) {
    const double end = nowSeconds() + seconds;
    while (!done()) {
        if (nowSeconds() > end) return false;
        sleepMs(1);
    }
    return true;
}

TEST(DeviceDriver, RefusesADestinationTheRecordCannotName) {
    DeviceDriver device;
    std::vector<std::int16_t> buffer(16);
    const auto address = reinterpret_cast<std::uintptr_t>(buffer.data());
    TransferRecord record{static_cast<std::uint32_t>(address), 16};
    errno = 0;
    const int r = device.transfer(-1, kTransferIfReady, &record, buffer.data());
    EXPECT_EQ(r, -1);
    // Above 4 GiB the record cannot hold the address; below it the request
    // reaches the (bad) descriptor.
    EXPECT_EQ(errno, address > UINT32_MAX ? EFAULT : EBADF);
    record.address ^= 0x10;
    errno = 0;
    EXPECT_EQ(device.transfer(-1, kTransferIfReady, &record, buffer.data()), -1);
    EXPECT_EQ(errno, EFAULT);
}

// The device driver reaches a buffer that lies wholly below 4 GiB; the
// simulated board copies through the pointer and reaches any.
TEST(DeviceDriver, ReachesOnlyABufferWhollyBelow4GiB) {
    DeviceDriver device;
    const auto at = [](std::uint64_t address) { return reinterpret_cast<const void*>(address); };
    EXPECT_TRUE(device.reaches(at(0x10000), 25000000));
    EXPECT_TRUE(device.reaches(at(0xFFFFF000), 0x1000));
    EXPECT_FALSE(device.reaches(at(0xFFFFF000), 0x1001));
    EXPECT_FALSE(device.reaches(at(0x100000000), 2));
    EXPECT_FALSE(device.reaches(at(0x7F0000000000), 25000000));
    SimulatedBoard simulated;
    EXPECT_TRUE(simulated.reaches(at(0x7F0000000000), 25000000));
}

TEST(DeviceDriver, DirectsSignalsToOneThread) {
    // The thread id travels as the argument and becomes an F_OWNER_TID owner.
    int ends[2];
    ASSERT_EQ(pipe(ends), 0);
    DeviceDriver device;
    ASSERT_EQ(device.fcntl(ends[0], F_SETOWN_EX, gettid()), 0);
    f_owner_ex owner{};
    ASSERT_EQ(::fcntl(ends[0], F_GETOWN_EX, &owner), 0);
    EXPECT_EQ(owner.type, F_OWNER_TID);
    EXPECT_EQ(owner.pid, gettid());
    ASSERT_EQ(device.fcntl(ends[0], F_SETOWN, getpid()), 0);
    EXPECT_EQ(::fcntl(ends[0], F_GETOWN), getpid());
    close(ends[0]);
    close(ends[1]);
}

TEST(DeviceDriver, AnAbsentDeviceFileDoesNotOpen) {
    DeviceDriver device;
    errno = 0;
    EXPECT_EQ(device.open("/nonexistent-vrel-dir/rtd-dm7520-0"), nullptr);
    EXPECT_EQ(errno, ENOENT);
}

TEST(DriverChoice, TheEnvironmentSelectsTheSimulatedBoard) {
    unsetenv("VREL_BOARD");
    EXPECT_FALSE(simulatedBoardSelected());
    setenv("VREL_BOARD", "simulated", 1);
    EXPECT_TRUE(simulatedBoardSelected());
    setenv("VREL_BOARD", "Simulated", 1);
    EXPECT_FALSE(simulatedBoardSelected());
    unsetenv("VREL_BOARD");

    SimulatedBoard board;
    setDriver(&board);
    EXPECT_EQ(&driver(), &board);
    setDriver(nullptr);
    EXPECT_NE(&driver(), &board);
}

class Simulated : public ::testing::Test {
protected:
    void SetUp() override {
        file = board.open("");
        ASSERT_NE(file, nullptr);
        fd = fileno(file);
    }
    void TearDown() override {
        board.close(file);
        signal(SIGIO, SIG_IGN);
    }
    int write(int reg, std::uint32_t value, int area = 0) {
        RegisterRecord r{static_cast<std::uint16_t>(area), static_cast<std::uint16_t>(reg), value};
        return board.ioctl(fd, kWriteRegister, &r);
    }
    std::uint32_t read(int reg) {
        RegisterRecord r{0, static_cast<std::uint16_t>(reg), 0};
        EXPECT_EQ(board.ioctl(fd, kReadRegister, &r), 0);
        return r.value;
    }
    int dma(unsigned long request, std::uint16_t word1, std::uint32_t value) {
        DmaRecord r{0, word1, value};
        return board.ioctl(fd, request, &r);
    }
    int take(std::vector<std::uint16_t>& out) {
        TransferRecord r{0, static_cast<std::uint32_t>(out.size())};
        return board.transfer(fd, kTransferIfReady, &r, out.data());
    }
    // A 64-point scan played at 10 kHz whose words carry their position's
    // tag (p % 8), and a DMA block of `samples` armed for it.
    void playAndArm(std::uint32_t samples, int trigger) {
        write(0x58, 0);
        for (int p = 0; p < 64; ++p) write(2, static_cast<std::uint32_t>((100 << 3) | (p % 8)), 1);
        write(0x79, 0);    // 8 MHz
        write(0x17, 799);  // / 800 = 10 kHz
        write(0x13, 63);
        read(0x03);  // D/A clock start
        ASSERT_EQ(dma(kSetADDmaMode, 0, 0), 0);
        ASSERT_EQ(dma(kSetDmaThreshold, 0, samples * 2), 0);
        ASSERT_EQ(dma(kStartDma, 0, 0), 0);
        write(0x45, static_cast<std::uint32_t>(trigger));
        write(0x43, 1);
        read(0x0A);  // pacer start
    }

    SimulatedBoard board;
    std::FILE* file = nullptr;
    int fd = -1;
};

TEST_F(Simulated, AnswersOnlyItsOwnDescriptorAndKnownRequests) {
    RegisterRecord r{0, 0x40, 0};
    errno = 0;
    EXPECT_EQ(board.ioctl(fd + 100, kWriteRegister, &r), -1);
    EXPECT_EQ(errno, EBADF);
    EXPECT_EQ(board.ioctl(fd, 0x1234, &r), -1);
    EXPECT_EQ(errno, ENOTTY);
    r.area = 2;
    EXPECT_EQ(board.ioctl(fd, kWriteRegister, &r), -1);
    EXPECT_EQ(errno, EINVAL);
    EXPECT_EQ(board.open(""), nullptr);  // one open at a time
    EXPECT_EQ(errno, EBUSY);
}

TEST_F(Simulated, KeepsRegistersFifosAndTheSecondConvertersOutput) {
    write(0x1C, 0x1A5);
    EXPECT_EQ(read(0x1C), 0xA5u);
    write(0x59, 1);
    EXPECT_EQ(board.registerValue(0x59), 1u);
    for (std::uint32_t w : {8u, 16u, 24u}) write(2, w, 1);
    write(3, 0x3FF8, 1);
    EXPECT_EQ(board.dacFifo(1), (std::vector<std::uint16_t>{8, 16, 24}));
    write(0x06, 0);
    EXPECT_EQ(board.dac2Output(), 0x3FF8);
    write(0x58, 0);
    EXPECT_TRUE(board.dacFifo(1).empty());
    for (int i = 0; i < SimulatedBoard::kFifoWords; ++i) ASSERT_EQ(write(2, 0, 1), 0);
    EXPECT_EQ(write(2, 0, 1), -1);  // full
    write(0x4C, 0x1234);
    EXPECT_EQ(board.cgtRows(), (std::vector<std::uint16_t>{0x1234}));
    write(0x53, 0);
    EXPECT_TRUE(board.cgtRows().empty());
    board.raiseInterrupt(0x0040);
    EXPECT_EQ(read(0x0C), 0x40u);
    read(0x0D);
    EXPECT_EQ(read(0x0C), 0u);
}

TEST_F(Simulated, UserCounterCountsDownOncePerPointAndReloads) {
    write(0x13, 99);
    EXPECT_EQ(read(0x13), 99u);  // the D/A clock is stopped
    write(0x79, 0);
    write(0x17, 799);  // 10 kHz: one period of 100 points is 10 ms
    read(0x03);
    bool high = false, low = false;
    for (int i = 0; i < 400; ++i) {
        const std::uint32_t c = read(0x13);
        ASSERT_LE(c, 99u);
        high = high || c >= 90;
        low = low || c <= 9;
        timespec t{0, 100000};
        nanosleep(&t, nullptr);
    }
    EXPECT_TRUE(high);
    EXPECT_TRUE(low);
    EXPECT_NEAR(board.dacClockRate(), 10000.0, 1e-9);
}

TEST_F(Simulated, TheExternalTriggerStartsTheBlockAtTheScanStart) {
    std::vector<std::uint16_t> block(128);
    // A scan is 6.4 ms, the block two scans: a request within 12 ms of arming
    // finds it incomplete. (A loaded machine may take longer; then arm again.)
    bool checked = false;
    for (int attempt = 0; attempt < 50 && !checked; ++attempt) {
        const double armed = nowSeconds();
        playAndArm(128, 1);
        const int early = take(block);
        const int error = errno;
        if (nowSeconds() - armed >= 0.012) continue;
        EXPECT_EQ(early, -1);
        EXPECT_EQ(error, EAGAIN);
        checked = true;
    }
    EXPECT_TRUE(checked);
    ASSERT_TRUE(eventually([&] { return (read(0x04) & 0x0100) != 0; }));
    ASSERT_TRUE(eventually([&] { return take(block) == 0; }));
    for (int j = 0; j < 128; ++j) {
        ASSERT_EQ(block[j] & 7, (j % 64) % 8) << j;
    }
    EXPECT_EQ(take(block), -1);  // taken once
    std::vector<std::uint16_t> tooMany(129);
    EXPECT_EQ(dma(kStartDma, 0, 0), 0);
    read(0x0A);
    // Complete within two scans and a wait for the scan start; then too many
    // samples are refused.
    ASSERT_TRUE(eventually([&] { return take(tooMany) == -1 && errno == EINVAL; }));
}

TEST_F(Simulated, StoppingThePacerEarlyAbandonsTheBlock) {
    std::vector<std::uint16_t> block(640);
    bool checked = false;
    for (int attempt = 0; attempt < 50 && !checked; ++attempt) {
        const double armed = nowSeconds();
        playAndArm(640, 0);  // 64 ms at 10 kHz
        write(0x0A, 0);
        if (nowSeconds() - armed >= 0.05) continue;  // held up past the block: try again
        sleepMs(80);
        EXPECT_EQ(take(block), -1);
        EXPECT_EQ(errno, EAGAIN);
        checked = true;
    }
    EXPECT_TRUE(checked);
}

TEST_F(Simulated, DmaRequestsCheckTheirRecords) {
    EXPECT_EQ(dma(kStartDma, 0, 0), -1);  // no A/D DMA mode yet
    EXPECT_EQ(dma(kSetADDmaMode, 2, 0), -1);
    EXPECT_EQ(dma(kSetADDmaMode, 1, 0), 0);
    EXPECT_EQ(board.dmaMode(), 1);
    EXPECT_EQ(dma(kSetDmaThreshold, 0, 0), -1);
    EXPECT_EQ(dma(kSetDmaThreshold, 0, 3), -1);
    EXPECT_EQ(dma(kSetDmaThreshold, 0, 25000002), -1);
    EXPECT_EQ(dma(kSetDmaThreshold, 0, 25000000), 0);
    EXPECT_EQ(dma(kLeaveDmaMode, 0, 0), 0);
    EXPECT_EQ(board.dmaMode(), -1);
}

std::atomic<int> sigios{0};

TEST_F(Simulated, CompletionRaisesSigioOnlyForTheOwnerWithAsyncNotice) {
    struct sigaction action {};
    action.sa_handler = [](int) { sigios.fetch_add(1); };
    sigemptyset(&action.sa_mask);
    ASSERT_EQ(sigaction(SIGIO, &action, nullptr), 0);

    sigios = 0;
    playAndArm(64, 1);
    sleepMs(30);
    EXPECT_EQ(sigios.load(), 0);  // no asynchronous notice asked for
    std::vector<std::uint16_t> block(64);
    EXPECT_EQ(take(block), 0);

    ASSERT_EQ(board.fcntl(fd, F_SETOWN, getpid()), 0);
    ASSERT_EQ(board.fcntl(fd, F_SETFL, board.fcntl(fd, F_GETFL, 0) | O_ASYNC), 0);
    EXPECT_EQ(dma(kStartDma, 0, 0), 0);
    read(0x0A);
    EXPECT_TRUE(eventually([] { return sigios.load() > 0; }));
    EXPECT_EQ(sigios.load(), 1);
    EXPECT_EQ(read(0x0C), 0u);  // the DMA notice shows no board source
    EXPECT_EQ(take(block), 0);
}

std::atomic<int> noticesTaken{0};
std::atomic<pid_t> takenOn{0};

bool sigioPending() {
    sigset_t pending;
    sigpending(&pending);
    return sigismember(&pending, SIGIO) == 1;
}

TEST_F(Simulated, NoticesGoToTheOwnerThreadAlone) {
    struct sigaction action {};
    action.sa_handler = [](int) {
        takenOn.store(gettid());
        noticesTaken.fetch_add(1);
    };
    sigemptyset(&action.sa_mask);
    ASSERT_EQ(sigaction(SIGIO, &action, nullptr), 0);
    sigset_t sigio;
    sigemptyset(&sigio);
    sigaddset(&sigio, SIGIO);

    // Another thread with SIGIO open, as a thread a library starts may have
    // it: a signal to the process could land there.
    std::atomic<bool> stop{false};
    std::thread other([&] {
        pthread_sigmask(SIG_UNBLOCK, &sigio, nullptr);
        while (!stop.load()) sleepMs(1);
    });

    // This thread owns the notices and holds SIGIO blocked for a while: a
    // notice directed to it waits here and is not taken by the other thread.
    sigset_t previous;
    ASSERT_EQ(pthread_sigmask(SIG_BLOCK, &sigio, &previous), 0);
    ASSERT_EQ(board.fcntl(fd, F_SETOWN, getpid()), 0);
    ASSERT_EQ(board.fcntl(fd, F_SETOWN_EX, gettid()), 0);
    EXPECT_EQ(board.fcntl(fd, F_SETOWN_EX, 999999999), -1);  // not a thread of this process
    ASSERT_EQ(board.fcntl(fd, F_SETFL, board.fcntl(fd, F_GETFL, 0) | O_ASYNC), 0);

    const struct {
        const char* source;
        std::function<void()> raise;
    } sources[] = {
        {"DMA completion", [this] { playAndArm(64, 1); }},
        {"board interrupt", [this] { board.raiseInterrupt(0x0040); }},
    };
    for (const auto& source : sources) {
        noticesTaken = 0;
        source.raise();
        EXPECT_TRUE(eventually(sigioPending)) << source.source;
        EXPECT_EQ(noticesTaken.load(), 0) << source.source;
        pthread_sigmask(SIG_UNBLOCK, &sigio, nullptr);  // the pending notice is taken here
        EXPECT_EQ(noticesTaken.load(), 1) << source.source;
        EXPECT_EQ(takenOn.load(), gettid()) << source.source;
        pthread_sigmask(SIG_BLOCK, &sigio, nullptr);
    }
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    stop = true;
    other.join();
}

}  // namespace
