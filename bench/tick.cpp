// The timer tick as the running program has it: the main window on config/sim
// in the Qt event loop with its own timer, for 1000 ticks, in simulation mode
// and in board mode on the simulated board (real time). Reported per run:
//   gap_mean_ms, gap_sd_ms,             the time from the end of one tick to
//   gap_median_ms, gap_max_ms           the start of the next (the timer's
//                                       interval, 80 ms, is what it should be;
//                                       the event loop's drawing after a page
//                                       refresh adds to some gaps)
//   period_mean_ms                      start to start
//   tick_cpu_ms                         CPU time of the event-loop thread per
//                                       tick (the board's edge wait included)
//   busy_cpu_ms                         the same over the ticks that ran a
//                                       measurement cycle or armed a block
//   cycles                              measurement cycles completed
//
// Figures on the 8-core development machine (Release, load average 15 to 18
// from other builds), 1000 ticks each:
//                         gap mean / median / sd   period   tick CPU   process CPU
//   before (coarse timer, busy edge wait)
//     simulation          79.9 / 79.4 / 2.0 ms     81.5 ms   1.4 ms     2.6 s
//     board               80.5 / 79.6 / 5.5 ms     86.5 ms   5.1 ms     6.9 s
//   after (precise timer, edge wait sleeping until 0.5 ms before the window)
//     simulation          81.7 / 80.9 / 3.9 ms     83.6 ms   1.6 ms     3.3 s
//     board               81.5 / 80.9 / 4.9 ms     87.1 ms   2.4 ms     4.4 s
// The coarse timer fires early about as often as late; the precise one never
// early, and the rest of its gap is the loaded machine's wake-up and the
// drawing after each refresh. The period is the gap plus the tick itself
// (the tick stops its timer and starts it again at its end); the edge wait
// still lasts until the edge, it only no longer spins through it.
//
// BM_RotatingTickWithSpectra: the tick that rotates the data file with
// spectra saved every fit (an hour of laser 0's records, 16 MB), the zips
// held in the tick (argument 0, as every rotation did before) or run beside
// it (1); after_max_ms is the longest tick while the zips run on.
// BM_RotationOpening: the data-file manager's part of a rotation (the close
// and the opening of the next files) over a data root holding days of
// 1-minute flow files in their own zips and archives (argument: the days).
// Figures on the 8-core development machine (Release, loaded), 16 MB of
// records (zip takes about 0.12 s of it here; a slow one holds the tick
// as long before, never after):
//                                          before     after
//   rotating tick, zips held in the tick   145 ms     142 ms
//   rotating tick, zips beside it          162 ms     22.6 ms (after_max_ms 7.3)
//   rotation opening, 10 days              158 ms     0.35 ms
//   rotation opening, 100 days             1382 ms    1.6 ms
// Before, the spectra zip ran in the tick whatever the data files did, and
// every opening read every own zip of every day and each day's archive.
#include <benchmark/benchmark.h>

#include <QApplication>

#include <algorithm>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <chrono>
#include <fstream>
#include <memory>
#include <pthread.h>
#include <regex>
#include <string>
#include <time.h>
#include <unistd.h>
#include <vector>

#include "app/vrelwin.h"
#include "cycle/acquisitionloop.h"
#include "io/rtdacquisition.h"
#include "logging/filehandlemanager.h"
#include "logging/spectraio.h"
#include "io/rtddma.h"
#include "platform/board/driver.h"
#include "platform/board/simulated_board.h"
#include "platform/system/clock.h"

