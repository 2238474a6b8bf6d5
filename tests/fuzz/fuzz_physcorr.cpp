// Correction table of the isotope conversions, and the interpolation over
// whatever table was read. No writer.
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
    IsotopeCorrectionTable table;
    table.readCorrData(folder(), "physcorr.dat");
    const auto n = table.LMajor0().size();
    if (table.LMinor1().size() != n || table.LMinor2().size() != n) fail("correction columns of different lengths");
    // What is kept is a table: ascending totals between none and the whole
    // gas, factors of order 1.
    for (std::size_t k = 0; k < n; ++k) {
        const double x = table.LMajor0()[k];
        if (!(x >= 0.0 && x <= 1e6) || (k > 0 && x < table.LMajor0()[k - 1])) fail("a total no table can hold");
        for (double f : {table.LMinor1()[k], table.LMinor2()[k]})
            if (!(f >= 0.1 && f <= 10.0)) fail("a factor no correction can be");
    }
    const double totals[] = {-1.0, 0.0, 1e-3, 1.0, 2.0, 100.0, 1234.5, 5e5, 999999.0, 1e6, NAN, INFINITY};
    for (const char* name : {"C12", "C13", "VSMOW_OXYGEN", "VSMOW_HYDROGEN", "OTHER"}) {
        for (double total : totals) table.isotopeConcsScale1(name, total, 0.0);
        for (double x : table.LMajor0()) table.isotopeConcsScale1(name, x, 0.0);
    }
    return 0;
}
