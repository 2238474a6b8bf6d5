// One whole measurement cycle of the simulated two-laser analyser (simulate
// both lasers, fit both, log, write the row) against the 80 ms tick, and a
// soak run on the virtual clock that reports resident memory at its start
// and end.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <unistd.h>

#include "app/vrelwin.h"
#include "core/acquisitionloop.h"
#include "platform/system/clock.h"

namespace {

namespace fs = std::filesystem;

// Resident memory in kB.
long residentKilobytes() {
    std::ifstream statm("/proc/self/statm");
    long size = 0, resident = 0;
    statm >> size >> resident;
    return resident * (::sysconf(_SC_PAGESIZE) / 1024);
}

// config/sim2 copied into a scratch folder, data under it, no board.
class Instrument {
public:
    Instrument() {
        std::string dir = (fs::temp_directory_path() / "vrel_bench_XXXXXX").string();
        root_ = ::mkdtemp(dir.data());
        fs::copy(fs::path(VREL_SOURCE_DIR) / "config/sim2", root_ / "sim2", fs::copy_options::recursive);
        std::ifstream in(root_ / "sim2/vrel.boot");
        std::string boot((std::istreambuf_iterator<char>(in)), {});
        boot = std::regex_replace(boot, std::regex("(IniDir|SpecDir)( +)config/sim2"), "$1$2" + (root_ / "sim2").string());
        std::ofstream(root_ / "sim2/vrel.boot") << boot;
        fs::create_directories(root_ / "data");
        ::setenv("VREL_DATA_ROOT", (root_ / "data").c_str(), 1);
        ::setenv("VREL_DM7520", (root_ / "no-board").c_str(), 1);
        ::setenv("VREL_SERIAL0", "/dev/null", 1);
        ::setenv("VREL_SERIAL1", "/dev/null", 1);
        vrel::clock::set(&clock);
        std::string arg = (root_ / "sim2/vrel.boot").string();
        char prog[] = "vrel";
        char* argv[] = {prog, arg.data(), nullptr};
        form.getArgs(2, argv);
        form.init();
    }
    ~Instrument() {
        vrel::clock::set(nullptr);
        std::error_code ec;
        fs::remove_all(root_, ec);
    }
    // One tick is one complete cycle in simulation (a pass gives the rate's spectra).
    void tick() {
        form.DoTimer1();
        clock.advance(0.08);
    }

    vrel::clock::VirtualClock clock{1.7e9};
    TMainForm form;

private:
    fs::path root_;
};

void BM_SimulatedTwoLaserCycle(benchmark::State& state) {
    Instrument instrument;
    for (int i = 0; i < 100; ++i) instrument.tick();  // past the flush into measuring
    for (auto _ : state) instrument.tick();
    state.counters["cycles"] = static_cast<double>(instrument.form.cycle().completedCycles());
}
BENCHMARK(BM_SimulatedTwoLaserCycle)->Unit(benchmark::kMillisecond);

void BM_SoakHundredThousandCycles(benchmark::State& state) {
    for (auto _ : state) {
        Instrument instrument;
        for (int i = 0; i < 2000; ++i) instrument.tick();  // histories fill
        const long start = residentKilobytes();
        for (int i = 0; i < 100000; ++i) instrument.tick();
        const long end = residentKilobytes();
        state.counters["rss_start_kB"] = static_cast<double>(start);
        state.counters["rss_end_kB"] = static_cast<double>(end);
        state.counters["rss_growth_kB"] = static_cast<double>(end - start);
    }
}
BENCHMARK(BM_SoakHundredThousandCycles)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
