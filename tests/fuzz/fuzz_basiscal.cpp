// Fuzz target of the basis calibration file: the bytes are read as the
// calibration of a basis model whose bases carry the names that the bytes'
// lines begin with; what was read is rewritten, read back and rewritten once
// more. The rewrite keeps six significant digits, so the first read-back
// agrees to that precision and the second one exactly.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include "spectra/spectrat.h"

namespace {

std::string privateFolder() {
    std::string name = (std::filesystem::temp_directory_path() / "vrel_fuzz_basiscal_XXXXXX").string();
    if (::mkdtemp(name.data()) == nullptr) std::abort();
    return name;
}

std::string readAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// A basis without a usable scale holds not a number, read and read back.
bool same(double a, double b) { return a == b || (std::isnan(a) && std::isnan(b)); }

bool sixDigits(double a, double b) {
    if (same(a, b)) return true;
    return std::fabs(a - b) <= 5.000001e-6 * std::max(std::fabs(a), std::fabs(b));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::cerr.setstate(std::ios::badbit);  // refusals are expected; keep the run quiet
    const std::string dir = privateFolder();
    const std::string text(reinterpret_cast<const char*>(data), size);
    std::ofstream(dir + "/cal.ini", std::ios::binary) << text;
    std::ofstream(dir + "/b.csv", std::ios::binary) << "cal fuzz\n20\n0\n0,0.1\n0.5,0.2\n1,0.1\n";

    // One basis per distinct first word (at most 32), then the smoothing basis.
    std::vector<std::string> names;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line) && names.size() < 32;) {
        std::istringstream words(line);
        std::string first;
        if (line.empty() || line[0] == '#' || !(words >> first)) continue;
        if (std::find(names.begin(), names.end(), first) == names.end()) names.push_back(first);
    }
    std::ofstream def(dir + "/def.ini", std::ios::binary);
    def << "BASELINE 0 2000 50 0 0 T T F F\n";
    for (const std::string& n : names) def << "BASIS 0 " << n << " L 1 0 1 0 0 Am 0 1 1 1 Y b.csv\n";
    def << "BASIS 0 SMOOTHING_ S 1 0 1 0 0 - 0 1 1 1 N b.csv\n";
    def.close();

    try {
        SpectraT<basis> first(false, dir, "def.ini", "cal.ini");
        first.writeCalData();
        const std::string written = readAll(dir + "/cal.ini");
        SpectraT<basis> second(false, dir, "def.ini", "cal.ini");
        second.writeCalData();
        if (readAll(dir + "/cal.ini") != written) std::abort();
        SpectraT<basis> third(false, dir, "def.ini", "cal.ini");
        std::vector<basis*> a, b, c;
        first.getAllPeaks(a);
        second.getAllPeaks(b);
        third.getAllPeaks(c);
        if (a.size() != names.size() || b.size() != a.size() || c.size() != a.size()) std::abort();
        for (std::size_t i = 0; i < a.size(); ++i) {
            if (!sixDigits(a[i]->scale, b[i]->scale) || !sixDigits(a[i]->refConc, b[i]->refConc) ||
                a[i]->calTime != b[i]->calTime)
                std::abort();
            if (!same(b[i]->scale, c[i]->scale) || b[i]->refConc != c[i]->refConc || b[i]->calTime != c[i]->calTime)
                std::abort();
        }
    } catch (const vrel::SpectraLoadError&) {
    }
    std::filesystem::remove_all(dir);
    return 0;
}
