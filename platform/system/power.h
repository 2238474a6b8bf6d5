// Switching the computer off at the end of a run. The instrument build runs
// the system's poweroff program; every other build only says what it would
// run. Tests install a recording stand-in.
#pragma once

#include <string>

namespace vrel::power {

// Absolute path of the program that switches the computer off.
inline const char* const kPowerOffProgram = "/sbin/poweroff";

class Power {
public:
    virtual ~Power() = default;
    // Asks for the computer to be switched off; false when the request failed
    // (and was reported on standard error).
    virtual bool powerOff() = 0;
};

// The power control in use: the build's own unless a test installed another.
Power& current();
// Installs a replacement (tests); null restores the build's own.
void set(Power* replacement);

// Runs kPowerOffProgram through platform/process (no shell) and checks its status.
class ProgramPower final : public Power {
public:
    bool powerOff() override;
};

// Prints "would run: " and the command line on standard output; does nothing else.
class DryRunPower final : public Power {
public:
    bool powerOff() override;
};

// Counts the requests (tests).
class RecordingPower final : public Power {
public:
    bool powerOff() override {
        ++calls;
        return result;
    }
    int calls = 0;
    bool result = true;
};

// The build's own power control (DryRunPower, or ProgramPower in the
// instrument build).
Power& systemPower();

}  // namespace vrel::power
