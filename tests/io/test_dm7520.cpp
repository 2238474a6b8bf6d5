// The board operations: the requests they make, their argument checks, the
// clock divider, the channel-gain row and the notification set-up.
#include "io/dm7520.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cmath>
#include <csignal>
#include <fcntl.h>
#include <functional>
#include <string>
#include <unistd.h>
#include <vector>

#include "platform/board/recording_driver.h"

namespace {

using vrel::board::RecordingDriver;
// Every operation below gets this descriptor, and the recording driver stores it with each
// request, so tests can check that each request carries it.
constexpr int kFd = 7;

// Installs the recording driver before each test and clears it afterwards, so the board operations
// send their requests into fake.requests for inspection, and one test's fake settings cannot leak
// into the next test.
class BoardOps : public ::testing::Test {
protected:
    void SetUp() override { vrel::board::setDriver(&fake); }
    void TearDown() override { vrel::board::setDriver(nullptr); }
    // fake keeps the list of requests in call order. Its registers map, keyed by {area, register},
    // supplies the values that reads return. Its failure callback returns an errno to fail a
    // request, or 0 to let the request through.
    RecordingDriver fake;
};

// One row per write operation: the operation with its argument fixed, plus the area, register and
// value the single recorded write must carry.
struct WriteCase {
    std::string name;
    std::function<int(int)> op;
    int area;
    int reg;
    std::uint32_t value;
};

// Each write returns 0 and makes exactly one request with the same request number. Values are
// narrowed per operation. WriteCGTAnalog 0x12345 and LoadUcnt1 0x10203 keep their low 16 bits. The
// DAC FIFO writes go to area 1 and drop bit 16 (0x1ABCD gives 0xABCD). The cycle and free-run
// flags turn any nonzero argument, even -3, into 1. The clock start and stop selects keep all 32
// bits.
TEST_F(BoardOps, EachWriteOperationIsOneRegisterWrite) {
    const std::vector<WriteCase> cases = {
        {"ClearAllIO", [](int fd) { return ClearAllIO7520(fd); }, 0, 0x40, 0},
        {"ClearADFifo", [](int fd) { return ClearADFifo7520(fd); }, 0, 0x4B, 0},
        {"ClearDinFifo", [](int fd) { return ClearDinFifo7520(fd); }, 0, 0x4A, 0},
        {"ClearCGT", [](int fd) { return ClearCGT7520(fd); }, 0, 0x53, 0},
        {"ResetCGT", [](int fd) { return ResetCGT7520(fd); }, 0, 0x52, 0},
        {"EnableCGT", [](int fd) { return EnableCGT7520(fd, 1); }, 0, 0x4F, 1},
        {"WriteCGTAnalog low 16 bits", [](int fd) { return WriteCGTAnalog7520(fd, 0x12345); }, 0, 0x4C, 0x2345},
        {"ClearDAC1Fifo", [](int fd) { return ClearDAC1Fifo7520(fd); }, 0, 0x58, 0},
        {"ClearDAC2Fifo", [](int fd) { return ClearDAC2Fifo7520(fd); }, 0, 0x5D, 0},
        {"WriteDac1Fifo", [](int fd) { return WriteDac1Fifo7520(fd, 0x1ABCD); }, 1, 2, 0xABCD},
        {"WriteDac2Fifo", [](int fd) { return WriteDac2Fifo7520(fd, 0xFFF8); }, 1, 3, 0xFFF8},
        {"SetDAC1Range", [](int fd) { return SetDAC1Range7520(fd, 1); }, 0, 0x54, 1},
        {"SetDAC1Start", [](int fd) { return SetDAC1Start7520(fd, 4); }, 0, 0x55, 4},
        {"SetDAC1Cycle on", [](int fd) { return SetDAC1Cycle7520(fd, 5); }, 0, 0x56, 1},
        {"SetDAC1Cycle off", [](int fd) { return SetDAC1Cycle7520(fd, 0); }, 0, 0x56, 0},
        {"SetDAC2Range", [](int fd) { return SetDAC2Range7520(fd, 1); }, 0, 0x59, 1},
        {"SetDAC2Start", [](int fd) { return SetDAC2Start7520(fd, 2); }, 0, 0x5A, 2},
        {"SetDAC2Cycle", [](int fd) { return SetDAC2Cycle7520(fd, -3); }, 0, 0x5B, 1},
        {"UpdateDAC2", [](int fd) { return UpdateDAC27520(fd); }, 0, 0x06, 0},
        {"DACClockStop", [](int fd) { return DACClockStop7520(fd); }, 0, 0x03, 0},
        {"DACClockFreeRun", [](int fd) { return DACClockFreeRun7520(fd, 9); }, 0, 0x7A, 1},
        {"DACClockStartSelect 32 bits", [](int fd) { return DACClockStartSelect7520(fd, 0x12345678); }, 0, 0x75,
         0x12345678},
        {"DACClockStopSelect 32 bits", [](int fd) { return DACClockStopSelect7520(fd, 0x70007); }, 0, 0x76, 0x70007},
        {"SelectDACClockPrimaryClock", [](int fd) { return SelectDACClockPrimaryClock7520(fd, 1); }, 0, 0x79, 1},
        {"SelectPacerClockPrimaryClock", [](int fd) { return SelectPacerClockPrimaryClock7520(fd, 1); }, 0, 0x77,
         1},
        {"StopPacer", [](int fd) { return StopPacer7520(fd); }, 0, 0x0A, 0},
        {"SetPacerStart", [](int fd) { return SetPacerStart7520(fd, 8); }, 0, 0x45, 8},
        {"SetPacerStop", [](int fd) { return SetPacerStop7520(fd, 12); }, 0, 0x46, 12},
        {"SetPacerRepeat", [](int fd) { return SetPacerRepeat7520(fd, 1); }, 0, 0x48, 1},
        {"SetPacerSource", [](int fd) { return SetPacerSource7520(fd, 1); }, 0, 0x60, 1},
        {"SetConversionSelect", [](int fd) { return SetConversionSelect7520(fd, 1); }, 0, 0x43, 1},
        {"SetEtrgPolarity", [](int fd) { return SetEtrgPolarity7520(fd, 1); }, 0, 0x69, 1},
        {"LoadUcnt1 low 16 bits", [](int fd) { return LoadUcnt17520(fd, 0x10203); }, 0, 0x13, 0x0203},
        {"SetITMask", [](int fd) { return SetITMask7520(fd, 0x40); }, 0, 0x0C, 0x40},
        {"SetInterruptClearMask", [](int fd) { return SetInterruptClearMaskRegister7520(fd, 0xFFFF); }, 0, 0x0D,
         0xFFFF},
        {"WriteDIO0", [](int fd) { return WriteDIO07520(fd, 0xA5); }, 0, 0x1C, 0xA5},
        {"WriteDIO1", [](int fd) { return WriteDIO17520(fd, 0x5A); }, 0, 0x1D, 0x5A},
    };
    // Clearing the record first makes the size check count only this case's request.
    for (const auto& c : cases) {
        fake.requests.clear();
        EXPECT_EQ(c.op(kFd), 0) << c.name;
        ASSERT_EQ(fake.requests.size(), 1u) << c.name;
        const auto& r = fake.requests[0];
        // All writes share this request number. Reads use 0x80046401 instead (checked below), so
        // the number alone tells a read from a write.
        EXPECT_EQ(r.number, 0x40046401UL) << c.name;
        EXPECT_EQ(r.fd, kFd) << c.name;
        EXPECT_EQ(r.area(), c.area) << c.name;
        EXPECT_EQ(r.reg(), c.reg) << c.name;
        EXPECT_EQ(r.value(), c.value) << c.name;
    }
}

// Starting the D/A clock or pacer, and reading the interrupt clear mask, are each one read of a
// register in area 0. The value read is discarded, and the call still returns 0.
TEST_F(BoardOps, StartsAndAcknowledgesAreRegisterReads) {
    const std::vector<std::pair<std::function<int(int)>, int>> cases = {
        {[](int fd) { return DACClockStart7520(fd); }, 0x03},
        {[](int fd) { return StartPacer7520(fd); }, 0x0A},
        {[](int fd) { return GetInterruptClearMaskRegister7520(fd); }, 0x0D},
    };
    for (const auto& [op, reg] : cases) {
        fake.requests.clear();
        EXPECT_EQ(op(kFd), 0);
        ASSERT_EQ(fake.requests.size(), 1u);
        EXPECT_EQ(fake.requests[0].number, 0x80046401UL);
        EXPECT_EQ(fake.requests[0].area(), 0);
        EXPECT_EQ(fake.requests[0].reg(), reg);
    }
}

// The seeded values are wider than the output types, so each read must drop the extra bits.
// 0x12345 becomes the count 0x2345, 0x1FFFF becomes the status 0xFFFF, and 0x1A5 and 0x23C become
// the ports 0xA5 and 0x3C. FIFO status is masked rather than narrowed: 0xFFFF comes back as
// 0x7777.
TEST_F(BoardOps, ReadsKeepOnlyTheirWidth) {
    fake.registers = {{{0, 0x13}, 0x12345}, {{0, 0x04}, 0xFFFF}, {{0, 0x0C}, 0x1FFFF},
                      {{0, 0x1C}, 0x1A5},   {{0, 0x1D}, 0x23C}};
    std::uint16_t count = 0, status16 = 0;
    std::uint32_t fifo = 0;
    std::uint8_t port0 = 0, port1 = 0;
    EXPECT_EQ(GetUcnt1Count7520(kFd, &count), 0);
    EXPECT_EQ(count, 0x2345);
    EXPECT_EQ(GetFifoStatus7520(kFd, &fifo), 0);
    EXPECT_EQ(fifo, 0x7777u);
    EXPECT_EQ(GetITStatus7520(kFd, &status16), 0);
    EXPECT_EQ(status16, 0xFFFF);
    EXPECT_EQ(ReadDIO07520(kFd, &port0), 0);
    EXPECT_EQ(port0, 0xA5);
    EXPECT_EQ(ReadDIO17520(kFd, &port1), 0);
    EXPECT_EQ(port1, 0x3C);
    // Each read makes exactly one read request, in the order the calls were made.
    const std::vector<int> expectedRegs = {0x13, 0x04, 0x0C, 0x1C, 0x1D};
    ASSERT_EQ(fake.requests.size(), expectedRegs.size());
    for (std::size_t i = 0; i < expectedRegs.size(); ++i) {
        EXPECT_TRUE(fake.requests[i].isRead());
        EXPECT_EQ(fake.requests[i].reg(), expectedRegs[i]);
    }
}

// Only bit 8 (0x100) decides. 0x10100 and 0x7777 both have it set, so the FIFO is not empty.
// 0xFEFF has every other low bit set but not bit 8, so it is empty.
TEST_F(BoardOps, FifoIsEmptyWhenBit8IsClear) {
    const std::vector<std::pair<std::uint32_t, bool>> cases = {
        {0x0100, false}, {0x0000, true}, {0xFEFF, true}, {0x10100, false}, {0x7777, false}};
    for (const auto& [status, empty] : cases) {
        fake.registers[{0, 0x04}] = status;
        // The flag starts at the opposite of the expected answer, so a call that never writes it
        // fails the check.
        bool result = !empty;
        EXPECT_EQ(IsADFifoEmpty7520(kFd, &result), 0);
        EXPECT_EQ(result, empty) << std::hex << status;
    }
    // A failed read leaves the answer alone and passes the failure on.
    fake.failure = [](const RecordingDriver::Request&) { return EIO; };
    bool untouched = true;
    EXPECT_EQ(IsADFifoEmpty7520(kFd, &untouched), -1);
    EXPECT_EQ(errno, EIO);
    EXPECT_TRUE(untouched);
}

// Each of these three calls reads register 0x1F and writes it back with only its own bits changed,
// which makes six requests. Writes sit at the odd indices.
TEST_F(BoardOps, DigitalControlIsReadModifyWriteOf0x1F) {
    fake.registers[{0, 0x1F}] = 0xF6;
    EXPECT_EQ(SelectDIO0Register7520(kFd, 1), 0);
    fake.registers[{0, 0x1F}] = 0x03;
    EXPECT_EQ(SetDIO1Direction7520(kFd, 1), 0);
    fake.registers[{0, 0x1F}] = 0x07;
    EXPECT_EQ(SetDIO1Direction7520(kFd, 0), 0);
    const auto& r = fake.requests;
    ASSERT_EQ(r.size(), 6u);
    EXPECT_TRUE(r[0].isRead() && r[0].reg() == 0x1F);
    EXPECT_TRUE(r[1].isWrite() && r[1].reg() == 0x1F);
    EXPECT_EQ(r[1].value(), 0xF5u);  // (0xF6 & ~3) | 1
    EXPECT_EQ(r[3].value(), 0x07u);  // (0x03 & ~4) | 1 << 2
    EXPECT_EQ(r[5].value(), 0x03u);  // (0x07 & ~4)

    fake.requests.clear();
    fake.registers[{0, 0x1F}] = 0x0D;
    // Setting port 0's direction first selects register 1 through the same read-modify-write of
    // 0x1F. Only then does it write the mask to 0x1E, for three requests in all. Here 0x0D already
    // has selection 1, so the value written back is unchanged.
    EXPECT_EQ(SetDIO0Direction7520(kFd, 0x0F), 0);
    ASSERT_EQ(fake.requests.size(), 3u);
    EXPECT_EQ(fake.requests[1].reg(), 0x1F);
    EXPECT_EQ(fake.requests[1].value(), 0x0Du);  // (0x0D & ~3) | 1
    EXPECT_EQ(fake.requests[2].reg(), 0x1E);
    EXPECT_EQ(fake.requests[2].value(), 0x0Fu);

    fake.requests.clear();
    // Clearing port 0's interrupt status writes selection 0 into 0x1F and then reads 0x1E. This is
    // the same three-request pattern that ends InitBoard7520.
    EXPECT_EQ(ClearDIO0IrqStatus7520(kFd), 0);
    ASSERT_EQ(fake.requests.size(), 3u);
    EXPECT_EQ(fake.requests[1].value(), 0x0Cu);  // selection 0
    EXPECT_TRUE(fake.requests[2].isRead() && fake.requests[2].reg() == 0x1E);
}

// Each DMA operation uses its own request number and makes one request. The transfer request
// carries the low 32 bits of the buffer address in word0, the count of 16 in value, and the buffer
// pointer itself as its destination.
TEST_F(BoardOps, DmaRequestsCarryTheirRecords) {
    std::int16_t buffer[16] = {};
    EXPECT_EQ(SetAD_DMAMode7520(kFd, 1), 0);
    EXPECT_EQ(UnSetDMAMode7520(kFd, 0), 0);
    EXPECT_EQ(StartDMA7520(kFd), 0);
    EXPECT_EQ(SetDMAThreshold7520(kFd, 204800), 0);
    EXPECT_EQ(TransferDataIfReady7520(kFd, buffer, 16), 0);
    const auto& r = fake.requests;
    ASSERT_EQ(r.size(), 5u);
    EXPECT_EQ(r[0].number, 0x40046404UL);
    EXPECT_EQ(r[0].area(), 0);
    EXPECT_EQ(r[0].reg(), 1);  // the mode at offset 2
    EXPECT_EQ(r[0].value(), 0u);
    EXPECT_EQ(r[1].number, 0x40046405UL);
    EXPECT_EQ(r[1].reg(), 0);
    EXPECT_EQ(r[2].number, 0x4004640DUL);
    EXPECT_EQ(r[2].word0(), 0u);
    EXPECT_EQ(r[2].value(), 0u);
    EXPECT_EQ(r[3].number, 0x40046410UL);
    EXPECT_EQ(r[3].value(), 204800u);
    EXPECT_EQ(r[4].number, 0x4004640FUL);
    EXPECT_EQ(r[4].word0(), static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(buffer)));
    EXPECT_EQ(r[4].value(), 16u);
    EXPECT_EQ(r[4].destination, buffer);
    for (const auto& q : r) EXPECT_EQ(q.fd, kFd);

