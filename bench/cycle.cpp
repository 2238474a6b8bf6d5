// One whole measurement cycle of the simulated two-laser analyser (simulate
// both lasers, fit both, log, write the row) against the 80 ms tick, the
// tick that rotates a 10 MB data file (encrypted snapshot, both zips) with
// the archiving held in the tick and run beside it, the tick that also
// refreshes the pages once a second, and a soak run on the virtual clock
// that reports resident memory at its start and end.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <unistd.h>

#include <QApplication>

#include "app/vrelwin.h"
#include "cycle/acquisitionloop.h"
#include "logging/filehandlemanager.h"
#include "platform/process/process.h"
#include "core/vrelutils.h"
#include "displays/vrelchart.h"
#include "displays/vrelspect.h"
#include "displays/xyplot.h"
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

// The main window needs the application object, made once before the first
// widget, offscreen unless a display is asked for. It lives to the end of
// the program: an application object destroyed at exit leaves Qt's input
// devices to be freed after it, and the program crashes on its way out.
QApplication& app() {
    static int argc = 1;
    static char name[] = "bench_cycle";
    static char* argv[] = {name, nullptr};
    if (std::getenv("QT_QPA_PLATFORM") == nullptr) setenv("QT_QPA_PLATFORM", "offscreen", 1);
    static QApplication* application = new QApplication(argc, argv);
    return *application;
}

// config/sim2 copied into a scratch folder, data under it, no board.
class Instrument {
public:
    Instrument() : application_(app()) {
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
        vrel::process::run({"/usr/bin/gpgconf", "--homedir", (root_ / "gnupg").string(), "--kill", "gpg-agent"});
        vrel::clock::set(nullptr);
        std::error_code ec;
        fs::remove_all(root_, ec);
    }
    // One tick is one complete cycle in simulation (a pass gives the rate's spectra).
    void tick() {
        form.DoTimer1();
        clock.advance(0.08);
    }

    // A private gpg home folder for the encrypted snapshot.
    std::string gpgHome() const {
        fs::create_directories(root_ / "gnupg");
        fs::permissions(root_ / "gnupg", fs::perms::owner_all);
        return (root_ / "gnupg").string();
    }

    QApplication& application_;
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

// The tick that rotates the data file, after 10 MB of rows, with the
// snapshot encrypted: argument 0 holds zip and gpg in the tick (as every
// rotation did before), 1 runs them beside it as the program does. The
// counter after_max_ms is the longest of the ticks that follow until the
// archive is complete (one 80 ms tick each on the virtual clock).
void BM_RotatingTick(benchmark::State& state) {
    const bool background = state.range(0) == 1;
    Instrument instrument;
    for (int i = 0; i < 100; ++i) instrument.tick();
    FileHandleManager* files = instrument.form.daqRecord.fileHandleManager;
    files->setBackgroundArchiving(background);
    files->setTools({"/usr/bin/zip", "/usr/bin/gpg", instrument.gpgHome()});
    files->SAVE_INI_FILES = true;
    files->ENCRYPT_INI_FILES = true;
    std::string block;
    while (block.size() < (1u << 20)) {
        block += "   03/05/07 09:04:03.250,    1.98765e+00,    1.23456e-03,    2.34567e+01,    4.56789e-02\n";
    }
    double afterMax = 0.0;
    int afterTicks = 0;
    for (auto _ : state) {
        state.PauseTiming();
        files->finishArchiving();
        for (int i = 0; i < 10; ++i) files->writeDataToFlowFile(block);
        instrument.clock.advance(files->NEW_FILE_INTERVAL * 60.0 + 1.0);
        state.ResumeTiming();
        instrument.tick();  // rotates
        state.PauseTiming();
        while (files->archivingPending()) {
            const auto start = std::chrono::steady_clock::now();
            instrument.tick();
            const std::chrono::duration<double, std::milli> took = std::chrono::steady_clock::now() - start;
            afterMax = std::max(afterMax, took.count());
            ++afterTicks;
            // The program's timer comes every 80 ms; the archive runs meanwhile.
            const auto sleepUntil = start + std::chrono::milliseconds(80);
            while (std::chrono::steady_clock::now() < sleepUntil) ::usleep(1000);
        }
        state.ResumeTiming();
    }
    files->finishArchiving();
    state.counters["after_max_ms"] = afterMax;
    state.counters["after_ticks"] = afterTicks;
}
BENCHMARK(BM_RotatingTick)->Arg(0)->Arg(1)->Iterations(3)->Unit(benchmark::kMillisecond);

// One tick with its page refresh (the dashboard and every page's
// controller), then the event loop's pending work (the charts lay out what
// they were handed), with 1000 cycles of history, against an ordinary tick.
// Arguments: refresh (0 an ordinary tick, 1 a refresh tick) and whether the
// pages that are not on screen put off their drawing (0: every page draws,
// as before; 1: only the page shown). The numeric page is on screen.
void BM_RefreshTick(benchmark::State& state) {
    const bool refresh = state.range(0) != 0;
    const bool drawWhenShown = state.range(1) != 0;
    Instrument instrument;
    TMainForm& form = instrument.form;
    form.spectForm->SetDrawWhenShown(drawWhenShown);
    form.timeChartForm->SetDrawWhenShown(drawWhenShown);
    form.xyPlotForm->SetDrawWhenShown(drawWhenShown);
    for (int i = 0; i < 1000; ++i) instrument.tick();  // the histories fill
    QCoreApplication::processEvents();
    for (auto _ : state) {
        form.daqRecord.lastDisplayUpdate = refresh ? -1e12 : vrel::clock::current().monotonicSeconds();
        instrument.tick();
        QCoreApplication::processEvents();
    }
}
BENCHMARK(BM_RefreshTick)->Args({0, 1})->Args({1, 0})->Args({1, 1})->Unit(benchmark::kMillisecond);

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

int main(int argc, char** argv) {
    app();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
