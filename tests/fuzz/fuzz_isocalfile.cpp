// Fuzz target of the isotope calibration file: the bytes are read as the
// calibration file of a three-column table. A file that is read is rewritten
// and read back to the same values, and rewriting that gives the same text;
// a table built on the bytes (which writes the default in place of a file it
// cannot read) and one built after it hold the same calibration, and so does
// one built after a calibration that changes nothing.
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>

#include "fit/isocaltable.h"
#include "platform/system/clock.h"

namespace {

std::string privateFolder() {
    std::string name = (std::filesystem::temp_directory_path() / "vrel_fuzz_isocalfile_XXXXXX").string();
    if (::mkdtemp(name.data()) == nullptr) std::abort();
    return name;
}

void expectSame(const isoCalTable& a, const isoCalTable& b) {
    if (a.getCalGas() != b.getCalGas() || a.getCalTable() != b.getCalTable() || a.getCalTime() != b.getCalTime())
        std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::cerr.setstate(std::ios::badbit);  // refusals are expected; keep the run quiet
    std::cout.setstate(std::ios::badbit);
    vrel::clock::VirtualClock clock(1.0e9);
    vrel::clock::set(&clock);
    const std::string dir = privateFolder();
    const std::string text(reinterpret_cast<const char*>(data), size);

    isoCalFileData read;
    std::string why;
    if (parseIsoCalFile(text, 3, read, why)) {
        const std::string written = formatIsoCalFile(read);
        isoCalFileData back;
        if (!parseIsoCalFile(written, 3, back, why)) std::abort();
        if (back.calTime != read.calTime || back.calGas != read.calGas || back.calTable != read.calTable) std::abort();
        if (formatIsoCalFile(back) != written) std::abort();
    }

    std::ofstream(dir + "/main.tbl") << "100 1.10 0.5 -0.2\n200 1.05 0.3 -0.1\n300 1.00 0.1 0.0\n400 0.98 -0.1 0.1\n";
    std::ofstream(dir + "/main.tbl.cal", std::ios::binary) << text;
    std::filesystem::create_directory(dir + "/data");
    ::setenv("VREL_DATA_ROOT", (dir + "/data").c_str(), 1);
    {
        isoCalTable first(dir, "main.tbl", 3);
        const isoCalTable second(dir, "main.tbl", 3);
        expectSame(first, second);
        clock.advance(1.0);
        if (first.setCalibration(first.getCalGas())) {
            const isoCalTable third(dir, "main.tbl", 3);
            expectSame(first, third);
        }
    }
    vrel::clock::set(nullptr);
    std::cout.clear();
    std::filesystem::remove_all(dir);
    return 0;
}
