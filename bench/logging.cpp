// One fit cycle's logging as the fit driver runs it: the conditions, hardware
// and result maps into the loggers (setPrimaryData), the derived quantities
// (setDependentData) and the averaging count of the tick (setNumToAvg), with
// 50 and 300 loggers and histories of 1000 and 10000 entries, all full.
//
// Counters: pct_of_tick is the time of one cycle as a percentage of the 80 ms
// timer tick (printed with SI prefixes: 2.3m is 0.0023 %); allocs_per_cycle counts every operator new during the timed
// cycles. With the scalar formulas it is 0: a full history is overwritten in
// place. The calibration workload adds the isotope groups, whose calibration
// hook and isotopologue splits return vectors by their signatures; those
// allocations are theirs, not the loggers'.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "lines/physicalconsts.h"
#include "logging/dataloggermanager.h"
#include "tests/allocation_counter.h"

namespace {

constexpr double kTickSeconds = 0.080;
constexpr int kNumToAvg = 2;

std::vector<double> fakeCalibration(void*, double) { return {1.01, 0.5, -0.25, 0.1}; }

// A definition file of `count` quantities: three fifths measured (results
// with a variable-rate logger), two fifths derived by formulas.
struct Workload {
    std::string dir;
    std::unique_ptr<DataLoggerManager> manager;
    std::map<std::string, double> conditions, hardware, results;

    Workload(int count, int history, bool calibrationGroups) {
        dir = (std::filesystem::temp_directory_path() / "vrel_bench_logging_XXXXXX").string();
        if (::mkdtemp(dir.data()) == nullptr) std::abort();
        std::ostringstream file;
        file << "FIXED_RATE_SIZE " << history << "\nVARIABLE_RATE_SIZE " << history << "\n";
        const int measured = count * 3 / 5;
        for (int i = 0; i < measured; ++i) {
            std::string key = "M";
            key += std::to_string(i);
            const char category = "CHR"[i % 3];
            file << key << " " << key << " " << category << " " << (category == 'R' ? "Y" : "N") << " PPM 0\n";
            (category == 'C' ? conditions : category == 'H' ? hardware : results)[key] = 1.0 + i;
        }
        static const char* const scalar[] = {"1 M0 M1 M2", "2 M0 M3", "12 M0 M6", "40 M0 M3", "43 M0 M3",
                                             "50 M0 M3 2", "4 M0 M1 M2 M3 M4", "41 M0 M3"};
        static const char* const groups[] = {"6 M0 M3 M6", "9 M0 M3 M6", "16 M0 M3 M6 M9", "52 M0 M3 M6 M9 1 2 3 4",
                                             "38 M0 M3 M6 M9 M12 2 0 0.01 0.001 3 0 0.02 0.001 0.5"};
        for (int i = measured; i < count; ++i) {
            const int k = i - measured;
            const char* formula = calibrationGroups && k % 2 == 1 ? groups[(k / 2) % 5] : scalar[k % 8];
            file << "D" << i << " D" << i << " R Y DEL " << formula << "\n";
        }
        std::ofstream(dir + "/loggers.ini") << file.str();
        manager = std::make_unique<DataLoggerManager>(dir, "loggers.ini");
        manager->initCarbonDelFunc(physicalConsts::isotopeConcsToDel);
        manager->initPPMCorrectFunc([table = IsotopeCorrectionTable{}](std::string name, double total, double amount) {
            return table.isotopeConcsScale1(std::move(name), total, amount);
        });
        manager->initIsoCalCO2(this, fakeCalibration);
    }
    ~Workload() {
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }

    void cycle(double now) {
        manager->setNumToAvg(kNumToAvg);
        manager->setPrimaryData(REC_SIG, now, conditions);
        manager->setPrimaryData(REC_SIG, now, hardware);
        manager->setPrimaryData(REC_SIG, now, results);
        manager->setDependentData(REC_SIG, now);
    }
};

void runCycles(benchmark::State& state, bool calibrationGroups) {
    const int count = static_cast<int>(state.range(0));
    const int history = static_cast<int>(state.range(1));
    Workload w(count, history, calibrationGroups);
    double now = 1e9;
    // Fill every history, the variable-rate ones included.
    for (int i = 0; i < history * kNumToAvg + 10; ++i) w.cycle(now += kTickSeconds);

    const long before = allocations.load();
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) w.cycle(now += kTickSeconds);
    const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
    const double cycles = static_cast<double>(state.iterations());
    state.counters["allocs_per_cycle"] = static_cast<double>(allocations.load() - before) / cycles;
    state.counters["pct_of_tick"] = 100.0 * elapsed.count() / cycles / kTickSeconds;
    state.counters["loggers"] = static_cast<double>(count);
}

void BM_LoggingCycle(benchmark::State& state) { runCycles(state, false); }
void BM_LoggingCycleWithCalibrationGroups(benchmark::State& state) { runCycles(state, true); }

}  // namespace

BENCHMARK(BM_LoggingCycle)->ArgsProduct({{50, 300}, {1000, 10000}})->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_LoggingCycleWithCalibrationGroups)->ArgsProduct({{50, 300}, {1000, 10000}})->Unit(benchmark::kMicrosecond);
