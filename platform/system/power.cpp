/*
 * Picks the power control in use and implements the program-running and dry-run variants. Outside
 * the instrument build the default is a DryRunPower created on first use.
 */
#include "platform/system/power.h"

#include <iostream>

#include "platform/process/process.h"

namespace vrel::power {
namespace {

Power* g_replacement = nullptr;

}  // namespace

Power& current() { return g_replacement != nullptr ? *g_replacement : systemPower(); }

void set(Power* replacement) { g_replacement = replacement; }

bool ProgramPower::powerOff() {
    // Any nonzero status counts as failure, including -1 for a failed start or a negative signal
    // status. The failure is reported together with the start error when there is one.
    const process::Outcome outcome = process::run({kPowerOffProgram});
    if (outcome.ok()) return true;
    std::cerr << kPowerOffProgram << " failed (status " << outcome.status << ")"
              << (outcome.error.empty() ? "" : ": " + outcome.error) << std::endl;
    return false;
}

bool DryRunPower::powerOff() {
    std::cout << "would run: " << kPowerOffProgram << std::endl;
    return true;
}

#ifndef VREL_TARGET_SYSTEM
Power& systemPower() {
    static DryRunPower dryRun;
    return dryRun;
}
#endif

}  // namespace vrel::power
