// Fuzz target of the line calibration file: the bytes are read as the
// calibration of a model with as many lines as they hold "PEAK" lines; what
// was read is rewritten, read back and rewritten once more. The rewrite keeps
// six significant digits, so the first read-back agrees to that precision and
// the second one exactly.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include "core/keywordfile.h"
#include "spectra/spectrat.h"

namespace {

std::string privateFolder() {
    std::string name = (std::filesystem::temp_directory_path() / "vrel_fuzz_calibration_XXXXXX").string();
    if (::mkdtemp(name.data()) == nullptr) std::abort();
    return name;
}

std::string readAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

bool sixDigits(double a, double b) {
    if (a == b) return true;
    return std::fabs(a - b) <= 5.000001e-6 * std::max(std::fabs(a), std::fabs(b));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::cerr.setstate(std::ios::badbit);  // refusals are expected; keep the run quiet
    const std::string dir = privateFolder();
    const std::string text(reinterpret_cast<const char*>(data), size);
    std::ofstream(dir + "/cal.ini", std::ios::binary) << text;

    std::size_t peaks = 0;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        std::istringstream words(line);
        std::string first;
        if (line.empty() || line[0] == '#' || !(words >> first)) continue;
        if (vrel::upperCase(first) == "PEAK") ++peaks;
    }
    if (peaks > 64) peaks = 64;
    std::ofstream def(dir + "/def.ini", std::ios::binary);
    def << "CELSIUS 45\nTORR 100\nTAU 10\nCONC 12CH4 2\nBASELINE 0 2000 50 0 0 T T F F T T F F\n";
    for (std::size_t i = 0; i < peaks; ++i)
        def << "PEAK " << i << " 12CH4 L" << i << " 1.65096 0 1.4e-21 1 0.06 1 0.078 0.08 0.75 CH4 2 0 62.88 0.3 Y XA XA\n";
    def.close();

    try {
        SpectraT<peak> first(false, dir, "def.ini", "cal.ini");
        first.writeCalData();
        const std::string written = readAll(dir + "/cal.ini");
        SpectraT<peak> second(false, dir, "def.ini", "cal.ini");
        second.writeCalData();
        if (readAll(dir + "/cal.ini") != written) std::abort();
        SpectraT<peak> third(false, dir, "def.ini", "cal.ini");
        std::vector<peak*> a, b, c;
        first.getAllPeaks(a);
        second.getAllPeaks(b);
        third.getAllPeaks(c);
        if (a.size() != b.size() || b.size() != c.size()) std::abort();
        for (std::size_t i = 0; i < a.size(); ++i) {
            if (!sixDigits(a[i]->getLSFudge(), b[i]->getLSFudge()) ||
                !sixDigits(a[i]->getCalConc(), b[i]->getCalConc()) || a[i]->getCalTime() != b[i]->getCalTime())
                std::abort();
            for (std::size_t k = 0; k < 3; ++k)
                if (!sixDigits(first.lineCalAC[i][k], second.lineCalAC[i][k])) std::abort();
            if (b[i]->getLSFudge() != c[i]->getLSFudge() || b[i]->getCalConc() != c[i]->getCalConc() ||
                b[i]->getCalTime() != c[i]->getCalTime() || second.lineCalAC[i] != third.lineCalAC[i])
                std::abort();
        }
    } catch (const vrel::SpectraLoadError&) {
    }
    std::filesystem::remove_all(dir);
    return 0;
}
