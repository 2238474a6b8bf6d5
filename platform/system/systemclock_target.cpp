// The instrument build's clock and zone backend: the programs run through
// platform/process (no shell) and their exit status is reported.
#include <iostream>

#include "platform/system/systemclock.h"

namespace vrel::systemclock {

namespace {

class ProgramSystemClock final : public SystemClock {
protected:
    process::Outcome execute(const std::vector<std::string>& argv) override {
        process::Outcome out = process::run(argv);
        if (!out.ok()) {
            std::cerr << "Command failed (status " << out.status << "): " << commandLine(argv);
            if (!out.error.empty()) std::cerr << " (" << out.error << ")";
            std::cerr << std::endl;
        }
        return out;
    }
};

}  // namespace

SystemClock& targetSystemClock() {
    static ProgramSystemClock clock;
    return clock;
}

}  // namespace vrel::systemclock