    // Failures come back negative.
    fake.failure = [](const RecordingDriver::Request&) { return EAGAIN; };
    // When the driver fails a request, both calls return negative, and errno holds the driver's
    // error.
    EXPECT_LT(StartDMA7520(kFd), 0);
    EXPECT_LT(TransferDataIfReady7520(kFd, buffer, 16), 0);
    EXPECT_EQ(errno, EAGAIN);
}

// Every argument outside its range returns -1 and sets errno 22 before any request is made. Pacer
// start accepts 0 to 15 except 7, and pacer stop accepts 0 to 15 except 11. Only converters 2 and
// 3 are accepted. The composite pacer call also checks its clock before writing anything.
TEST_F(BoardOps, OutOfRangeArgumentsAreRefusedWithoutARequest) {
    float actual = 0.0f;
    const std::vector<std::pair<std::string, std::function<int()>>> cases = {
        {"pacer start 7", [] { return SetPacerStart7520(kFd, 7); }},
        {"pacer start -1", [] { return SetPacerStart7520(kFd, -1); }},
        {"pacer start 16", [] { return SetPacerStart7520(kFd, 16); }},
        {"pacer stop 11", [] { return SetPacerStop7520(kFd, 11); }},
        {"pacer stop 16", [] { return SetPacerStop7520(kFd, 16); }},
        {"pacer repeat 2", [] { return SetPacerRepeat7520(kFd, 2); }},
        {"pacer source 2", [] { return SetPacerSource7520(kFd, 2); }},
        {"trigger polarity 2", [] { return SetEtrgPolarity7520(kFd, 2); }},
        {"A/D DMA mode 2", [] { return SetAD_DMAMode7520(kFd, 2); }},
        {"converter 1", [] { return SetupDAC7520(kFd, 1, 0, 1, 4); }},
        {"converter 4", [] { return SetupDAC7520(kFd, 4, 0, 1, 4); }},
        {"port 1 direction 2", [] { return SetDIO1Direction7520(kFd, 2); }},
        {"pacer clock 2", [&] { return SetPacerRateF7520(kFd, 1000.0f, 2, &actual); }},
        {"pacer clock via composite", [&] { return SetPacerClockF7520(kFd, 7, 0, 0, 1, 1000.0f, 0, &actual); }},
        {"notification event 16", [] { return SetNotification7520(kFd, 16, [] {}); }},
        {"notification event -1", [] { return SetNotification7520(kFd, -1, [] {}); }},
        {"notification without callback", [] { return SetNotification7520(kFd, 6, nullptr); }},
    };
    for (const auto& [name, op] : cases) {
        fake.requests.clear();
        errno = 0;
        EXPECT_EQ(op(), -1) << name;
        EXPECT_EQ(errno, 22) << name;
        EXPECT_TRUE(fake.requests.empty()) << name;
    }
    // Event 2 passes the range check but is refused with a different errno, 95, still without a
    // request.
    errno = 0;
    EXPECT_EQ(SetNotification7520(kFd, 2, [] {}), -1);
    EXPECT_EQ(errno, 95);
    EXPECT_TRUE(fake.requests.empty());

    // The edges of the accepted ranges do reach the board.
    for (int t : {0, 6, 8, 15}) EXPECT_EQ(SetPacerStart7520(kFd, t), 0) << t;
    for (int t : {0, 10, 12, 15}) EXPECT_EQ(SetPacerStop7520(kFd, t), 0) << t;
    EXPECT_EQ(fake.requests.size(), 8u);
}

