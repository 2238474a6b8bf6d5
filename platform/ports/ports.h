// x86 I/O-port access of the analog output boards.
//
// The board driver reaches its boards only through this interface. The
// default is a simulated register file that records every access; the real
// backend (in/out instructions, after ioperm on each board's port window) is
// compiled only with -DVREL_REAL_PORT_IO=ON and then becomes the default.
// Tests install their own simulated ports with set().
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <ostream>
#include <vector>

namespace vrel::ports {

class PortIO {
public:
    virtual ~PortIO() = default;

    // Whether the process may be granted port access at all (checked once
    // when the driver starts). Grants nothing by itself.
    virtual bool canAccessPorts() = 0;
    // Grants access to the `count` ports from `base` on. False when refused.
    virtual bool grantWindow(std::uint16_t base, unsigned count) = 0;
    // Whether the real user id of the process is 0.
    virtual bool realUserIsRoot() = 0;

    virtual void outByte(std::uint16_t port, std::uint8_t value) = 0;
    virtual void outWord(std::uint16_t port, std::uint16_t value) = 0;
    virtual std::uint8_t inByte(std::uint16_t port) = 0;
};

// The ports in use: a test's replacement, else the default backend.
PortIO& current();
// Installs a replacement (tests); null restores the default backend.
void set(PortIO* replacement);

// One recorded port access.
struct Access {
    enum Kind { OutByte, OutWord, InByte };
    Kind kind;
    std::uint16_t port;
    std::uint16_t value;  // the value written, or the value read
    bool operator==(const Access&) const = default;
};

// Readable form of an access in test failure output, e.g. "outw 0x300 0x8000".
void PrintTo(const Access& access, std::ostream* out);

// A register file in place of the boards: a write stores its value at the
// port (a word write fills the port and the next one, low byte first), a
// read returns what the port holds (0 when never written). Every access is
// appended to a log; the log keeps the newest `logCapacity` entries so that
// a long simulated run does not grow without bound.
class SimulatedPorts final : public PortIO {
public:
    explicit SimulatedPorts(std::size_t logCapacity = 65536) : capacity_(logCapacity) {}

    bool canAccessPorts() override;
    bool grantWindow(std::uint16_t base, unsigned count) override;
    bool realUserIsRoot() override;
    void outByte(std::uint16_t port, std::uint8_t value) override;
    void outWord(std::uint16_t port, std::uint16_t value) override;
    std::uint8_t inByte(std::uint16_t port) override;

    // Behaviour switches for tests.
    void setPrivileged(bool privileged);  // canAccessPorts and grantWindow answer this (default true)
    void setRootUser(bool root);          // realUserIsRoot answers this (default true)

    std::vector<Access> log() const;
    void clearLog();
    // The byte a port holds (0 when never written).
    std::uint8_t byteAt(std::uint16_t port) const;
    // The little-endian word at a port and the next one.
    std::uint16_t wordAt(std::uint16_t port) const;
    // Windows granted so far: base and count, in order.
    std::vector<std::pair<std::uint16_t, unsigned>> grantedWindows() const;
    // Times canAccessPorts was asked.
    int privilegeChecks() const;

private:
    void record_(Access a);

    mutable std::mutex mutex_;
    std::size_t capacity_;
    std::deque<Access> log_;
    std::map<std::uint16_t, std::uint8_t> registers_;
    std::vector<std::pair<std::uint16_t, unsigned>> windows_;
    bool privileged_ = true;
    bool root_ = true;
    int privilegeChecks_ = 0;
};

#ifdef VREL_REAL_PORT_IO
// The real backend (ports_realio.cpp).
PortIO& realPorts();
#endif

}  // namespace vrel::ports
