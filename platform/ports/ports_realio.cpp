// The real port backend of the instrument build: in/out instructions on the
// boards' own port windows. Access is asked for with ioperm, one window per
// board, never for the whole I/O space.
#include "platform/ports/ports.h"

#include <sys/io.h>
#include <unistd.h>

namespace vrel::ports {
namespace {

// ioperm covers the ports below 0x400, where the boards live.
constexpr unsigned kIopermLimit = 0x400;
// A port that any board window starts at; used only to ask whether access
// can be granted, and given back at once.
constexpr unsigned kProbePort = 0x100;

class RealPorts final : public PortIO {
public:
    bool canAccessPorts() override {
        if (::ioperm(kProbePort, 1, 1) != 0) return false;
        ::ioperm(kProbePort, 1, 0);
        return true;
    }
    bool grantWindow(std::uint16_t base, unsigned count) override {
        if (count == 0 || base + count > kIopermLimit) return false;
        return ::ioperm(base, count, 1) == 0;
    }
    bool realUserIsRoot() override { return ::getuid() == 0; }
    void outByte(std::uint16_t port, std::uint8_t value) override { ::outb(value, port); }
    void outWord(std::uint16_t port, std::uint16_t value) override { ::outw(value, port); }
    std::uint8_t inByte(std::uint16_t port) override { return ::inb(port); }
};

}  // namespace

PortIO& realPorts() {
    static RealPorts real;
    return real;
}

}  // namespace vrel::ports
