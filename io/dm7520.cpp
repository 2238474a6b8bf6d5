/*
 * Wraps the DM7520 board's register, DMA and notification requests in small C-style functions.
 * Refused arguments return -1 with errno set; other results are those of the board driver. Every
 * register access goes through dm7520_readreg or dm7520_writereg, which pass a RegisterRecord to
 * the driver's ioctl. The write16, write32 and readDiscard helpers name a register of area 0, and
 * compound set-ups call several of them in order and stop at the first failure. Rate setters
 * derive a divider from a fixed base clock, and SetNotification7520 routes SIGIO to one registered
 * callback.
 */
#include "io/dm7520.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

#include "platform/board/driver.h"

namespace {

using vrel::board::DmaRecord;
using vrel::board::RegisterRecord;
using vrel::board::TransferRecord;

// The callback registered for notifications; read by the SIGIO handler.
std::atomic<DM7520Callback> user_callback{nullptr};
// The signal handler reads the callback, and a lock-free atomic is one of the few objects a signal
// handler may access.
static_assert(std::atomic<DM7520Callback>::is_always_lock_free);

// Refused arguments return -1 with errno set, before the board is touched.
int refuse(int error) {
    errno = error;
    return -1;
}

// Writes keep only the low 16 bits, so 0x12345 goes out as 0x2345.
int write16(int fd, std::uint16_t reg, std::uint32_t value) { return dm7520_writereg(fd, 0, reg, value & 0xFFFF); }

int write32(int fd, std::uint16_t reg, std::uint32_t value) { return dm7520_writereg(fd, 0, reg, value); }

// Used where the read itself is the request, as for the clock and pacer starts below.
int readDiscard(int fd, std::uint16_t reg) {
    std::uint32_t value = 0;
    return dm7520_readreg(fd, 0, reg, &value);
}

template <class Out>
int read16(int fd, std::uint16_t reg, Out* out, std::uint32_t mask) {
    std::uint32_t value = 0;
    const int r = dm7520_readreg(fd, 0, reg, &value);
    if (r == 0 && out != nullptr) *out = static_cast<Out>(value & mask);
    return r;
}

int dmaRequest(int fd, unsigned long request, std::uint16_t word1, std::uint32_t value) {
    DmaRecord record{0, word1, value};
    return vrel::board::driver().ioctl(fd, request, &record);
}

// The base is 8,000,000 for clock 0 and 20,000,000 for clock 1, and any other clock is refused.
int clockDivider(int fd, float rate, int clock, float* actual, bool pacer) {
    double base = 0.0;
    if (clock == 0) {
        base = 8000000.0;
    } else if (clock == 1) {
        base = 20000000.0;
    } else {
        return refuse(EINVAL);
    }
    const double upper = pacer ? 1250000.0 : 2000000.0;
    // The negated test also refuses a NaN rate.
    if (!(rate <= upper)) return refuse(EINVAL);
    // The lower bound uses integer division: 8,000,000 / 65535 = 122 for the DAC clock and
    // 8,000,000 / 16777215 = 0 for the pacer, and the rate must exceed it.
    const long lower = static_cast<long>(base) / (pacer ? 16777215L : 65535L);
    if (!(rate > static_cast<float>(lower))) return refuse(EINVAL);

    // The primary clock is selected before its divider is written.
    int r = pacer ? SelectPacerClockPrimaryClock7520(fd, static_cast<unsigned>(clock))
                  : SelectDACClockPrimaryClock7520(fd, static_cast<unsigned>(clock));
    if (r < 0) return r;
    // The divider truncates, and the register takes it less one. Example: 3000 on clock 0 gives
    // 8,000,000 / 3000 = 2666, so the register gets 2665 and actual is 8,000,000 / 2666 ≈ 3000.75.
    const auto divider = static_cast<std::uint32_t>(base / rate);
    r = write32(fd, pacer ? 0x10 : 0x17, divider - 1);
    if (r < 0) return r;
    // The pacer is switched to source 1 after the divider is written, also when this is reached
    // from SetPacerClockF7520.
    if (pacer) r = SetPacerSource7520(fd, 1);
    if (r == 0 && actual != nullptr) *actual = static_cast<float>(base / divider);
    return r;
}

}  // namespace

int dm7520_readreg(int fd, std::uint16_t area, std::uint16_t reg, std::uint32_t* value) {
    RegisterRecord record{area, reg, 0};
    const int r = vrel::board::driver().ioctl(fd, vrel::board::kReadRegister, &record);
    // value is written only when the ioctl returns 0.
    if (r == 0 && value != nullptr) *value = record.value;
    return r;
}

