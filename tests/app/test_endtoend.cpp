// End to end on the example configurations of the simulated instrument: the
// program starts on a copy of the configuration in a scratch folder, its
// timer tick runs a bounded number of times on a virtual clock, and the flow
// file it writes must hold the concentrations, pressure, temperature and
// ring-down time that the simulation was given.
#include <gtest/gtest.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <regex>
#include <sstream>
#include <unistd.h>
#include <vector>

#include "app/vrelwin.h"
#include "cycle/acquisitionloop.h"
#include "lines/spectraabstractclass.h"
#include "logging/filehandlemanager.h"
#include "platform/system/clock.h"
#include "tests/qt_app.h"

namespace {

namespace fs = std::filesystem;

class ScratchConfig {
public:
    fs::path dir() const { return dir_; }
    fs::path root() const { return root_; }
    explicit ScratchConfig(const std::string& name) {
        vrel::test::qtApp();  // the main window is a window
        std::string dir = (fs::temp_directory_path() / "vrel_e2e_XXXXXX").string();
        root_ = ::mkdtemp(dir.data());
        dir_ = root_ / name;
        fs::copy(fs::path(VREL_SOURCE_DIR) / "config" / name, dir_, fs::copy_options::recursive);
        std::string boot = read(dir_ / "vrel.boot");
        boot = std::regex_replace(boot, std::regex("(IniDir|SpecDir)( +)config/" + name + "\\b"),
                                  "$1$2" + dir_.string());
        std::ofstream(dir_ / "vrel.boot") << boot;
        master_ = ::posix_openpt(O_RDWR | O_NOCTTY);
        if (master_ >= 0 && ::grantpt(master_) == 0 && ::unlockpt(master_) == 0) slave_ = ::ptsname(master_);
        ::setenv("VREL_SERIAL0", slave_.c_str(), 1);
        ::setenv("VREL_SERIAL1", slave_.c_str(), 1);
        ::setenv("VREL_DM7520", (root_ / "no-board").c_str(), 1);
        fs::create_directories(root_ / "data");
        ::setenv("VREL_DATA_ROOT", (root_ / "data").c_str(), 1);
        ::unsetenv("VREL_BOARD");
    }
    ~ScratchConfig() {
        if (master_ >= 0) ::close(master_);
        std::error_code ec;
        fs::remove_all(root_, ec);
    }
    std::string boot() const { return (dir_ / "vrel.boot").string(); }
    static std::string read(const fs::path& p) {
        std::ifstream in(p);
        return std::string((std::istreambuf_iterator<char>(in)), {});
    }

private:
    fs::path root_;
    fs::path dir_;
    int master_ = -1;
    std::string slave_;
};

// The columns of a comma-separated flow file: names (trimmed) to the values
// of every row.
struct FlowFile {
    std::vector<std::string> names;
    std::vector<std::vector<double>> rows;
    double value(std::size_t row, const std::string& name) const {
        for (std::size_t i = 0; i < names.size(); ++i) {
            if (names[i] == name) return rows.at(row).at(i);
        }
        ADD_FAILURE() << "no column " << name;
        return std::nan("");
    }
};

std::string trim(const std::string& s) {
    const auto a = s.find_first_not_of(' ');
    const auto b = s.find_last_not_of(' ');
    return a == std::string::npos ? "" : s.substr(a, b - a + 1);
}

// A number of a data row, read whatever the test's locale: the rows write a
// decimal point (and "nan" for no value).
double cellValue(const std::string& cell) {
    const std::string text = trim(cell);
    double value = std::nan("");
    std::from_chars(text.data(), text.data() + text.size(), value);
    return value;
}

FlowFile readFlow(const std::string& path) {
    FlowFile f;
    std::istringstream in(ScratchConfig::read(path));
    std::string line;
    std::getline(in, line);  // date
    std::getline(in, line);
    std::istringstream names(line);
    for (std::string cell; std::getline(names, cell, ',');) f.names.push_back(trim(cell));
    while (std::getline(in, line)) {
        std::istringstream cells(line);
        std::vector<double> row;
        std::string cell;
        std::getline(cells, cell, ',');  // time stamp
        row.push_back(0.0);
        while (std::getline(cells, cell, ',')) row.push_back(cellValue(cell));
        f.rows.push_back(row);
    }
    return f;
}

struct Expectation {
    const char* config;
    std::map<std::string, double> concentrations;  // column name to the simulated ppm
    // Basis amplitudes become ppm scaled by the corrected over the measured
    // ring-down time; line areas are divided by the corrected time.
    bool basisModel = false;
};

// What the simulation model of one laser shows over its fit window.
struct WindowShape {
    double absorbed = 0.0;        // fraction of the light absorbed at the window's last point
    double lowestBaseline = 0.0;  // the baseline's lowest value in the window, counts
};

// Runs the program's start-up and `ticks` timer ticks on a virtual clock
// (80 ms each) and returns the flow file it wrote. `windows` receives, per
// laser, the fraction of light the simulated gas absorbs at the last point
// of the fit window and the lowest baseline value inside it.
FlowFile runInstrument(const std::string& configName, int ticks, long& cycles,
                       std::vector<WindowShape>* windows = nullptr) {
    vrel::clock::VirtualClock clock(1.7e9);
    vrel::clock::set(&clock);
    ScratchConfig config(configName);
    FlowFile flow;
    {
        TMainForm form;
        std::string arg = config.boot();
        char prog[] = "vrel";
        char* argv[] = {prog, arg.data(), nullptr};
        EXPECT_TRUE(form.getArgs(2, argv));
        form.init();
        for (int tick = 0; tick < ticks; ++tick) {
            form.DoTimer1();
            clock.advance(0.08);
        }
        cycles = form.cycle().completedCycles();
        if (windows != nullptr) {
            const VRELDAQType& d = form.daqRecord;
            for (std::size_t k = 0; k < d.simulationModels.size(); ++k) {
                SpectraAbstractClass* m = d.simulationModels[k];
                int first = 0, count = 0;
                m->getFitWindow(first, count, 0);
                const std::vector<double>& c = d.axisCoefficients[k];
                auto frequency = [&c](int i) {
                    const double li = std::log(static_cast<double>(i));
                    return c[0] + c[1] * i + c[2] * i / li + c[3] * li / i + c[4] / i;
                };
                WindowShape w;
                const int end = first + count - 1;
                w.absorbed = 1.0 - m->f(frequency(end), end) / m->baseline_f(frequency(end), end);
                w.lowestBaseline = m->baseline_f(frequency(first), first);
                for (int i = first; i <= end; ++i)
                    w.lowestBaseline = std::min(w.lowestBaseline, m->baseline_f(frequency(i), i));
                windows->push_back(w);
            }
        }
        flow = readFlow(form.daqRecord.fileHandleManager->flowFilePath);
    }
    vrel::clock::set(nullptr);
    return flow;
}

// One run of a configuration, made once for all the checks on it.
struct InstrumentRun {
    FlowFile flow;
    long cycles = 0;
    std::vector<WindowShape> windows;
};

// The example configurations and what their simulation models were given.
struct Sim {
    static Expectation expectation() { return {"sim", {{"12CH4_ppm", 2.0}}}; }
};
struct Sim2 {
    static Expectation expectation() { return {"sim2", {{"12CH4_ppm", 2.0}, {"13CH4_ppm", 0.0216}}}; }
};
struct SimBasis {
    static Expectation expectation() { return {"sim-basis", {{"12CH4_ppm", 2.0}}, true}; }
};

// Runs the configuration's 200 ticks once, before its checks.
template <typename Configuration>
class EndToEnd : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        run_ = std::make_unique<InstrumentRun>();
        run_->flow = runInstrument(expectation().config, 200, run_->cycles, &run_->windows);
    }
    static void TearDownTestSuite() { run_.reset(); }
    static const InstrumentRun& run() { return *run_; }
    static Expectation expectation() { return Configuration::expectation(); }

