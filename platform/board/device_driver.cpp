/*
 * Forwards board requests to the kernel through one ioctl call, which defaults to the system call
 * and can be replaced. open uses read mode with close-on-exec. transfer checks the record against
 * its destination before issuing it. fcntl turns F_SETOWN_EX's argument into a thread-owner
 * record.
 */
#include "platform/board/device_driver.h"

#include <cerrno>
#include <cstdint>
#include <fcntl.h>
#include <sys/ioctl.h>

namespace vrel::board {
namespace {

int systemIoctl(int fd, unsigned long request, void* record) { return ::ioctl(fd, request, record); }

}  // namespace

DeviceDriver::DeviceDriver(IoctlCall call) : call_(call != nullptr ? call : systemIoctl) {}

// Close-on-exec ("e"): zip and gpg must not inherit the board.
std::FILE* DeviceDriver::open(const std::string& path) { return std::fopen(path.c_str(), "re"); }

// A null file returns 0 without calling fclose.
int DeviceDriver::close(std::FILE* file) { return file != nullptr ? std::fclose(file) : 0; }

int DeviceDriver::ioctl(int fd, unsigned long request, void* record) { return call_(fd, request, record); }

int DeviceDriver::transfer(int fd, unsigned long request, TransferRecord* record, void* destination) {
    const auto address = reinterpret_cast<std::uintptr_t>(destination);
    // Each sample takes 2 bytes. A 100-sample transfer to a buffer at 0x1000 needs 200 bytes below
    // 4 GiB and a record address of 0x1000.
    if (record == nullptr || !reaches(destination, 2 * static_cast<std::size_t>(record->samples)) ||
        record->address != static_cast<std::uint32_t>(address)) {
        errno = EFAULT;
        return -1;
    }
    return call_(fd, request, record);
}

bool DeviceDriver::reaches(const void* destination, std::size_t bytes) const {
    // The whole block must lie below 4 GiB, not only its start.
    const auto address = static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(destination));
    constexpr std::uint64_t kReach = std::uint64_t{1} << 32;
    // Subtracting avoids overflowing address + bytes. At 0xFFFFFF00 only 256 bytes remain, so a
    // 512-byte block is refused.
    return address < kReach && kReach - address >= static_cast<std::uint64_t>(bytes);
}

int DeviceDriver::fcntl(int fd, int cmd, long arg) {
    if (cmd == F_SETOWN_EX) {
        // The argument is taken as a thread id, so that thread owns the descriptor's signals.
        f_owner_ex owner{F_OWNER_TID, static_cast<pid_t>(arg)};
        return ::fcntl(fd, F_SETOWN_EX, &owner);
    }
    return ::fcntl(fd, cmd, arg);
}

}  // namespace vrel::board