int dm7520_writereg(int fd, std::uint16_t area, std::uint16_t reg, std::uint32_t value) {
    RegisterRecord record{area, reg, value};
    return vrel::board::driver().ioctl(fd, vrel::board::kWriteRegister, &record);
}

int ClearAllIO7520(int fd) { return write16(fd, 0x40, 0); }
int ClearADFifo7520(int fd) { return write16(fd, 0x4B, 0); }
int ClearDinFifo7520(int fd) { return write16(fd, 0x4A, 0); }
int ClearCGT7520(int fd) { return write16(fd, 0x53, 0); }
int ResetCGT7520(int fd) { return write16(fd, 0x52, 0); }
int EnableCGT7520(int fd, unsigned value) { return write16(fd, 0x4F, value); }
int WriteCGTAnalog7520(int fd, unsigned word) { return write16(fd, 0x4C, word); }

int ClearDAC1Fifo7520(int fd) { return write16(fd, 0x58, 0); }
int ClearDAC2Fifo7520(int fd) { return write16(fd, 0x5D, 0); }
// The DAC FIFOs are words of area 1 rather than area 0, masked to 16 bits.
int WriteDac1Fifo7520(int fd, unsigned word) { return dm7520_writereg(fd, 1, 2, word & 0xFFFF); }
int WriteDac2Fifo7520(int fd, unsigned word) { return dm7520_writereg(fd, 1, 3, word & 0xFFFF); }
int SetDAC1Range7520(int fd, unsigned range) { return write16(fd, 0x54, range); }
int SetDAC1Start7520(int fd, unsigned start) { return write16(fd, 0x55, start); }
int SetDAC1Cycle7520(int fd, int cycle) { return write16(fd, 0x56, cycle != 0 ? 1 : 0); }
int SetDAC2Range7520(int fd, unsigned range) { return write16(fd, 0x59, range); }
int SetDAC2Start7520(int fd, unsigned start) { return write16(fd, 0x5A, start); }
int SetDAC2Cycle7520(int fd, int cycle) { return write16(fd, 0x5B, cycle != 0 ? 1 : 0); }
int UpdateDAC27520(int fd) { return write16(fd, 0x06, 0); }
int DACClockStop7520(int fd) { return write16(fd, 0x03, 0); }
// Starting is a read of the same register that the stop writes.
int DACClockStart7520(int fd) { return readDiscard(fd, 0x03); }
int DACClockFreeRun7520(int fd, int on) { return write16(fd, 0x7A, on != 0 ? 1 : 0); }
int DACClockStartSelect7520(int fd, std::uint32_t source) { return write32(fd, 0x75, source); }
int DACClockStopSelect7520(int fd, std::uint32_t source) { return write32(fd, 0x76, source); }
int SelectDACClockPrimaryClock7520(int fd, unsigned clock) { return write16(fd, 0x79, clock); }
int SelectPacerClockPrimaryClock7520(int fd, unsigned clock) { return write16(fd, 0x77, clock); }

int StopPacer7520(int fd) { return write16(fd, 0x0A, 0); }
// As with the DAC clock, the pacer starts on a read of the register that its stop writes.
int StartPacer7520(int fd) { return readDiscard(fd, 0x0A); }

int SetPacerStart7520(int fd, int trigger) {
    // Triggers 0 to 15 are accepted except 7; SetPacerStop7520 refuses 11 instead.
    if (trigger < 0 || trigger > 15 || trigger == 7) return refuse(EINVAL);
    return write16(fd, 0x45, static_cast<std::uint32_t>(trigger));
}

int SetPacerStop7520(int fd, int trigger) {
    if (trigger < 0 || trigger > 15 || trigger == 11) return refuse(EINVAL);
    return write16(fd, 0x46, static_cast<std::uint32_t>(trigger));
}

int SetPacerRepeat7520(int fd, int repeat) {
    if (repeat != 0 && repeat != 1) return refuse(EINVAL);
    return write16(fd, 0x48, static_cast<std::uint32_t>(repeat));
}

int SetPacerSource7520(int fd, int source) {
    if (source != 0 && source != 1) return refuse(EINVAL);
    return write16(fd, 0x60, static_cast<std::uint32_t>(source));
}

int SetConversionSelect7520(int fd, unsigned select) { return write16(fd, 0x43, select); }

int SetEtrgPolarity7520(int fd, int polarity) {
    if (polarity != 0 && polarity != 1) return refuse(EINVAL);
    return write16(fd, 0x69, static_cast<std::uint32_t>(polarity));
}

