// Physical-constants data file (delta calibration coefficients). No writer.
#include <cstddef>
#include <cstdint>

#include "lines/physicalconsts.h"
#include "support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace vrel::fuzz;
    clearFolder();
    writeInput("physconsts.dat", data, size);
    physicalConsts::readData(folder(), "physconsts.dat");
    return 0;
}
