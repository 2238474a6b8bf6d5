// Physical-constants data file (delta calibration coefficients). No writer.
#include <cstddef>
#include <cstdint>

#include "lines/physicalconsts.h"
#include "support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace vrel::fuzz;
    clearFolder();
    writeInput("physconsts.dat", data, size);
    // The coefficients are process-wide: start every input from the defaults.
    for (double* a1 : {&physicalConsts::delH_A1_, &physicalConsts::delO_A1_, &physicalConsts::delC_A1_,
                       &physicalConsts::delS_A1_, &physicalConsts::delN_A1_}) {
        *a1 = 0.0;
    }
    for (double* a2 : {&physicalConsts::delH_A2_, &physicalConsts::delO_A2_, &physicalConsts::delC_A2_,
                       &physicalConsts::delS_A2_, &physicalConsts::delN_A2_}) {
        *a2 = 1.0;
    }
    physicalConsts::readData(folder(), "physconsts.dat");
    return 0;
}