private:
    static inline std::unique_ptr<InstrumentRun> run_;
};

struct ConfigurationName {
    template <typename Configuration>
    static std::string GetName(int) {
        std::string name = Configuration::expectation().config;
        for (char& c : name) c = c == '-' ? '_' : c;
        return name;
    }
};

using Configurations = ::testing::Types<Sim, Sim2, SimBasis>;
TYPED_TEST_SUITE(EndToEnd, Configurations, ConfigurationName);

// The valve sequence flushes for 5 s before it measures; then every cycle is
// recorded and a row follows every rate's fit count of cycles.
TYPED_TEST(EndToEnd, RowsHoldTheSimulatedConditions) {
    const InstrumentRun& run = TestFixture::run();
    const FlowFile& flow = run.flow;
    EXPECT_EQ(run.cycles, 200);  // one complete cycle per tick in simulation
    ASSERT_GE(flow.rows.size(), 5u);
    const std::size_t last = flow.rows.size() - 1;
    EXPECT_NEAR(flow.value(last, "GasP_torr"), 100.0, 1e-9);
    EXPECT_NEAR(flow.value(last, "GasT_C"), 45.0, 1e-9);
    EXPECT_NEAR(flow.value(last, "Tau_us"), 10.0, 0.05);
    EXPECT_EQ(flow.value(last, "Fit_Flag"), 3.0);
    for (const auto& [column, ppm] : TestFixture::expectation().concentrations)
        EXPECT_TRUE(std::isfinite(flow.value(last, column)));
}