// One rate request. Clock 0 divides 8 MHz and clock 1 divides 20 MHz, as the expected results
// show. written is the divider minus one, and actual is the base frequency divided by the divider.
struct DividerCase {
    bool pacer;
    int clock;
    float rate;
    int result;
    std::uint32_t written;  // divider - 1
    double actual;
};

// The divider is the base over the rate, truncated. For example, 20 MHz / 1.25 MHz gives 16, so 15
// is written. 8 MHz / 700 kHz is 11.43, so the divider is 11 and actual is about 727273 Hz. 8 MHz
// / 123 Hz is 65040.65, which truncates to 65040. For the D/A clock, 305 Hz at 20 MHz and 122 Hz
// at 8 MHz would need dividers of 65573 and 65574, and both are refused. A pacer rate of 1 Hz
// works at 8 MHz (divider 8000000) but not at 20 MHz.
TEST_F(BoardOps, ClockDividerTable) {
    const std::vector<DividerCase> cases = {
        // pacer: up to 1.25 MHz, above 0 Hz (8 MHz) or 1 Hz (20 MHz)
        {true, 1, 1250000.0f, 0, 15, 1250000.0},
        {true, 0, 1000000.0f, 0, 7, 1000000.0},
        {true, 0, 700000.0f, 0, 10, 8.0e6 / 11},
        {true, 0, 1.0f, 0, 7999999, 1.0},
        {true, 1, 1.5f, 0, 13333332, 20.0e6 / 13333333},
        {true, 1, 1.0f, -1, 0, 0},
        {true, 0, 0.0f, -1, 0, 0},
        {true, 1, 1250001.0f, -1, 0, 0},
        {true, 0, NAN, -1, 0, 0},
        // D/A clock: up to 2 MHz, above 122 Hz (8 MHz) or 305 Hz (20 MHz)
        {false, 1, 2000000.0f, 0, 9, 2000000.0},
        {false, 1, 2000001.0f, -1, 0, 0},
        {false, 1, 305.0f, -1, 0, 0},
        {false, 1, 306.0f, 0, 65358, 20.0e6 / 65359},
        {false, 0, 122.0f, -1, 0, 0},
        {false, 0, 123.0f, 0, 65039, 8.0e6 / 65040},
        {false, 2, 1000.0f, -1, 0, 0},
    };
    for (const auto& c : cases) {
        fake.requests.clear();
        errno = 0;
        float actual = -1.0f;
        const int r = c.pacer ? SetPacerRateF7520(kFd, c.rate, c.clock, &actual)
                              : SetDACRateF7520(kFd, c.rate, c.clock, &actual);
        const std::string name = (c.pacer ? "pacer " : "dac ") + std::to_string(c.clock) + " " +
                                 std::to_string(c.rate);
        EXPECT_EQ(r, c.result) << name;
        // A refused rate sets EINVAL, makes no request and leaves actual untouched.
        if (c.result < 0) {
            EXPECT_EQ(errno, EINVAL) << name;
            EXPECT_TRUE(fake.requests.empty()) << name;
            EXPECT_EQ(actual, -1.0f) << name;
            continue;
        }
        // A success first selects the base (0x77 or 0x79), then writes the divider (0x10 or 0x17).
        // The pacer also sets its source to 1 through 0x60.
        ASSERT_EQ(fake.requests.size(), c.pacer ? 3u : 2u) << name;
        EXPECT_EQ(fake.requests[0].reg(), c.pacer ? 0x77 : 0x79) << name;
        EXPECT_EQ(fake.requests[0].value(), static_cast<std::uint32_t>(c.clock)) << name;
        EXPECT_EQ(fake.requests[1].reg(), c.pacer ? 0x10 : 0x17) << name;
        EXPECT_EQ(fake.requests[1].value(), c.written) << name;
        if (c.pacer) {
            EXPECT_EQ(fake.requests[2].reg(), 0x60) << name;
            EXPECT_EQ(fake.requests[2].value(), 1u) << name;
        }
        EXPECT_NEAR(actual, c.actual, c.actual * 1e-6) << name;
    }
}

