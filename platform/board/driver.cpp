#include "platform/board/driver.h"

#include <atomic>
#include <cstdlib>
#include <cstring>

#include "platform/board/device_driver.h"
#include "platform/board/simulated_board.h"

namespace vrel::board {
namespace {

std::atomic<Driver*> installed{nullptr};

Driver& defaultDriver() {
    // Chosen once; both live for the whole process.
    static DeviceDriver device;
    static SimulatedBoard* simulated = simulatedBoardSelected() ? new SimulatedBoard : nullptr;
    return simulated != nullptr ? static_cast<Driver&>(*simulated) : device;
}

}  // namespace

bool simulatedBoardSelected() {
    const char* value = std::getenv("VREL_BOARD");
    return value != nullptr && std::strcmp(value, "simulated") == 0;
}

Driver& driver() {
    // The signal handler calls this too: after the first call (made on the
    // event-loop thread when the board is opened) it is one atomic load.
    Driver* d = installed.load(std::memory_order_acquire);
    if (d != nullptr) return *d;
    Driver& chosen = defaultDriver();
    Driver* expected = nullptr;
    installed.compare_exchange_strong(expected, &chosen);
    return *installed.load(std::memory_order_acquire);
}

void setDriver(Driver* replacement) {
    installed.store(replacement != nullptr ? replacement : &defaultDriver(), std::memory_order_release);
}

}  // namespace vrel::board
