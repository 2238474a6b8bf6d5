// Fuzz target of the dryer file: the constructor reads it and writes it
// back; reading that again must give the same settings.
#include <cstddef>
#include <cstdint>

#include "gas/peltierdryer.h"
#include "platform/system/clock.h"
#include "tests/fuzz/fuzzfile.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    gasfuzz::writeInput("dryer.ini", data, size);
    static vrel::clock::VirtualClock clock;
    vrel::clock::set(&clock);
    gasfuzz::Quiet quiet;
    PeltierDryer d(nullptr, gasfuzz::folder(), "dryer.ini");
    PeltierDryer back(nullptr, gasfuzz::folder(), "dryer.ini");
    gasfuzz::check(back.cardNumber == d.cardNumber && back.channel == d.channel && back.rangeCode == d.rangeCode);
    gasfuzz::check(back.spargePort == d.spargePort && back.spargeLine == d.spargeLine);
    gasfuzz::check(back.spargeInterval == d.spargeInterval && back.spargeLength == d.spargeLength);
    gasfuzz::check(back.getTemp() == d.getTemp());
    for (int i = 0; i < 10; ++i) {
        clock.advance(400.0);
        d.update();
        d.minutesUntilSpargeStr();
    }
    vrel::clock::set(nullptr);
    return 0;
}