// actual is written only after every step succeeds. Failing the final source write returns -1 and
// leaves actual at -1. A failed D/A base selection stops after that one request, so the divider is
// never written.
TEST_F(BoardOps, ActualRateIsKeptOnlyWhenTheLastStepSucceeds) {
    fake.failure = [](const RecordingDriver::Request& r) { return r.isWrite() && r.reg() == 0x60 ? EIO : 0; };
    float actual = -1.0f;
    EXPECT_EQ(SetPacerRateF7520(kFd, 1000000.0f, 0, &actual), -1);
    EXPECT_EQ(actual, -1.0f);
    // A failed base selection stops before the divider.
    fake.requests.clear();
    fake.failure = [](const RecordingDriver::Request& r) { return r.reg() == 0x79 ? EIO : 0; };
    EXPECT_EQ(SetDACRateF7520(kFd, 1000.0f, 1, &actual), -1);
    EXPECT_EQ(fake.requests.size(), 1u);
}

// Row layout, read from the cases: channel in bits 0 to 3, gain in bits 4 to 6, b7 in bit 7, range
// in bits 8 and 9, and b10 to b14 in bits 10 to 14. Each field is masked to its width. In the
// third case, channel 0x13 becomes 3, gain 0xF becomes 7, and the single-bit fields keep only
// their low bit, which gives 0x5673. The row starts as all ones to show it is overwritten, not
// ORed into.
TEST(CgtRow, BitPacking) {
    struct Case {
        int channel, gain, range, b7, b10, b11, b12, b13, b14;
        std::uint32_t row;
    };
    const std::vector<Case> cases = {
        {5, 3, 1, 1, 0, 0, 0, 0, 0, 0x01B5},
        {15, 7, 3, 1, 1, 1, 1, 1, 1, 0x7FFF},
        {0x13, 0xF, 2, 2, 3, 2, 5, 4, 7, 0x5673},  // each field masked to its width
        {0, 0, 0, 0, 0, 0, 0, 0, 0, 0x0000},
        {0, 0, 0, 0, 0, 0, 0, 0, 1, 0x4000},
    };
    for (const auto& c : cases) {
        std::uint32_t row = 0xFFFFFFFFu;
        EXPECT_EQ(SetupCgtRow7520(&row, c.channel, c.gain, c.range, c.b7, c.b10, c.b11, c.b12, c.b13, c.b14), 0);
        EXPECT_EQ(row, c.row) << std::hex << c.row;
    }
}

