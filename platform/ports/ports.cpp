/*
 * Chooses the port backend and implements the simulated one. current() returns a replacement
 * installed with set(), otherwise the build's default. That default is the real backend under
 * VREL_REAL_PORT_IO, else a process-wide SimulatedPorts created on first use. SimulatedPorts
 * guards its registers, log, windows and flags with one mutex, so each public call is atomic on
 * its own.
 */
#include "platform/ports/ports.h"

namespace vrel::ports {
namespace {

// Not owned: the caller keeps the replacement alive until set(nullptr) restores the default.
PortIO* g_replacement = nullptr;

PortIO& defaultPorts() {
#ifdef VREL_REAL_PORT_IO
    return realPorts();
#else
    static SimulatedPorts simulated;
    return simulated;
#endif
}

}  // namespace

PortIO& current() { return g_replacement != nullptr ? *g_replacement : defaultPorts(); }

void set(PortIO* replacement) { g_replacement = replacement; }

void PrintTo(const Access& access, std::ostream* out) {
    // Any kind other than OutByte or OutWord prints as "inb"; the stream is switched back to
    // decimal afterwards.
    const char* kind = access.kind == Access::OutByte ? "outb" : access.kind == Access::OutWord ? "outw" : "inb";
    *out << kind << std::hex << " 0x" << access.port << " 0x" << access.value << std::dec;
}

bool SimulatedPorts::canAccessPorts() {
    std::lock_guard<std::mutex> lock(mutex_);
    // Every call is counted, including those answered false.
    ++privilegeChecks_;
    return privileged_;
}

bool SimulatedPorts::grantWindow(std::uint16_t base, unsigned count) {
    std::lock_guard<std::mutex> lock(mutex_);
    // A refused window is not recorded in windows_.
    if (!privileged_) return false;
    windows_.emplace_back(base, count);
    return true;
}

bool SimulatedPorts::realUserIsRoot() {
    std::lock_guard<std::mutex> lock(mutex_);
    return root_;
}

void SimulatedPorts::record_(Access a) {
    // Capacity 0 disables logging. Otherwise the oldest entry is dropped first: with capacity 2,
    // after three accesses only the last two remain.
    if (capacity_ == 0) return;
    if (log_.size() >= capacity_) log_.pop_front();
    log_.push_back(a);
}

void SimulatedPorts::outByte(std::uint16_t port, std::uint8_t value) {
    std::lock_guard<std::mutex> lock(mutex_);
    registers_[port] = value;
    record_({Access::OutByte, port, value});
}

void SimulatedPorts::outWord(std::uint16_t port, std::uint16_t value) {
    std::lock_guard<std::mutex> lock(mutex_);
    registers_[port] = static_cast<std::uint8_t>(value & 0xFF);
    // The high byte's port wraps: a word written at 0xFFFF puts its high byte at port 0.
    registers_[static_cast<std::uint16_t>(port + 1)] = static_cast<std::uint8_t>(value >> 8);
    record_({Access::OutWord, port, value});
}

std::uint8_t SimulatedPorts::inByte(std::uint16_t port) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = registers_.find(port);
    // Reading a never-written port yields 0 without creating an entry, but the read is still
    // logged.
    const std::uint8_t value = it == registers_.end() ? 0 : it->second;
    record_({Access::InByte, port, value});
    return value;
}

void SimulatedPorts::setPrivileged(bool privileged) {
    std::lock_guard<std::mutex> lock(mutex_);
    privileged_ = privileged;
}

void SimulatedPorts::setRootUser(bool root) {
    std::lock_guard<std::mutex> lock(mutex_);
    root_ = root;
}

std::vector<Access> SimulatedPorts::log() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return {log_.begin(), log_.end()};
}

void SimulatedPorts::clearLog() {
    std::lock_guard<std::mutex> lock(mutex_);
    log_.clear();
}

std::uint8_t SimulatedPorts::byteAt(std::uint16_t port) const {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = registers_.find(port);
    return it == registers_.end() ? 0 : it->second;
}

std::uint16_t SimulatedPorts::wordAt(std::uint16_t port) const {
    // The word is built as low byte at port and high byte at port+1. For example, 0x00 at 0x300
    // and 0x80 at 0x301 give 0x8000. The two reads lock separately, so a concurrent write can land
    // between them.
    return static_cast<std::uint16_t>(byteAt(port) | (byteAt(static_cast<std::uint16_t>(port + 1)) << 8));
}

std::vector<std::pair<std::uint16_t, unsigned>> SimulatedPorts::grantedWindows() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return windows_;
}

int SimulatedPorts::privilegeChecks() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return privilegeChecks_;
}

}  // namespace vrel::ports
