// Fuzz target of the basis definition file: the model is built from the
// bytes as its definition file, beside basis-function files of the names the
// example configuration uses (in the folder and in its "basis" folder), and
// evaluated with its derivatives and smoothing.
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>

#include "lines/nrtypes.h"
#include "spectra/spectrat.h"

namespace {

std::string privateFolder() {
    std::string name = (std::filesystem::temp_directory_path() / "vrel_fuzz_basisdef_XXXXXX").string();
    if (::mkdtemp(name.data()) == nullptr) std::abort();
    return name;
}

void writeBasisFiles(const std::string& folder) {
    std::filesystem::create_directory(folder);
    for (const char* name : {"a.csv", "b.csv", "c.csv", "ch4.csv", "cavity.csv"}) {
        std::ofstream out(folder + "/" + name, std::ios::binary);
        out << "fuzz basis\n25,45\n0,0\n";
        for (int i = 0; i < 64; ++i) out << -1.5 + 0.06 * i << "," << 0.01 * (i % 7) << "," << 0.02 * (i % 5) << "\n";
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::cerr.setstate(std::ios::badbit);  // refusals are expected; keep the run quiet
    const std::string dir = privateFolder();
    writeBasisFiles(dir);
    writeBasisFiles(dir + "/basis");
    std::ofstream(dir + "/def.ini", std::ios::binary) << std::string(reinterpret_cast<const char*>(data), size);
    std::ofstream(dir + "/cal.ini", std::ios::binary) << "A\t1\t2\t0\t\n";

    try {
        SpectraT<basis> model(false, dir, "def.ini", "cal.ini");
        for (int pass = 0; pass < 2; ++pass) {
            model.setPTTT(model.getSimTorr(), model.getSimCelsius(), 0.0, model.getSimTau(), 10.0);
            model.skew();
        }
        const std::vector<double> p = model.getParams(false);
        NRVec<double> a(static_cast<int>(p.size()));
        for (int k = 0; k < a.size(); ++k) a[k] = p[k];
        NRVec<double> dyda(0.0, a.size());
        NRVec<bool> ia(true, a.size());
        for (int i : {0, 30, 63}) {
            double y = 0.0;
            model.funcs(-1.5 + 0.06 * i, i, a, y, dyda, ia);
            (void)model.f(-1.5 + 0.06 * i, i);
        }
        model.shiftPeaks(0.1);
        if (model.getParamNames().size() != p.size() || model.getPrintFlag().size() != p.size() ||
            model.getFitFlags().size() != p.size() || model.smoothingBasis == nullptr ||
            model.allBases.size() != model.gettype().size())
            std::abort();
    } catch (const vrel::SpectraLoadError&) {
    }
    std::filesystem::remove_all(dir);
    return 0;
}
