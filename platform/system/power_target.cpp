// The instrument build: the exit really switches the computer off.
#include "platform/system/power.h"

namespace vrel::power {

Power& systemPower() {
    static ProgramPower program;
    return program;
}

}  // namespace vrel::power
