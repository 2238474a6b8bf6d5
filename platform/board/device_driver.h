// The board's real kernel driver: every request is an ioctl on the device
// file's descriptor.
#pragma once

#include "platform/board/driver.h"

namespace vrel::board {

class DeviceDriver final : public Driver {
public:
    // The call that reaches the kernel driver; tests pass a fake.
    using IoctlCall = int (*)(int fd, unsigned long request, void* record);
    explicit DeviceDriver(IoctlCall call = nullptr);

    std::FILE* open(const std::string& path) override;
    int close(std::FILE* file) override;
    int ioctl(int fd, unsigned long request, void* record) override;
    // The kernel driver reads the destination from the record's 32-bit
    // address; a buffer above 4 GiB (any 64-bit build's heap or data) cannot
    // be named there, so the request is refused with EFAULT and not issued.
    int transfer(int fd, unsigned long request, TransferRecord* record, void* destination) override;
    // Only a buffer that lies wholly below 4 GiB.
    bool reaches(const void* destination, std::size_t bytes) const override;
    int fcntl(int fd, int cmd, long arg) override;

private:
    IoctlCall call_;
};

}  // namespace vrel::board