// Initialisation clears, in this order, all I/O, the A/D FIFO, both DAC FIFOs, the digital input
// FIFO and the channel-gain table. It then writes 0x1F and 0x1E and ends by clearing port 0's
// interrupt status. When the third request (0x58) fails, the record holds exactly three requests,
// so nothing after the failed request is sent.
TEST_F(BoardOps, InitBoardClearsInOrderAndStopsAtTheFirstFailure) {
    EXPECT_EQ(InitBoard7520(kFd), 0);
    std::vector<std::pair<bool, int>> seen;
    for (const auto& r : fake.requests) seen.emplace_back(r.isWrite(), r.reg());
    const std::vector<std::pair<bool, int>> expected = {
        {true, 0x40}, {true, 0x4B}, {true, 0x58}, {true, 0x5D}, {true, 0x4A}, {true, 0x53},
        {true, 0x1F}, {true, 0x1E}, {false, 0x1F}, {true, 0x1F}, {false, 0x1E}};
    EXPECT_EQ(seen, expected);

    fake.requests.clear();
    fake.failure = [](const RecordingDriver::Request& r) { return r.reg() == 0x58 ? EIO : 0; };
    EXPECT_EQ(InitBoard7520(kFd), -1);
    EXPECT_EQ(fake.requests.size(), 3u);
}

