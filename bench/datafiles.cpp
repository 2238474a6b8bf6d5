// Data files: one row written and flushed (on every averaging period), a
// close of a 10 MB flow file with its snapshot, encryption and both zips
// (the time the cycle is held up), and reading one play-back record of
// 10000 points.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

#include "logging/filehandlemanager.h"
#include "logging/spectraio.h"
#include "platform/process/process.h"

namespace {

namespace fs = std::filesystem;

class Scratch {
public:
    Scratch() {
        std::string name = (fs::temp_directory_path() / "vrel_bench_datafiles_XXXXXX").string();
        path_ = ::mkdtemp(name.data());
        fs::create_directories(path_ / "data");
        fs::create_directories(path_ / "ini");
        fs::create_directories(path_ / "gnupg");
        fs::permissions(path_ / "gnupg", fs::perms::owner_all);
        // The simulated instrument's configuration makes the snapshot.
        for (const auto& e : fs::directory_iterator(fs::path(VREL_SOURCE_DIR) / "config/sim")) {
            fs::copy(e.path(), path_ / "ini" / e.path().filename());
        }
        fs::permissions(path_ / "ini" / FileHandleManager::kPassphraseFile, fs::perms::owner_read | fs::perms::owner_write);
    }
    ~Scratch() {
        // Encryption under this private home can leave a gpg-agent running, so it is stopped
        // before the folder it lives in is removed; removal errors are swallowed into ec.
        vrel::process::run({"/usr/bin/gpgconf", "--homedir", (path_ / "gnupg").string(), "--kill", "gpg-agent"});
        std::error_code ec;
        fs::remove_all(path_, ec);
    }
    const fs::path& path() const { return path_; }

    // Returns a caller-owned manager over the scratch ini and data folders with the "B_" prefix,
    // the settings snapshot always on, encryption only when asked, old files kept, and zip and gpg
    // pointed at the private gpg home.
    std::unique_ptr<FileHandleManager> manager(bool encrypt) const {
        auto m = std::make_unique<FileHandleManager>((path_ / "ini").string(), "datafiles.ini",
                                                     (path_ / "data").string(), "B_");
        m->SAVE_INI_FILES = true;
        m->ENCRYPT_INI_FILES = encrypt;
        m->ERASE_OLD_FILES = false;
        m->setTools({"/usr/bin/zip", "/usr/bin/gpg", (path_ / "gnupg").string()});
        return m;
    }

private:
    fs::path path_;
};

// One data row with eight comma-separated fields, the unit both for the flushed-write benchmark
// and for building the 10 MB block.
const std::string kRow =
    "   03/05/07 09:04:03.250,    1.98765e+00,    1.23456e-03,    2.34567e+01,    4.56789e-02,"
    "    7.60000e+02,    1.20000e-01,              3\n";

void BM_WriteRowFlushed(benchmark::State& state) {
    Scratch scratch;
    auto m = scratch.manager(false);
    m->openFiles(false);
    for (auto _ : state) m->writeDataToFlowFile(kRow);
    // Each iteration writes exactly one row, so bytes equal iterations times the row's length.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kRow.size()));
    m->closeAndDeleteFiles();
}
BENCHMARK(BM_WriteRowFlushed);

void BM_CloseTenMegabyteFlowFile(benchmark::State& state) {
    Scratch scratch;
    auto m = scratch.manager(true);
    std::string block;
    while (block.size() < (1u << 20)) block += kRow;
    for (auto _ : state) {
        state.PauseTiming();
        fs::remove_all(scratch.path() / "data" / "archive");  // each close builds a fresh daily archive
        m->openFiles(false);
        // The file is opened and filled while timing is paused, so only the close below is
        // measured.
        for (int i = 0; i < 10; ++i) m->writeDataToFlowFile(block);
        state.ResumeTiming();
        m->closeFiles();  // snapshot, gpg, zip into the archive, zip of its own
    }
}
BENCHMARK(BM_CloseTenMegabyteFlowFile)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_ReadPlaybackRecord10000(benchmark::State& state) {
    Scratch scratch;
    const std::string path = (scratch.path() / "playback.sp").string();
    {
        SpectraIO out;
        out.open(path, std::ios::out);
        std::vector<double> points(10000);
        // A smooth synthetic spectrum: about 2000 plus or minus 1500 from a slow sine, with a
        // small rising ramp of 0.001 per point.
        for (std::size_t i = 0; i < points.size(); ++i) points[i] = 2000.0 + 1500.0 * std::sin(i * 0.001) + i * 1e-3;
        out.setTimeStamp(12.5);
        out.setSpectra(points);
        out.writeData();
    }
    SpectraIO in;
    in.open(path, std::ios::in);
    for (auto _ : state) {
        // Rewinding first makes every iteration read the same single record from the start.
        in.rewind();
        benchmark::DoNotOptimize(in.readData());
    }
}
BENCHMARK(BM_ReadPlaybackRecord10000)->Unit(benchmark::kMicrosecond);

}  // namespace
