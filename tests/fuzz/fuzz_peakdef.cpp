// Fuzz target of the peak definition file: the model is built from the bytes
// as its definition file, with a calibration file of as many entries as the
// bytes hold "PEAK" lines, and evaluated with its derivatives.
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include "core/keywordfile.h"
#include "lines/nrtypes.h"
#include "spectra/spectrat.h"

namespace {

std::string privateFolder() {
    std::string name = (std::filesystem::temp_directory_path() / "vrel_fuzz_peakdef_XXXXXX").string();
    if (::mkdtemp(name.data()) == nullptr) std::abort();
    return name;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::cerr.setstate(std::ios::badbit);  // refusals are expected; keep the run quiet
    const std::string dir = privateFolder();
    const std::string text(reinterpret_cast<const char*>(data), size);
    std::ofstream(dir + "/def.ini", std::ios::binary) << text;

    // As many calibration entries as lines that start with the word PEAK.
    std::size_t peaks = 0;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        std::istringstream words(line);
        std::string first;
        if (line.empty() || line[0] == '#' || !(words >> first)) continue;
        if (vrel::upperCase(first) == "PEAK") ++peaks;
    }
    if (peaks > 200) peaks = 200;
    std::ofstream cal(dir + "/cal.ini", std::ios::binary);
    for (std::size_t i = 0; i < peaks; ++i) cal << "PEAK\t" << i << " 1 0 1 0  2 0 ()\n";
    cal.close();

    try {
        SpectraT<peak> model(false, dir, "def.ini", "cal.ini");
        model.setPTTT(model.getSimTorr(), model.getSimCelsius(), 0.0, model.getSimTau(), model.getSimTau());
        const std::vector<double> p = model.getParams(false);
        NRVec<double> a(static_cast<int>(p.size()));
        for (int k = 0; k < a.size(); ++k) a[k] = p[k];
        NRVec<double> dyda(0.0, a.size());
        NRVec<bool> ia(true, a.size());
        model.setParams(a);
        for (int i : {0, 100, 300}) {
            double y = 0.0;
            model.funcs(-1.5 + 0.0075 * i, i, a, y, dyda, ia);
            (void)model.f(-1.5 + 0.0075 * i, i);
        }
        if (model.getParamNames().size() != p.size() || model.getPrintFlag().size() != p.size() ||
            model.getFitFlags().size() != p.size())
            std::abort();
    } catch (const vrel::SpectraLoadError&) {
    }
    std::filesystem::remove_all(dir);
    return 0;
}
