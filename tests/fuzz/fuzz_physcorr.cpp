// Correction table of the isotope conversions, and the interpolation over
// whatever table was read. The table is read once per process, so each input
// is read in a child process. No writer.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>

#include "lines/physicalconsts.h"
#include "support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace vrel::fuzz;
    clearFolder();
    writeInput("physcorr.dat", data, size);
    runInChild([] {
        physicalConsts::readCorrData(folder(), "physcorr.dat");
        const auto n = physicalConsts::LMajor0_.size();
        if (physicalConsts::LMinor1_.size() != n || physicalConsts::LMinor2_.size() != n) {
            fail("correction columns of different lengths");
        }
        const double totals[] = {-1.0, 0.0, 1e-3, 1.0, 2.0, 100.0, 1234.5, 5e5, 999999.0, 1e6, NAN, INFINITY};
        for (const char* name : {"C12", "C13", "VSMOW_OXYGEN", "VSMOW_HYDROGEN", "OTHER"}) {
            for (double total : totals) physicalConsts::isotopeConcsScale1(name, total, 0.0);
            for (double x : physicalConsts::LMajor0_) physicalConsts::isotopeConcsScale1(name, x, 0.0);
        }
    });
    return 0;
}
