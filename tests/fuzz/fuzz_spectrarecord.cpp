// Fuzz target of the spectra record reader: reads the bytes as a record
// file, writes every record read through the setters, and checks that the
// written file reads back to the same values (to the six digits of the
// record text).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

#include "core/numparse.h"
#include "logging/spectraio.h"

namespace {

struct Record {
    double time, celsius, torr, tau, ygnd;
    std::vector<double> points;
};

// The value as the record text keeps it.
double asWritten(double v) {
    double back = 0;
    if (!vrel::parseDouble(SpectraIO::formatNumber(v), back)) std::abort();
    return back;
}

[[noreturn]] void mismatch(std::streambuf* err, const char* what) {
    std::cerr.rdbuf(err);
    std::cerr << "spectra record read back differently: " << what << std::endl;
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string dirName = (std::filesystem::temp_directory_path() / "fuzz_spectrarecord_XXXXXX").string();
    if (::mkdtemp(dirName.data()) == nullptr) return 0;
    const std::string dir = dirName;
    {
        std::ofstream out(dir + "/in.sp", std::ios::binary);
        out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    }
    std::ostringstream quiet;
    std::streambuf* err = std::cerr.rdbuf(quiet.rdbuf());
    {
        SpectraIO in;
        in.open(dir + "/in.sp", std::ios::in);
        SpectraIO out;
        out.open(dir + "/out.sp", std::ios::out);  // left open: closing would zip it
        std::vector<Record> written;
        for (int r = 0; r < 1000 && in.readData(); ++r) {
            out.setTimeStamp(in.getTimeStamp());
            out.setCelsius(in.getCelsius());
            out.setTorr(in.getTorr());
            out.setAvgTau(in.getAvgTau());
            out.setYgnd(in.getYgnd());
            out.setSpectra(in.getSpectra());
            out.writeData();
            Record rec{asWritten(out.getTimeStamp()), asWritten(out.getCelsius()), asWritten(out.getTorr()),
                       asWritten(out.getAvgTau()), asWritten(out.getYgnd()), out.getSpectra()};
            for (double& p : rec.points) p = asWritten(p);
            written.push_back(rec);
        }
        SpectraIO back;
        back.open(dir + "/out.sp", std::ios::in);
        for (const Record& rec : written) {
            if (!back.readData()) mismatch(err, "record missing");
            if (back.getTimeStamp() != rec.time || back.getCelsius() != rec.celsius || back.getTorr() != rec.torr ||
                back.getAvgTau() != rec.tau || back.getYgnd() != rec.ygnd) {
                mismatch(err, "values");
            }
            if (back.getSpectra() != rec.points) mismatch(err, "points");
        }
        if (back.readData()) mismatch(err, "extra record");
    }
    std::cerr.rdbuf(err);
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
    return 0;
}
