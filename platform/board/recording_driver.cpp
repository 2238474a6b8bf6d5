#include "platform/board/recording_driver.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

namespace vrel::board {
namespace {

// Reads a T from the byte copy at `offset` through memcpy, so the array needs no alignment; offset
// plus sizeof(T) must stay within the 8 bytes.
template <class T>
T at(const std::array<std::uint8_t, 8>& bytes, int offset) {
    T value{};
    std::memcpy(&value, bytes.data() + offset, sizeof(T));
    return value;
}

}  // namespace

std::uint16_t RecordingDriver::Request::area() const { return at<std::uint16_t>(record, 0); }
std::uint16_t RecordingDriver::Request::reg() const { return at<std::uint16_t>(record, 2); }
std::uint32_t RecordingDriver::Request::value() const { return at<std::uint32_t>(record, 4); }
// Reads the same first four bytes as area and reg, but as one 32-bit value.
std::uint32_t RecordingDriver::Request::word0() const { return at<std::uint32_t>(record, 0); }

std::FILE* RecordingDriver::open(const std::string& path) {
    openedPaths.push_back(path);
    if (openFails) {
        errno = ENOENT;
        return nullptr;
    }
    const int fd = memfd_create("vrel-recording-dm7520", MFD_CLOEXEC);
    if (fd < 0) return nullptr;
    std::FILE* file = fdopen(fd, "r");
    if (file == nullptr) ::close(fd);
    return file;
}

int RecordingDriver::close(std::FILE* file) { return file != nullptr ? std::fclose(file) : 0; }

int RecordingDriver::ioctl(int fd, unsigned long number, void* record) {
    Request r;
    r.fd = fd;
    r.number = number;
    // The copy is taken before any effect, so a read request is recorded with the value the caller
    // sent, not the one written back below.
    std::memcpy(r.record.data(), record, 8);
    requests.push_back(r);
    // The request stays recorded even when the hook fails it; a hook result of 0 lets the request
    // go on as normal.
    if (failure) {
        if (const int error = failure(r); error != 0) {
            errno = error;
            return -1;
        }
    }
    if (number == kReadRegister) {
        auto* reg = static_cast<RegisterRecord*>(record);
        if (reader) {
            reg->value = reader(reg->area, reg->reg);
        } else {
            auto it = registers.find({reg->area, reg->reg});
            reg->value = it != registers.end() ? it->second : 0;
        }
    }
    return 0;
}

int RecordingDriver::transfer(int fd, unsigned long number, TransferRecord* record, void* destination) {
    Request r;
    r.fd = fd;
    r.number = number;
    std::memcpy(r.record.data(), record, 8);
    r.destination = destination;
    requests.push_back(r);
    if (failure) {
        if (const int error = failure(r); error != 0) {
            errno = error;
            return -1;
        }
    }
    // A negative transferResult fails without touching the buffer; otherwise record->samples
    // 16-bit values are written, so the destination must hold that many.
    if (transferResult >= 0 && destination != nullptr) {
        auto* out = static_cast<std::int16_t*>(destination);
        for (std::uint32_t i = 0; i < record->samples; ++i) out[i] = transferFill;
    }
    return transferResult;
}

int RecordingDriver::fcntl(int fd, int cmd, long arg) {
    Request r;
    r.fd = fd;
    r.fcntlCmd = cmd;
    r.fcntlArg = arg;
    requests.push_back(r);
    if (failure) {
        if (const int error = failure(r); error != 0) {
            errno = error;
            return -1;
        }
    }
    // F_GETFL returns what F_SETFL stored last; any other command, F_SETOWN included, just
    // succeeds.
    if (cmd == F_GETFL) return static_cast<int>(flags_);
    if (cmd == F_SETFL) flags_ = arg;
    return 0;
}

std::vector<RecordingDriver::Request> RecordingDriver::writesTo(int reg, int area) const {
    std::vector<Request> out;
    for (const auto& r : requests) {
        if (r.isWrite() && r.reg() == reg && r.area() == area) out.push_back(r);
    }
    return out;
}

std::size_t RecordingDriver::count(unsigned long number) const {
    std::size_t n = 0;
    for (const auto& r : requests) n += r.number == number ? 1 : 0;
    return n;
}

}  // namespace vrel::board