// Converter 3 uses the DAC2 registers 0x59 to 0x5B and converter 2 uses the DAC1 registers 0x54 to
// 0x56. The cycle argument 7 is written as 1. A failed start write returns -1 before the cycle is
// written.
TEST_F(BoardOps, SetupDacAndPacerClockComposites) {
    EXPECT_EQ(SetupDAC7520(kFd, 3, 1, 7, 4), 0);
    ASSERT_EQ(fake.requests.size(), 3u);
    EXPECT_EQ(fake.requests[0].reg(), 0x59);
    EXPECT_EQ(fake.requests[1].reg(), 0x5A);
    EXPECT_EQ(fake.requests[1].value(), 4u);
    EXPECT_EQ(fake.requests[2].reg(), 0x5B);
    EXPECT_EQ(fake.requests[2].value(), 1u);

    fake.requests.clear();
    fake.failure = [](const RecordingDriver::Request& r) { return r.reg() == 0x55 ? EIO : 0; };
    EXPECT_EQ(SetupDAC7520(kFd, 2, 0, 1, 4), -1);
    EXPECT_EQ(fake.requests.size(), 2u);  // range, start; no cycle
    fake.failure = nullptr;

    fake.requests.clear();
    float actual = -1.0f;
    // With source 0, the composite call writes start, stop, repeat and source, and never touches
    // actual. With source 1, it adds the rate's three requests, with the divider at index 5.
    EXPECT_EQ(SetPacerClockF7520(kFd, 0, 0, 0, 0, 1000.0f, 0, &actual), 0);
    ASSERT_EQ(fake.requests.size(), 4u);  // start, stop, repeat, source 0; no divider
    EXPECT_EQ(fake.requests[3].reg(), 0x60);
    EXPECT_EQ(actual, -1.0f);
    fake.requests.clear();
    EXPECT_EQ(SetPacerClockF7520(kFd, 0, 0, 0, 1, 1250000.0f, 1, &actual), 0);
    ASSERT_EQ(fake.requests.size(), 7u);
    EXPECT_EQ(fake.requests[5].reg(), 0x10);
    EXPECT_EQ(fake.requests[5].value(), 15u);
    EXPECT_EQ(actual, 1250000.0f);
}

