// Line-lock file: read, rewrite, read back; every value the lock took from
// the file must come back unchanged.
#include <cstddef>
#include <cstdint>

#include "io/linelock.h"
#include "io/multirmm416.h"
#include "support.h"

VREL_FUZZ_MEMBER(LockBoard, LineLock, board, int);
VREL_FUZZ_MEMBER(LockChannel, LineLock, channel, int);
VREL_FUZZ_MEMBER(LockRange, LineLock, lockRange, MultiRMM416::rmmRange);
VREL_FUZZ_MEMBER(LockThreshold, LineLock, ghzThreshold, double);
VREL_FUZZ_MEMBER(LockGain, LineLock, voltsPerGHz, double);

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace vrel::fuzz;
    clearFolder();
    writeInput("linelock.ini", data, size);
    writeText("rmm416.ini", "ADDRESS 0 300\n");
    MultiRMM416 rmm(folder(), "rmm416.ini", [](double) {});

    LineLock first(&rmm, folder(), "linelock.ini");
    first.writeData();
    LineLock again(&rmm, folder(), "linelock.ini");

    expectSame("RMM416_NUMBER", first.*member(LockBoard{}), again.*member(LockBoard{}));
    expectSame("RMM416_CHANNEL", first.*member(LockChannel{}), again.*member(LockChannel{}));
    expectSame("RMM416_RANGE", static_cast<int>(first.*member(LockRange{})), static_cast<int>(again.*member(LockRange{})));
    expectSame("V0", first.getV0(), again.getV0());
    expectSame("GHZ_THRESHOLD", first.*member(LockThreshold{}), again.*member(LockThreshold{}));
    expectSame("VOLTS2DGHZ", first.*member(LockGain{}), again.*member(LockGain{}));
    expectSame("UPDATE_INTERVAL", first.getUpdateInterval(), again.getUpdateInterval());
    expectSame("output code", first.getCode(), again.getCode());
    return 0;
}
