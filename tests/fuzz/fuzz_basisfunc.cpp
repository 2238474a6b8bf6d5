// Fuzz target of the basis-function file: the bytes are read as a basis's
// file; a table that was read keeps one value per grid point in every curve
// and an ascending first and last grid value (a usable one a first grid
// step that is not 0, values of 0 to 4095 and a value above 0 in every
// column), and the basis is conditioned, smoothed and evaluated on and off
// its grid.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>

#include "spectra/basis.h"

namespace {

std::string privateFolder() {
    std::string name = (std::filesystem::temp_directory_path() / "vrel_fuzz_basisfunc_XXXXXX").string();
    if (::mkdtemp(name.data()) == nullptr) std::abort();
    return name;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::cerr.setstate(std::ios::badbit);  // refusals are expected; keep the run quiet
    const std::string dir = privateFolder();
    std::ofstream(dir + "/b.csv", std::ios::binary) << std::string(reinterpret_cast<const char*>(data), size);

    basis element(dir + "/b.csv", 1.0, 0.01, 1.0, 0.0, 0.3, 2.0, 1.0, 12.8, 12.8, 1.0, true, "B", "B",
                  {true, true, true});
    basis smoothing(dir + "/b.csv", 1.0, 0.0, 1.0, 0.0, 0.0, 0.0, 0.0, 12.8, 20.0, 1.0, false, "S", "S", {});
    const bool usable = element.loadBasisFunc();
    smoothing.loadBasisFunc();
    if (element.curves.size() != element.temperatures.size()) std::abort();
    for (const auto& curve : element.curves)
        if (curve.size() != element.grid.size()) std::abort();
    if (element.grid.size() >= 2 && element.grid.front() > element.grid.back()) std::abort();
    if (usable && (element.temperatures.empty() || element.grid.size() < 2)) std::abort();
    // What a usable table holds: a grid with a step (later rows may turn
    // back: they are used as written), values no larger than a measured
    // spectrum holds and none below 0, and something to fit in every column.
    if (usable) {
        if (!(element.grid[1] != element.grid[0])) std::abort();
        for (const auto& curve : element.curves) {
            bool above = false;
            for (double v : curve) {
                if (!(v >= 0.0 && v <= 4095.0)) std::abort();
                above = above || v > 0.0;
            }
            if (!above) std::abort();
        }
    }

    for (double celsius : {-50.0, 30.0, 1e3}) {
        smoothing.setPTTT(100.0, celsius, 0.0, 5.0, 10.0);
        element.setPTTT(100.0, celsius, 0.0, 5.0, 10.0);
        smoothing.skewBaseline();
        element.skewBasis(&smoothing);
        if (static_cast<std::size_t>(element.kernelLength) > element.grid.size()) std::abort();
        if (!element.grid.empty()) {
            const double lo = element.grid.front(), hi = element.grid.back();
            for (double x : {lo - 1.0, lo, 0.5 * (lo + hi), hi, hi + 1.0}) (void)element.f(x);
        }
        (void)element.f(0.0);
    }
    std::filesystem::remove_all(dir);
    return 0;
}