// Counter bumped by the notification callback. It is atomic because the signal handler updates it.
std::atomic<int> notices{0};

// Event 6 writes 1 << 6 (0x40) to the interrupt mask. The call then makes the process the
// descriptor's owner, narrows delivery to the calling thread, and sets O_ASYNC by reading the
// flags and writing them back.
TEST_F(BoardOps, NotificationOwnsTheDescriptorAndCallsBackOnSigio) {
    notices = 0;
    ASSERT_EQ(SetNotification7520(kFd, 6, [] { notices.fetch_add(1); }), 0);
    const auto& r = fake.requests;
    ASSERT_EQ(r.size(), 5u);
    EXPECT_TRUE(r[0].isWrite());
    EXPECT_EQ(r[0].reg(), 0x0C);
    EXPECT_EQ(r[0].value(), 0x40u);
    EXPECT_EQ(r[1].fcntlCmd, F_SETOWN);
    EXPECT_EQ(r[1].fcntlArg, getpid());
    // The signal goes to the calling thread alone.
    EXPECT_EQ(r[2].fcntlCmd, F_SETOWN_EX);
    EXPECT_EQ(r[2].fcntlArg, gettid());
    EXPECT_EQ(r[3].fcntlCmd, F_GETFL);
    EXPECT_EQ(r[4].fcntlCmd, F_SETFL);
    EXPECT_NE(r[4].fcntlArg & O_ASYNC, 0);

    // The handler stays installed for every delivery and keeps errno.
    errno = 1234;
    // Two raised signals must give two callbacks, so the handler is not reset after the first
    // delivery.
    raise(SIGIO);
    raise(SIGIO);
    EXPECT_EQ(notices.load(), 2);
    EXPECT_EQ(errno, 1234);

    // A board that refuses the mask: no owner, no asynchronous notice.
    fake.requests.clear();
    // When the mask write fails, SetNotification7520 stops after that one request and returns -1,
    // so no ownership or O_ASYNC request follows.
    fake.failure = [](const RecordingDriver::Request& q) { return q.isWrite() ? EIO : 0; };
    EXPECT_EQ(SetNotification7520(kFd, 6, [] {}), -1);
    EXPECT_EQ(fake.requests.size(), 1u);
    // Ignoring SIGIO afterwards keeps a later signal from running this test's callback.
    signal(SIGIO, SIG_IGN);
}

}  // namespace
