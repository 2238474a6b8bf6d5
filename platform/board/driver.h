// The DM7520 acquisition board at the level of its kernel driver: the request
// numbers and 8-byte records that the board operations (io/dm7520.h) pass to
// ioctl on the board's device file, and the one interface every request goes
// through. Two drivers implement it: the device driver (the real ioctl on the
// device file) and the simulated board; tests install recording fakes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

namespace vrel::board {

// Request numbers of the kernel driver.
inline constexpr unsigned long kReadRegister = 0x80046401UL;
inline constexpr unsigned long kWriteRegister = 0x40046401UL;
inline constexpr unsigned long kSetADDmaMode = 0x40046404UL;
inline constexpr unsigned long kLeaveDmaMode = 0x40046405UL;
inline constexpr unsigned long kStartDma = 0x4004640DUL;
inline constexpr unsigned long kTransferIfReady = 0x4004640FUL;
inline constexpr unsigned long kSetDmaThreshold = 0x40046410UL;

// Register areas.
inline constexpr std::uint16_t kControlArea = 0;
inline constexpr std::uint16_t kDacFifoArea = 1;

// Register read and write: area, register number, value written or read.
struct RegisterRecord {
    std::uint16_t area;
    std::uint16_t reg;
    std::uint32_t value;
};

// Set A/D DMA mode (word0 0, word1 the mode, value 0), leave DMA mode (word1
// the argument), start DMA (all 0) and set DMA threshold (value: bytes).
// Fields a request does not use are sent as zero.
struct DmaRecord {
    std::uint16_t word0;
    std::uint16_t word1;
    std::uint32_t value;
};

// Transfer data if ready: the destination's address as 32 bits and the number
// of 16-bit samples wanted.
struct TransferRecord {
    std::uint32_t address;
    std::uint32_t samples;
};

static_assert(sizeof(RegisterRecord) == 8 && sizeof(DmaRecord) == 8 && sizeof(TransferRecord) == 8);

class Driver {
public:
    virtual ~Driver() = default;

    // Opens the board's device file as a read stream; null when it cannot be
    // opened (errno tells why).
    virtual std::FILE* open(const std::string& path) = 0;
    // Closes a stream returned by open.
    virtual int close(std::FILE* file) = 0;

    // Every request except the transfer: 0 or more on success, -1 with errno.
    virtual int ioctl(int fd, unsigned long request, void* record) = 0;

    // The transfer request. The record's 32-bit address holds the destination
    // only in a 32-bit build; `destination` is the same buffer as a pointer.
    // The device driver refuses (EFAULT) a destination the record cannot
    // carry; the simulated board copies into `destination`.
    virtual int transfer(int fd, unsigned long request, TransferRecord* record, void* destination) = 0;

    // True when a transfer can deliver `bytes` into `destination`. A driver
    // that copies through the pointer (the simulated board, test fakes)
    // reaches any buffer; the device driver only one that the record's 32-bit
    // address can name.
    virtual bool reaches(const void* destination, std::size_t bytes) const {
        (void)destination;
        (void)bytes;
        return true;
    }

    // fcntl on the device descriptor (F_SETOWN, F_GETFL, F_SETFL, and
    // F_SETOWN_EX, whose argument here is a thread id of this process: the
    // signals go to that thread alone, as with F_OWNER_TID).
    virtual int fcntl(int fd, int cmd, long arg) = 0;
};

// The driver the board operations use. Chosen on first use: the simulated
// board when the environment variable VREL_BOARD is "simulated", otherwise
// the device driver.
Driver& driver();
// Installs a replacement (tests); null returns to the choice above.
void setDriver(Driver* replacement);
// True when the environment selects the simulated board.
bool simulatedBoardSelected();

}  // namespace vrel::board