namespace {

namespace fs = std::filesystem;

constexpr int kTicks = 1000;

QApplication& app() {
    static int argc = 1;
    static char name[] = "bench_tick";
    static char* argv[] = {name, nullptr};
    if (std::getenv("QT_QPA_PLATFORM") == nullptr) setenv("QT_QPA_PLATFORM", "offscreen", 1);
    // As the program does: the board's notice reaches this thread only.
    sigset_t notice;
    sigemptyset(&notice);
    sigaddset(&notice, SIGIO);
    pthread_sigmask(SIG_BLOCK, &notice, nullptr);
    static QApplication* application = new QApplication(argc, argv);
    pthread_sigmask(SIG_UNBLOCK, &notice, nullptr);
    return *application;
}

double seconds(clockid_t id) {
    timespec t{};
    clock_gettime(id, &t);
    return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
}

// config/sim copied into a scratch folder with the given run mode (and the
// spectra saved every fit when asked).
class Instrument {
public:
    explicit Instrument(int runMode, bool saveSpectra = false) {
        std::string dir = (fs::temp_directory_path() / "vrel_bench_tick_XXXXXX").string();
        root_ = ::mkdtemp(dir.data());
        fs::copy(fs::path(VREL_SOURCE_DIR) / "config/sim", root_ / "sim", fs::copy_options::recursive);
        edit(root_ / "sim/vrel.boot", "(IniDir|SpecDir)( +)config/sim", "$1$2" + (root_ / "sim").string());
        std::string mode = "\n";
        mode += runMode == 0 ? "0" : "1";
        mode += "$1";
        edit(root_ / "sim/settings.ini", "\n1( +run mode)", mode);
        if (saveSpectra) {
            edit(root_ / "sim/datafiles.ini", "SAVE_SPECTRA\tN", "SAVE_SPECTRA\tY");
            edit(root_ / "sim/datafiles.ini", "SAVE_SPECTRA_N_FITS\t10", "SAVE_SPECTRA_N_FITS\t1");
        }
        fs::create_directories(root_ / "data");
        ::setenv("VREL_DATA_ROOT", (root_ / "data").c_str(), 1);
        ::setenv("VREL_DM7520", (root_ / "no-board").c_str(), 1);
        ::setenv("VREL_SERIAL0", "/dev/null", 1);
        ::setenv("VREL_SERIAL1", "/dev/null", 1);
        if (runMode == 0) vrel::board::setDriver(&board_);
        app();
        form = std::make_unique<TMainForm>();
        std::string arg = (root_ / "sim/vrel.boot").string();
        char prog[] = "vrel";
        char* argv[] = {prog, arg.data(), nullptr};
        form->getArgs(2, argv);
        form->init();
    }
    ~Instrument() {
        WaitForTransferEnd(&form->daqRecord);
        StopDAQ(&form->daqRecord);
        if (form->daqRecord.boardFile != nullptr) CloseDM7520(&form->daqRecord);
        form.reset();
        std::signal(SIGIO, SIG_IGN);
        vrel::board::setDriver(nullptr);
        std::error_code ec;
        fs::remove_all(root_, ec);
    }
    const fs::path& root() const { return root_; }

    std::unique_ptr<TMainForm> form;

private:
    static void edit(const fs::path& file, const std::string& pattern, const std::string& replacement) {
        std::ifstream in(file);
        std::string text((std::istreambuf_iterator<char>(in)), {});
        in.close();
        std::ofstream(file) << std::regex_replace(text, std::regex(pattern), replacement);
    }

