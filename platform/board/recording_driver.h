// A board driver for tests: records every request with its 8-byte record,
// answers register reads from a table or a function, and fails requests on
// demand. Not for use from a signal handler (it allocates).
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <utility>
#include <vector>

#include "platform/board/driver.h"

namespace vrel::board {

class RecordingDriver final : public Driver {
public:
    struct Request {
        int fd = -1;
        unsigned long number = 0;
        std::array<std::uint8_t, 8> record{};  // as sent
        void* destination = nullptr;           // transfer only
        int fcntlCmd = -1;                     // fcntl only (number 0)
        long fcntlArg = 0;

        std::uint16_t area() const;   // offset 0, 16 bits
        std::uint16_t reg() const;    // offset 2, 16 bits
        std::uint32_t value() const;  // offset 4, 32 bits
        std::uint32_t word0() const;  // offset 0, 32 bits
        bool isRead() const { return number == kReadRegister; }
        bool isWrite() const { return number == kWriteRegister; }
    };

    std::vector<Request> requests;
    // Register reads: the value for (area, register); absent means 0.
    std::map<std::pair<int, int>, std::uint32_t> registers;
    // When set, answers register reads instead of the table.
    std::function<std::uint32_t(int area, int reg)> reader;
    // When set and returning a non-zero errno, the request fails with it
    // (after being recorded).
    std::function<int(const Request&)> failure;
    // Transfer: result when the request succeeds, and the samples written.
    int transferResult = 0;
    std::int16_t transferFill = 0;

    std::FILE* open(const std::string& path) override;
    int close(std::FILE* file) override;
    int ioctl(int fd, unsigned long request, void* record) override;
    int transfer(int fd, unsigned long request, TransferRecord* record, void* destination) override;
    // What reaches answers for every buffer.
    bool reachesBuffers = true;
    bool reaches(const void*, std::size_t) const override { return reachesBuffers; }
    int fcntl(int fd, int cmd, long arg) override;

    // Requests of one number, or register writes to one register (area 0).
    std::vector<Request> writesTo(int reg, int area = 0) const;
    std::size_t count(unsigned long number) const;
    bool openFails = false;
    std::vector<std::string> openedPaths;

private:
    long flags_ = 0;
};

}  // namespace vrel::board
