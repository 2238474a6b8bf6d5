// End to end on spectra the program did not make: an independent forward
// model writes the spectra files of each example configuration (its own
// Voigt profiles, the cavity's transmission, noise on every point, the dark
// tail included), in blocks whose cell pressure, temperature, ring-down time
// and concentration differ from the definition files'. The program plays
// them back from start-up on; every data row that averages spectra of one
// block must give that block's concentrations within 0.1 %.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "app/vrelwin.h"
#include "cycle/acquisitionloop.h"
#include "core/inifileio.h"
#include "core/ratemanager.h"
#include "io/rtdacquisition.h"
#include "logging/filehandlemanager.h"
#include "platform/system/clock.h"
#include "tests/app/scratchconfig.h"
#include "tests/fit/forward_model.h"
#include "tests/fit/forward_settings.h"

namespace {

namespace fs = std::filesystem;

// One block of spectra: conditions and the factor on every concentration of
// the definition files.
struct Block {
    int records;
    fwd::Conditions conditions;
    double concFactor;
};

// Each laser of a configuration: where the forward model reads its lines,
// the row column it checks and that gas's concentration in the definition
// file.
struct Laser {
    const char* truthLines;
    const char* column;
    const char* gas;
    double ppm;
};

struct Case {
    const char* config;
    std::vector<Laser> lasers;
    double pressureScale;  // how far the blocks' pressures stray, as a fraction of the blocks' table
};

// Blocks 1-3 % off the definition files' 100 Torr, 45 C (318.15 K) and
// 10 us. The first block covers the start-up and the valve sequence's flush,
// so the first rows are checked too.
std::vector<Block> blocks(double pressureScale) {
    auto torr = [pressureScale](double percent) { return 100.0 * (1.0 + pressureScale * percent / 100.0); };
    auto celsius = [](double percent) { return 318.15 * (1.0 + percent / 100.0) - 273.15; };
    return {
        {90, {torr(2.0), celsius(1.5), 9.8}, 1.00},   {20, {torr(-1.5), celsius(-2.0), 10.25}, 0.95},
        {20, {torr(1.0), celsius(1.0), 10.3}, 1.05},  {20, {torr(-3.0), celsius(-3.0), 9.7}, 0.95},
        {20, {torr(3.0), celsius(2.5), 10.1}, 1.05},
    };
}

constexpr double kSigma = 0.2;   // detector noise, counts, on every point
constexpr double kZero = 12.0;   // detector zero level, counts

// Writes playback<k>.sp of every laser into the configuration folder: the
// records of all blocks in order. Returns the block of every record.
std::vector<int> writeSpectra(const fs::path& dir, const Case& c, const std::vector<Block>& plan) {
    std::vector<int> blockOf;
    for (std::size_t k = 0; k < c.lasers.size(); ++k) {
        const Laser& laser = c.lasers[k];
        const fwd::LineList lines = fwd::readLines(std::string(VREL_SOURCE_DIR) + "/" + laser.truthLines);
        std::ofstream out(dir / ("playback" + std::to_string(k) + ".sp"));
        std::mt19937 random(1000 + static_cast<unsigned>(k));
        const fwd::Geometry geo = fwd::geometryOf(dir.string());
        double time = 0.0;
        for (std::size_t b = 0; b < plan.size(); ++b) {
            const Block& block = plan[b];
            std::map<std::string, double> gas;
            for (const Laser& l : c.lasers) gas[l.gas] = l.ppm * block.concFactor;
            if (gas.find("13CH4") == gas.end()) gas["13CH4"] = 0.0;
            time = fwd::writeBlock(out, lines, gas, block.conditions, geo, block.records, 2000.0, 50.0, kZero, kSigma,
                                   random, time);
            if (k == 0) blockOf.insert(blockOf.end(), static_cast<std::size_t>(block.records), static_cast<int>(b));
        }
    }
    return blockOf;
}

std::vector<std::string> split(const std::string& line) {
    std::vector<std::string> cells;
    std::istringstream in(line);
    for (std::string cell; std::getline(in, cell, ',');) {
        const auto a = cell.find_first_not_of(' ');
        const auto b = cell.find_last_not_of(' ');
        cells.push_back(a == std::string::npos ? "" : cell.substr(a, b - a + 1));
    }
    return cells;
}

// A data row and the records of the fits it averages.
struct Row {
    std::vector<std::string> cells;
    int firstRecord, lastRecord;
};

struct Rows {
    std::vector<std::string> names;  // the column names
    std::vector<Row> rows;
};

// Plays back the configuration's spectra files for `ticks` ticks (one record
// each) on the virtual clock and collects the data rows written.
void playBack(const scratchconfig::ScratchConfig& config, int ticks, Rows& out) {
    vrel::clock::VirtualClock clock(1.7e9);
    vrel::clock::set(&clock);
    struct ClockReset {
        ~ClockReset() { vrel::clock::set(nullptr); }
    } reset;
    TMainForm form;
    std::string arg = config.bootPath();
    char prog[] = "vrel";
    char* argv[] = {prog, arg.data(), nullptr};
    ASSERT_TRUE(form.getArgs(2, argv));
    form.init();
    ASSERT_EQ(form.daqRecord.acquisitionMode, 2);
    ASSERT_EQ(form.daqRecord.spectrumPoints, fwd::geometryOf(config.dir().string()).points);
    const int nFits = form.daqRecord.rateManager->getNFits();
    std::size_t seen = 0;
    for (int tick = 0; tick < ticks; ++tick) {
        form.DoTimer1();
        clock.advance(0.08);
        ASSERT_EQ(form.cycle().completedCycles(), tick + 1);  // one record per tick
        std::istringstream in(scratchconfig::readText(form.daqRecord.fileHandleManager->flowFilePath));
        std::vector<std::string> lines;
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        if (lines.size() >= 2 && out.names.empty()) out.names = split(lines[1]);
        // A new row averages the newest nFits recorded fits: after the
        // flush every cycle is recorded, so those of the last ticks.
        for (std::size_t i = std::max<std::size_t>(2, seen); i < lines.size(); ++i)
            out.rows.push_back({split(lines[i]), tick - nFits + 1, tick});
        seen = std::max(seen, lines.size());
    }
}

std::size_t columnOf(const std::vector<std::string>& names, const std::string& name) {
    std::size_t column = 0;
    while (column < names.size() && names[column] != name) ++column;
    return column;
}

class MeasurePlayback : public ::testing::TestWithParam<Case> {};

TEST_P(MeasurePlayback, RowsGiveEachBlocksConcentrations) {
    const Case& c = GetParam();
    scratchconfig::ScratchConfig config(
        scratchconfig::Options().example(std::string("config/") + c.config).runMode("2"));
    const std::vector<Block> plan = blocks(c.pressureScale);
    const std::vector<int> blockOf = writeSpectra(config.dir(), c, plan);
    const int records = static_cast<int>(blockOf.size());
    Rows run;
    ASSERT_NO_FATAL_FAILURE(playBack(config, records, run));
    const std::vector<Row>& rows = run.rows;
    const std::vector<std::string>& names = run.names;

    ASSERT_GE(rows.size(), 30u);
    int checked = 0;
    for (std::size_t k = 0; k < c.lasers.size(); ++k) {
        const Laser& laser = c.lasers[k];
        const std::size_t column = columnOf(names, laser.column);
        ASSERT_LT(column, names.size()) << laser.column;
        double worst = 0.0;
        for (const Row& row : rows) {
            const int b = blockOf.at(static_cast<std::size_t>(row.lastRecord));
            if (blockOf.at(static_cast<std::size_t>(std::max(row.firstRecord, 0))) != b) continue;  // two blocks
            const double truth = laser.ppm * plan[static_cast<std::size_t>(b)].concFactor;
            const double got = std::strtod(row.cells.at(column).c_str(), nullptr);
            EXPECT_NEAR(got, truth, 1e-3 * truth) << laser.column << " row of records " << row.firstRecord << "-"
                                                   << row.lastRecord << " (block " << b << ")";
            worst = std::max(worst, std::abs(got / truth - 1.0));
            ++checked;
        }
        std::printf("%s %s: %zu rows, largest deviation %.4f %%\n", c.config, laser.column, rows.size(), 100.0 * worst);
    }
    EXPECT_GE(checked, static_cast<int>(c.lasers.size()) * 25);
}

INSTANTIATE_TEST_SUITE_P(
    Configurations, MeasurePlayback,
    ::testing::Values(Case{"sim", {{"config/sim/peaks0.ini", "12CH4_ppm", "12CH4", 2.0}}, 1.0},
                      Case{"sim2",
                           {{"config/sim2/peaks0.ini", "12CH4_ppm", "12CH4", 2.0},
                            {"config/sim2/peaks1.ini", "13CH4_ppm", "13CH4", 0.0216}},
                           1.0},
                      // A basis is a measured shape at one pressure, and a
                      // basis-set instrument holds its cell pressure: its
                      // blocks stray a fiftieth as far (0.02-0.06 %); 2 %
                      // more pressure broadens the lines enough to read
                      // 0.6 % low.
                      Case{"sim-basis", {{"tests/fit/data/ch4_triplet.ini", "12CH4_ppm", "12CH4", 2.0}}, 0.02}),
    [](const auto& info) {
        std::string name = info.param.config;
        for (char& ch : name) ch = ch == '-' ? '_' : ch;
        return name;
    });

// The example configuration that plays back as shipped: its committed
// spectra file, written by the same forward model, holds 2.1 ppm 12CH4 at
// 98.5 Torr and 48.2 C where the definition file says 2.0 ppm, 100 Torr and
// 45 C. Played through once, every row must read the recorded gas.
TEST(MeasurePlaybackShipped, RowsReadTheRecordedGas) {
    scratchconfig::ScratchConfig config(scratchconfig::Options().example("config/playback"));
    std::istringstream file(scratchconfig::readText(config.dir() / "playback0.sp"));
    int records = 0;
    for (std::string line; std::getline(file, line);) records += line == "BEGIN";
    ASSERT_GE(records, 100);
    Rows run;
    ASSERT_NO_FATAL_FAILURE(playBack(config, records, run));

    ASSERT_GE(run.rows.size(), 30u);
    const std::size_t column = columnOf(run.names, "12CH4_ppm");
    ASSERT_LT(column, run.names.size());
    const double truth = 2.1;
    double worst = 0.0;
    for (const Row& row : run.rows) {
        const double got = std::strtod(row.cells.at(column).c_str(), nullptr);
        EXPECT_NEAR(got, truth, 1e-3 * truth) << "row of records " << row.firstRecord << "-" << row.lastRecord;
        worst = std::max(worst, std::abs(got / truth - 1.0));
    }
    std::printf("playback 12CH4_ppm: %zu rows, largest deviation %.4f %%\n", run.rows.size(), 100.0 * worst);
}

}  // namespace
