// Positional settings file.
#include "positional.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // The fuzzed bytes go to settings.ini, while hardware.ini and spectrum.ini stay missing.
    return fuzzPositionalFile("settings.ini", data, size);
}
