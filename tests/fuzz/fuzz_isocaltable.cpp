// Fuzz target of the isotope calibration table files: the bytes are read as a
// table of three value columns on their own, then as the fine table and as
// the user table of a table built on a fixed main table, whose lookup is
// taken across and beyond its range. The table files have no writer; what
// is checked is that every accepted table is usable: ascending
// concentrations, columns of one length, finite values, and lookups of the
// expected size that are not numbers outside the main table.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>

#include "fit/isocaltable.h"

namespace {

std::string privateFolder() {
    std::string name = (std::filesystem::temp_directory_path() / "vrel_fuzz_isocaltable_XXXXXX").string();
    if (::mkdtemp(name.data()) == nullptr) std::abort();
    return name;
}

void checkColumns(const isoCalColumns& table, int nCol) {
    if (static_cast<int>(table.size()) != nCol + 1) std::abort();
    for (const auto& column : table) {
        if (column.size() != table[0].size()) std::abort();
        for (int i = 0; i < column.size(); ++i)
            if (!std::isfinite(column[i])) std::abort();
    }
    for (int i = 1; i < table[0].size(); ++i)
        if (!(table[0][i] > table[0][i - 1])) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::cerr.setstate(std::ios::badbit);  // refusals are expected; keep the run quiet
    std::cout.setstate(std::ios::badbit);
    const std::string dir = privateFolder();
    const std::string text(reinterpret_cast<const char*>(data), size);
    std::ofstream(dir + "/bytes.tbl", std::ios::binary) << text;

    for (int nCol = 2; nCol <= 4; ++nCol) {
        isoCalColumns table;
        if (!readIsoCalTableFile(dir + "/bytes.tbl", nCol, table)) std::abort();
        checkColumns(table, nCol);
    }

    std::ofstream(dir + "/main.tbl") << "100 1.10 0.5 -0.2\n200 1.05 0.3 -0.1\n300 1.00 0.1 0.0\n400 0.98 -0.1 0.1\n";
    std::ofstream(dir + "/main.tbl.fine", std::ios::binary) << text;
    std::filesystem::create_directory(dir + "/data");
    std::ofstream(dir + "/data/calibration.ini", std::ios::binary) << text;
    ::setenv("VREL_DATA_ROOT", (dir + "/data").c_str(), 1);
    {
        const isoCalTable table(dir, "main.tbl", 3);
        for (double conc : {-1.0, 0.0, 100.0, 100.5, 150.0, 200.0, 250.0, 350.0, 399.0, 400.0, 1e300, std::nan("")}) {
            const std::vector<double> values = table.getiCal(conc);
            if (values.size() != 3) std::abort();
            // Inside, absurd table values may still overflow: only the outside is fixed.
            if (!(conc > 100.0 && conc < 400.0))
                for (double v : values)
                    if (!std::isnan(v)) std::abort();
        }
    }
    std::cout.clear();
    std::filesystem::remove_all(dir);
    return 0;
}