int LoadUcnt17520(int fd, unsigned count) { return write16(fd, 0x13, count); }
int GetUcnt1Count7520(int fd, std::uint16_t* count) { return read16(fd, 0x13, count, 0xFFFF); }
int GetFifoStatus7520(int fd, std::uint32_t* status) { return read16(fd, 0x04, status, 0x7777); }

int IsADFifoEmpty7520(int fd, bool* empty) {
    std::uint32_t status = 0;
    const int r = GetFifoStatus7520(fd, &status);
    // The A/D FIFO counts as empty when bit 0x0100 of the status is clear.
    if (r == 0 && empty != nullptr) *empty = (status & 0x0100) == 0;
    return r;
}

int SetITMask7520(int fd, unsigned mask) { return write16(fd, 0x0C, mask); }
int GetITStatus7520(int fd, std::uint16_t* status) { return read16(fd, 0x0C, status, 0xFFFF); }
int SetInterruptClearMaskRegister7520(int fd, unsigned mask) { return write16(fd, 0x0D, mask); }
int GetInterruptClearMaskRegister7520(int fd) { return readDiscard(fd, 0x0D); }

int ReadDIO07520(int fd, std::uint8_t* byte) { return read16(fd, 0x1C, byte, 0xFF); }
int ReadDIO17520(int fd, std::uint8_t* byte) { return read16(fd, 0x1D, byte, 0xFF); }
int WriteDIO07520(int fd, std::uint8_t byte) { return write32(fd, 0x1C, byte); }
int WriteDIO17520(int fd, std::uint8_t byte) { return write32(fd, 0x1D, byte); }

int SelectDIO0Register7520(int fd, unsigned select) {
    std::uint32_t old = 0;
    const int r = dm7520_readreg(fd, 0, 0x1F, &old);
    if (r < 0) return r;
    // Read, modify, write: only the two select bits change, and the rest of the register is kept.
    return write16(fd, 0x1F, (old & ~3U) | (select & 3U));
}

int SetDIO0Direction7520(int fd, unsigned mask) {
    // Register 0x1E is reached through the select bits: select 1 is set before the direction mask
    // is written, and select 0 before the status read below.
    const int r = SelectDIO0Register7520(fd, 1);
    if (r < 0) return r;
    return write16(fd, 0x1E, mask);
}

int SetDIO1Direction7520(int fd, int direction) {
    if (direction != 0 && direction != 1) return refuse(EINVAL);
    std::uint32_t old = 0;
    const int r = dm7520_readreg(fd, 0, 0x1F, &old);
    if (r < 0) return r;
    // Bit 2 holds the port 1 direction, and the other bits are kept.
    return write16(fd, 0x1F, (old & ~4U) | (static_cast<std::uint32_t>(direction) << 2));
}

int ClearDIO7520(int fd) {
    // Zeroing 0x1F also zeroes the select bits before 0x1E is written.
    const int r = write16(fd, 0x1F, 0);
    if (r < 0) return r;
    return write16(fd, 0x1E, 0);
}

int ClearDIO0IrqStatus7520(int fd) {
    const int r = SelectDIO0Register7520(fd, 0);
    if (r < 0) return r;
    return readDiscard(fd, 0x1E);
}

int InitBoard7520(int fd) {
    // Steps run in this order, and the first negative result is returned at once. On success the
    // last step's result is returned.
    int (*const steps[])(int) = {ClearAllIO7520,    ClearADFifo7520, ClearDAC1Fifo7520, ClearDAC2Fifo7520,
                                 ClearDinFifo7520,  ClearCGT7520,    ClearDIO7520,      ClearDIO0IrqStatus7520};
    int r = 0;
    for (auto step : steps) {
        r = step(fd);
        if (r < 0) return r;
    }
    return r;
}

int SetupDAC7520(int fd, int converter, unsigned range, int cycle, unsigned start) {
    // Converter 2 is DAC1 and 3 is DAC2. The writes go range, start, cycle and stop at the first
    // failure.
    if (converter != 2 && converter != 3) return refuse(EINVAL);
    const bool first = converter == 2;
    int r = first ? SetDAC1Range7520(fd, range) : SetDAC2Range7520(fd, range);
    if (r < 0) return r;
    r = first ? SetDAC1Start7520(fd, start) : SetDAC2Start7520(fd, start);
    if (r < 0) return r;
    return first ? SetDAC1Cycle7520(fd, cycle) : SetDAC2Cycle7520(fd, cycle);
}

