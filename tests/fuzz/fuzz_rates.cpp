// Rate table: read, rewrite, read back; every rate, the icon folder and the
// marked flow and rate must come back unchanged.
#include <cstddef>
#include <cstdint>

#include "core/ratemanager.h"
#include "support.h"

// Checks that the rate table survives a read, rewrite and second read with every field unchanged.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace vrel::fuzz;
    // Removes leftover temporaries from an earlier input's rewrite, so they cannot affect this
    // read.
    clearFolder();
    writeInput("rates.ini", data, size);
    RateManager first(folder(), "rates.ini");
    // Without a rewrite the second read would only see the fuzzed bytes again, so there would be
    // no round trip to check.
    if (!first.writeData()) return 0;  // nothing read: the file is kept as it is
    // Reads the rewritten file at the same path, which now replaces the fuzzed bytes.
    RateManager again(folder(), "rates.ini");

    for (int f = 0; f < RateManager::kFlows; ++f) {
        const auto flow = static_cast<RateManager::flowRate>(f);
        const std::string name = first.flowName(flow);
        const auto& a = first.rates(flow);
        const auto& b = again.rates(flow);
        // Counts are compared before the loop indexes `b` with `a`'s indices; when they differ,
        // `fail` aborts first, so `b[i]` is never read past its end.
        expectSame(name + " rate count", a.size(), b.size());
        for (std::size_t i = 0; i < a.size(); ++i) {
            const std::string row = name + " rate " + std::to_string(i) + " ";
            // IDs are cast to int so that `expectSame` can print them in its message.
            expectSame(row + "RATE", static_cast<int>(a[i]->getID()), static_cast<int>(b[i]->getID()));
            expectSame(row + "NAVG", a[i]->getNAvg(), b[i]->getNAvg());
            expectSame(row + "NFIT", a[i]->getNFits(), b[i]->getNFits());
            expectSame(row + "eITERS", a[i]->getEstIters(), b[i]->getEstIters());
            expectSame(row + "ITERS", a[i]->getNIters(), b[i]->getNIters());
            expectSame(row + "STRIDE", a[i]->getMrqcofStride(), b[i]->getMrqcofStride());
            expectSame(row + "ICON", a[i]->getIcon(), b[i]->getIcon());
        }
    }
    // The marked flow and rate are checked only after every row matched, so a mismatch here points
    // at the selection itself.
    expectSame("marked flow", static_cast<int>(first.getFlowRate()), static_cast<int>(again.getFlowRate()));
    expectSame("marked rate", first.getRateIndex(), again.getRateIndex());
    expectSame("current icon", first.getIcon(), again.getIcon());
    return 0;
}
