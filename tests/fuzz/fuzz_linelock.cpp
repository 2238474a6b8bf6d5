// Line-lock file: read, rewrite, read back; every value the lock took from
// the file must come back unchanged.
#include <cstddef>
#include <cstdint>

#include "io/linelock.h"
#include "io/multirmm416.h"
#include "support.h"

// Each line pairs a tag type with a LineLock member, so member(Tag{}) yields a member pointer that
// is applied below with .*.
VREL_FUZZ_MEMBER(LockOutput, LineLock, output, RMM416Channel);
VREL_FUZZ_MEMBER(LockThreshold, LineLock, ghzThreshold, double);
VREL_FUZZ_MEMBER(LockGain, LineLock, voltsPerGHz, double);

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace vrel::fuzz;
    clearFolder();
    writeInput("linelock.ini", data, size);
    // A fixed board file, so only linelock.ini varies between inputs.
    writeText("rmm416.ini", "ADDRESS 0 300\n");
    MultiRMM416 rmm(folder(), "rmm416.ini", [](double) {});

    // first reads the fuzz bytes, writeData rewrites linelock.ini in place, and again reads that
    // rewrite. Each check below compares one value across the two.
    LineLock first(&rmm, folder(), "linelock.ini");
    first.writeData();
    LineLock again(&rmm, folder(), "linelock.ini");

    const RMM416Channel& wrote = first.*member(LockOutput{});
    const RMM416Channel& read = again.*member(LockOutput{});
    // The first argument names the file key that a mismatch is reported under.
    expectSame("RMM416_NUMBER", wrote.board(), read.board());
    expectSame("RMM416_CHANNEL", wrote.channel(), read.channel());
    // The range is compared as its integer value.
    expectSame("RMM416_RANGE", static_cast<int>(wrote.range()), static_cast<int>(read.range()));
    expectSame("V0", first.getV0(), again.getV0());
    expectSame("GHZ_THRESHOLD", first.*member(LockThreshold{}), again.*member(LockThreshold{}));
    expectSame("VOLTS2DGHZ", first.*member(LockGain{}), again.*member(LockGain{}));
    expectSame("UPDATE_INTERVAL", first.getUpdateInterval(), again.getUpdateInterval());
    expectSame("output code", first.getCode(), again.getCode());
    return 0;
}