// The concentrations the simulation models were given, within 0.1 % and
// within the fit's uncertainty. The fit takes the measured ring-down time as
// that of the cell with the gas absorbing h of the light at the last point
// of its window and scales it by 1 / (1 - h), while the simulation decays
// with the empty cavity's time (h is a few hundredths of a per cent on the
// example configurations). Both models divide by that corrected time (a
// basis model scales its amplitude by the reference over the corrected
// time) and report low by the factor 1 - h, which is taken out here.
//
// The simulator's noise averages half a count on the sweep but is not added
// to the ring-down tail that gives the zero level: the spectrum sits that
// much above the model, and the fit sees the absorption smaller by about
// 0.5 / baseline (0.025 % here, several standard errors of a basis fit).
// That known offset is allowed on top of the fit's uncertainty.
TYPED_TEST(EndToEnd, RowsHoldTheSimulatedConcentrations) {
    const InstrumentRun& run = TestFixture::run();
    const FlowFile& flow = run.flow;
    const std::vector<WindowShape>& windows = run.windows;
    ASSERT_GE(flow.rows.size(), 5u);
    const std::size_t last = flow.rows.size() - 1;
    std::size_t laser = 0;
    for (const auto& [column, ppm] : TestFixture::expectation().concentrations) {
        SCOPED_TRACE(column);
        ASSERT_LT(laser, windows.size());
        const WindowShape w = windows[laser++];
        const double h = w.absorbed;
        std::printf("%s: %.6f ppm reported, %.2e standard error; absorbed at the window's end h = %.5f\n",
                    column.c_str(), flow.value(last, column), flow.value(last, column + "_se"), h);
        EXPECT_GT(h, 0.0);
        EXPECT_LT(h, 0.005);
        const double reported = flow.value(last, column);
        const double got = reported / (1.0 - h);
        const double se = flow.value(last, column + "_se");
        EXPECT_NEAR(got, ppm, 0.001 * ppm);
        ASSERT_GT(w.lowestBaseline, 1000.0);
        const double noiseOffset = ppm * 0.5 / w.lowestBaseline;
        EXPECT_LE(std::abs(got - ppm), std::max(3.0 * se, 1e-4 * ppm) + noiseOffset)
            << "fit's uncertainty " << se << ", noise offset " << noiseOffset;
    }
}

void replaceInFile(const fs::path& file, const std::string& pattern, const std::string& replacement) {
    std::string text = ScratchConfig::read(file);
    text = std::regex_replace(text, std::regex(pattern), replacement);
    std::ofstream(file) << text;
}