    vrel::board::SimulatedBoard board_;
    fs::path root_;
};

struct Stats {
    double mean = 0.0, sd = 0.0, max = 0.0, median = 0.0;
};

Stats stats(std::vector<double> v) {
    Stats s;
    if (v.empty()) return s;
    std::sort(v.begin(), v.end());
    s.median = v[v.size() / 2];
    for (double x : v) s.mean += x, s.max = std::max(s.max, x);
    s.mean /= static_cast<double>(v.size());
    for (double x : v) s.sd += (x - s.mean) * (x - s.mean);
    s.sd = std::sqrt(s.sd / static_cast<double>(v.size()));
    return s;
}

void runTicks(benchmark::State& state, int runMode) {
    for (auto _ : state) {
        Instrument instrument(runMode);
        TMainForm& form = *instrument.form;
        std::vector<double> gaps, periods, cpu, busyCpu;
        double lastStart = -1.0, lastEnd = -1.0;
        int ticks = 0;
        form.Timer1->OnTimer = [&] {
            const double start = seconds(CLOCK_MONOTONIC);
            const double cpu0 = seconds(CLOCK_THREAD_CPUTIME_ID);
            const long calls = form.cycle().calls();
            const int stateBefore = GetAcquisitionState(&form.daqRecord);
            form.DoTimer1();
            const double used = seconds(CLOCK_THREAD_CPUTIME_ID) - cpu0;
            cpu.push_back(used);
            if (form.cycle().calls() != calls || (runMode == 0 && stateBefore == 0)) busyCpu.push_back(used);
            if (lastEnd >= 0.0) {
                gaps.push_back(start - lastEnd);
                periods.push_back(start - lastStart);
            }
            lastStart = start;
            lastEnd = seconds(CLOCK_MONOTONIC);
            if (++ticks >= kTicks) {
                form.Timer1->SetEnabled(false);
                QCoreApplication::quit();
            }
        };
        QCoreApplication::exec();
        const Stats gap = stats(gaps), period = stats(periods), perTick = stats(cpu), busy = stats(busyCpu);
        state.counters["gap_mean_ms"] = 1e3 * gap.mean;
        state.counters["gap_sd_ms"] = 1e3 * gap.sd;
        state.counters["gap_median_ms"] = 1e3 * gap.median;
        state.counters["gap_max_ms"] = 1e3 * gap.max;
        state.counters["period_mean_ms"] = 1e3 * period.mean;
        state.counters["tick_cpu_ms"] = 1e3 * perTick.mean;
        state.counters["busy_cpu_ms"] = 1e3 * busy.mean;
        state.counters["cycles"] = static_cast<double>(form.cycle().completedCycles());
    }
}

void BM_TickSimulation(benchmark::State& state) { runTicks(state, 1); }
BENCHMARK(BM_TickSimulation)->Iterations(1)->Unit(benchmark::kSecond);

void BM_TickBoard(benchmark::State& state) { runTicks(state, 0); }
BENCHMARK(BM_TickBoard)->Iterations(1)->Unit(benchmark::kSecond);

void BM_RotatingTickWithSpectra(benchmark::State& state) {
    const bool beside = state.range(0) == 1;
    Instrument instrument(1, true);
    TMainForm& form = *instrument.form;
    FileHandleManager* files = form.daqRecord.fileHandleManager;
    files->setBackgroundArchiving(beside);
    SpectraIO* laser0 = form.daqRecord.spectraFiles[0];
    std::vector<double> points(1024);
    for (std::size_t i = 0; i < points.size(); ++i) points[i] = 2000.0 + 1000.0 * std::sin(0.01 * i) + 0.137 * i;
    laser0->setSpectra(points);
    double afterMax = 0.0;
    for (auto _ : state) {
        state.PauseTiming();
        files->finishArchiving();
        // An hour of records, one a fit.
        for (int r = 0; r < 2000; ++r) {
            laser0->setTimeStamp(r * 1.8);
            laser0->writeData();
        }
        form.daqRecord.fileOpenTime -= files->NEW_FILE_INTERVAL * 60.0 + 1.0;
        state.ResumeTiming();
        form.DoTimer1();  // rotates
        state.PauseTiming();
        while (files->archivingPending()) {
            const auto start = std::chrono::steady_clock::now();
            form.DoTimer1();
            const std::chrono::duration<double, std::milli> took = std::chrono::steady_clock::now() - start;
            afterMax = std::max(afterMax, took.count());
            const auto next = start + std::chrono::milliseconds(80);
            while (std::chrono::steady_clock::now() < next) ::usleep(1000);
        }
        state.ResumeTiming();
    }
    files->finishArchiving();
    state.counters["after_max_ms"] = afterMax;
}
BENCHMARK(BM_RotatingTickWithSpectra)->Arg(0)->Arg(1)->Iterations(3)->Unit(benchmark::kMillisecond);

// A zip of our own making with these names (empty, stored): what the
// manager reads of a day's archive is its central directory.
void writeZip(const fs::path& path, const std::vector<std::string>& names) {
    std::string local, central;
    auto le16 = [](std::string& out, unsigned v) {
        out.push_back(static_cast<char>(v & 0xFF));
        out.push_back(static_cast<char>((v >> 8) & 0xFF));
    };
    auto le32 = [&](std::string& out, unsigned long v) {
        le16(out, static_cast<unsigned>(v & 0xFFFF));
        le16(out, static_cast<unsigned>((v >> 16) & 0xFFFF));
    };
    for (const std::string& name : names) {
        const unsigned long offset = local.size();
        le32(local, 0x04034b50);
        for (unsigned v : {10u, 0u, 0u, 0u, 0u}) le16(local, v);
        for (unsigned long v : {0ul, 0ul, 0ul}) le32(local, v);
        le16(local, static_cast<unsigned>(name.size()));
        le16(local, 0);
        local += name;
        le32(central, 0x02014b50);
        for (unsigned v : {20u, 10u, 0u, 0u, 0u, 0u}) le16(central, v);
        for (unsigned long v : {0ul, 0ul, 0ul}) le32(central, v);
        le16(central, static_cast<unsigned>(name.size()));
        for (unsigned v : {0u, 0u, 0u, 0u}) le16(central, v);
        le32(central, 0);
        le32(central, offset);
        central += name;
    }
    std::string end;
    le32(end, 0x06054b50);
    for (unsigned v : {0u, 0u}) le16(end, v);
    le16(end, static_cast<unsigned>(names.size()));
    le16(end, static_cast<unsigned>(names.size()));
    le32(end, central.size());
    le32(end, local.size());
    le16(end, 0);
    std::ofstream(path, std::ios::binary) << local << central << end;
}

void BM_RotationOpening(benchmark::State& state) {
    const int days = static_cast<int>(state.range(0));
    std::string dir = (fs::temp_directory_path() / "vrel_bench_opening_XXXXXX").string();
    const fs::path root = ::mkdtemp(dir.data());
    fs::create_directories(root / "ini");
    fs::create_directories(root / "data/archive");
    std::ofstream(root / "ini/datafiles.ini")
        << "TIME_STAMP_FORMAT 0\nNEW_FILE_INTERVAL 1\nPRINT_ALL_PARAMS N\nDELIMITER 0\nSAVE_SPECTRA N\n"
           "SAVE_SPECTRA_N_FITS 1\nSAVE_INI_FILES N\nENCRYPT_INI_FILES N\nERASE_OLD_FILES N\nMIN_DISK_SPACE 10\n";
    // Days before 05Mar2007 (the clock's day), a flow file a minute each.
    vrel::clock::VirtualClock clock(1173085443.0);
    vrel::clock::set(&clock);
    for (int d = 1; d <= days; ++d) {
        const auto when = static_cast<std::time_t>(1173085443.0 - 86400.0 * d);
        std::tm local{};
        ::localtime_r(&when, &local);
        char day[16];
        std::strftime(day, sizeof day, "%d%b%Y", &local);
        const fs::path flow = root / "data" / day / "flow";
        fs::create_directories(flow);
        fs::create_directories(root / "data" / day / "batch");
        std::vector<std::string> names;
        for (int n = 0; n < 1440; ++n) {
            names.push_back(std::string("B_") + day + "_f" + FileHandleManager::fileNumToString_(n) + ".txt");
            std::ofstream(flow / (names.back() + ".zip")) << "z";
        }
        writeZip(root / "data/archive" / (std::string(day) + ".zip"), names);
    }
    {
        FileHandleManager files((root / "ini").string(), "datafiles.ini", (root / "data").string(), "B_");
        files.setBackgroundArchiving(true);
        files.openFiles(false);  // the start: every day is read
        for (auto _ : state) {
            files.closeFiles();
            files.openFiles(false);
        }
        files.closeAndDeleteFiles();
    }
    vrel::clock::set(nullptr);
    std::error_code ec;
    fs::remove_all(root, ec);
}
BENCHMARK(BM_RotationOpening)->Arg(10)->Arg(100)->Iterations(20)->Unit(benchmark::kMillisecond);

}  // namespace