int SetupCgtRow7520(std::uint32_t* row, int channel, int gain, int range, int bit7, int bit10, int bit11,
                    int bit12, int bit13, int bit14) {
    if (row == nullptr) return refuse(EINVAL);
    auto bit = [](int value, int position) { return static_cast<std::uint32_t>(value & 1) << position; };
    // Packs the row with the channel in bits 0 to 3, gain in 4 to 6, bit7 at 7, range in 8 to 9
    // and the five flags at 10 to 14, each field masked. Example: channel 5, gain 2, range 1 and
    // no flags give 0x125, and channel 17 wraps to 1.
    std::uint32_t word = 0;
    word |= static_cast<std::uint32_t>(channel) & 0xF;
    word |= (static_cast<std::uint32_t>(gain) & 7) << 4;
    word |= bit(bit7, 7);
    word |= (static_cast<std::uint32_t>(range) & 3) << 8;
    word |= bit(bit10, 10) | bit(bit11, 11) | bit(bit12, 12) | bit(bit13, 13) | bit(bit14, 14);
    *row = word;
    return 0;
}

int SetPacerClockF7520(int fd, int start, int stop, int repeat, int source, float rate, int clock, float* actual) {
    int r = SetPacerStart7520(fd, start);
    if (r < 0) return r;
    r = SetPacerStop7520(fd, stop);
    if (r < 0) return r;
    r = SetPacerRepeat7520(fd, repeat);
    if (r < 0) return r;
    r = SetPacerSource7520(fd, source);
    if (r < 0) return r;
    // With source 0 the rate and clock are not used and no divider is written.
    if (source == 0) return 0;
    return SetPacerRateF7520(fd, rate, clock, actual);
}

int SetPacerRateF7520(int fd, float rate, int clock, float* actual) {
    return clockDivider(fd, rate, clock, actual, true);
}

int SetDACRateF7520(int fd, float rate, int clock, float* actual) {
    return clockDivider(fd, rate, clock, actual, false);
}

int SetAD_DMAMode7520(int fd, int mode) {
    if (mode != 0 && mode != 1) return refuse(EINVAL);
    return dmaRequest(fd, vrel::board::kSetADDmaMode, static_cast<std::uint16_t>(mode), 0);
}

int UnSetDMAMode7520(int fd, int value) {
    return dmaRequest(fd, vrel::board::kLeaveDmaMode, static_cast<std::uint16_t>(value), 0);
}

int StartDMA7520(int fd) {
    const int r = dmaRequest(fd, vrel::board::kStartDma, 0, 0);
    // A positive driver result is reported as 0.
    return r < 0 ? r : 0;
}

int SetDMAThreshold7520(int fd, std::uint32_t bytes) {
    return dmaRequest(fd, vrel::board::kSetDmaThreshold, 0, bytes);
}

int TransferDataIfReady7520(int fd, std::int16_t* buffer, std::uint32_t samples) {
    // The record carries the buffer's address in 32 bits, which names it only
    // in a 32-bit build; the driver receives the pointer beside it.
    TransferRecord record{static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(buffer)), samples};
    return vrel::board::driver().transfer(fd, vrel::board::kTransferIfReady, &record, buffer);
}

void async_wrapper(int) {
    // errno is saved and restored so the callback cannot change the value seen by the interrupted
    // code.
    const int savedErrno = errno;
    if (DM7520Callback callback = user_callback.load(); callback != nullptr) callback();
    errno = savedErrno;
}

int SetNotification7520(int fd, int event, DM7520Callback callback) {
    // Event 2 is reported as unsupported; other events must be 0 to 15 and come with a callback.
    if (event == 2) return refuse(EOPNOTSUPP);
    if (event < 0 || event > 15 || callback == nullptr) return refuse(EINVAL);

    // sigaction keeps the handler installed across deliveries and restarts
    // interrupted system calls, so the handler need not re-install itself.
    struct sigaction action {};
    action.sa_handler = async_wrapper;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    if (sigaction(SIGIO, &action, nullptr) != 0) return -1;

    // The mask holds only the chosen event's bit, 1 << 4 = 0x10 for event 4, replacing any earlier
    // mask.
    if (SetITMask7520(fd, 1U << event) < 0) return -1;
    auto& driver = vrel::board::driver();
    if (driver.fcntl(fd, F_SETOWN, getpid()) < 0) return -1;
    // The notice goes to this thread alone (the event-loop thread), never to
    // another thread of the process that happens not to block SIGIO.
    if (driver.fcntl(fd, F_SETOWN_EX, gettid()) < 0) return -1;
    // One callback serves the process, and a later call replaces it. It is stored before O_ASYNC
    // is set, so the first signal finds it.
    user_callback.store(callback);
    const int flags = driver.fcntl(fd, F_GETFL, 0);
    if (flags < 0) return flags;
    // O_ASYNC is set last, once the handler, mask, owner and callback are in place, and the other
    // flags are kept.
    return driver.fcntl(fd, F_SETFL, flags | O_ASYNC);
}