// Runs `ticks` ticks on the configuration in `config` and returns the run
// mode; `flow` receives the flow file and `records` the spectra record files
// the run wrote (laser 0's is copied as the configuration's play-back file).
int lastRow(ScratchConfig& config, int ticks, std::vector<fs::path>* records, FlowFile& flow) {
    int mode = -1;
    vrel::clock::VirtualClock clock(1.7e9);
    vrel::clock::set(&clock);
    {
        TMainForm form;
        std::string arg = config.boot();
        char prog[] = "vrel";
        char* argv[] = {prog, arg.data(), nullptr};
        EXPECT_TRUE(form.getArgs(2, argv));
        form.init();
        for (int tick = 0; tick < ticks; ++tick) {
            form.DoTimer1();
            clock.advance(0.08);
        }
        flow = readFlow(form.daqRecord.fileHandleManager->flowFilePath);
        mode = form.daqRecord.acquisitionMode;
        if (records != nullptr) {
            for (const auto& entry : fs::recursive_directory_iterator(config.root() / "data")) {
                if (entry.path().extension() == ".spa") {
                    fs::copy_file(entry.path(), config.dir() / "playback0.sp", fs::copy_options::overwrite_existing);
                    records->push_back(entry.path());
                }
            }
        }
    }
    vrel::clock::set(nullptr);
    return mode;
}

// A recording of the simulated instrument played back gives the
// concentrations of the run that recorded it.
TEST(PlayBack, RecordedRunGivesItsConcentrationsAgain) {
    ScratchConfig config("sim");
    replaceInFile(config.dir() / "datafiles.ini", "SAVE_SPECTRA\tN", "SAVE_SPECTRA\tY");
    replaceInFile(config.dir() / "datafiles.ini", "SAVE_SPECTRA_N_FITS\t10", "SAVE_SPECTRA_N_FITS\t1");
    std::vector<fs::path> records;
    FlowFile recorded;
    EXPECT_EQ(lastRow(config, 150, &records, recorded), 1);
    ASSERT_EQ(records.size(), 1u);
    ASSERT_GE(recorded.rows.size(), 5u);

    replaceInFile(config.dir() / "settings.ini", "\n1( +run mode)", "\n2$1");
    FlowFile played;
    EXPECT_EQ(lastRow(config, 150, nullptr, played), 2);
    ASSERT_GE(played.rows.size(), 5u);
    const double want = recorded.value(recorded.rows.size() - 1, "12CH4_ppm");
    const double got = played.value(played.rows.size() - 1, "12CH4_ppm");
    EXPECT_NEAR(got, want, 5e-4 * want);
    EXPECT_NEAR(played.value(played.rows.size() - 1, "GasP_torr"), 100.0, 1e-3);
    EXPECT_NEAR(played.value(played.rows.size() - 1, "Tau_us"), recorded.value(recorded.rows.size() - 1, "Tau_us"),
                1e-3);
}

// Zero gas: the simulated cell holds no methane (and the fit model starts
// from none). Cycle by cycle the fit measures a zero, a little above or
// below it, and every row is a measurement in the recorded valve state: a
// measured zero is not "not measured".
TEST(ZeroGas, RowsOfAZeroGasCarryTheRecordedSignalFlag) {
    ScratchConfig config("sim");
    replaceInFile(config.dir() / "peaks0.ini", "(\nCONC +12CH4) +2\\.0", "$1 0");
    ASSERT_NE(ScratchConfig::read(config.dir() / "peaks0.ini").find("12CH4 0\n"), std::string::npos);
    FlowFile flow;
    EXPECT_EQ(lastRow(config, 200, nullptr, flow), 1);
    ASSERT_GE(flow.rows.size(), 5u);
    double low = 0.0, high = 0.0;
    for (std::size_t r = 0; r < flow.rows.size(); ++r) {
        SCOPED_TRACE(r);
        EXPECT_EQ(flow.value(r, "Fit_Flag"), 3.0);
        const double ppm = flow.value(r, "12CH4_ppm");
        EXPECT_TRUE(std::isfinite(ppm));
        EXPECT_LT(std::abs(ppm), 0.01);
        low = std::min(low, ppm);
        high = std::max(high, ppm);
    }
    std::printf("zero gas: %zu rows, 12CH4 from %.3e to %.3e ppm\n", flow.rows.size(), low, high);
}

}  // namespace
