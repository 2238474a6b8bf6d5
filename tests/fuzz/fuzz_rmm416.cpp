// RMM416 board file. The bench tests it can switch on never return; the
// pause they take between steps ends them here. No writer.
#include <cstddef>
#include <cstdint>

#include "io/multirmm416.h"
#include "support.h"

namespace {
struct BenchTestPaused {};
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace vrel::fuzz;
    clearFolder();
    writeInput("rmm416.ini", data, size);
    try {
        MultiRMM416 rmm(folder(), "rmm416.ini", [](double) { throw BenchTestPaused{}; });
        for (int b = 0; b < MultiRMM416::kBoards; ++b) {
            for (int c = 0; c < MultiRMM416::kChannels; ++c) {
                rmm.setVoltage(b, c, 1.25 * (c - 1));
                rmm.getActualVoltage(b, c);
            }
            rmm.setDigitalOut(b, 'A', b, true);
        }
        rmm.update(0);
    } catch (const BenchTestPaused&) {
    }
    return 0;
}
