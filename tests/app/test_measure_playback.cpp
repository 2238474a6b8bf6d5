// End to end on spectra the program did not make: an independent forward
// model writes the spectra files of each example configuration (its own
// Voigt profiles, the cavity's transmission, noise on every point, the dark
// tail included), in blocks whose cell pressure, temperature, ring-down time
// and concentration differ from the definition files'. The program plays
// them back from start-up on; every data row that averages spectra of one
// block must give that block's concentrations within 0.1 %.
#include <gtest/gtest.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "app/vrelwin.h"
#include "cycle/acquisitionloop.h"
#include "core/inifileio.h"
#include "core/numparse.h"
#include "core/ratemanager.h"
#include "core/shutdown.h"
#include "displays/numericformcontroller.h"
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

// A cell of a row, read in the C locale as the rows are written (std::strtod
// would stop at the decimal point under a locale with a decimal comma).
double number(const std::string& text) {
    double value = std::nan("");
    return vrel::parseDouble(text, value) ? value : std::nan("");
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
// each) on the virtual clock and collects the data rows written; atEnd sees
// the program after the last tick.
void playBack(const scratchconfig::ScratchConfig& config, int ticks, Rows& out,
              const std::function<void(TMainForm&)>& atEnd = {}) {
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
    if (atEnd) atEnd(form);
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
            const double got = number(row.cells.at(column));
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
        const double got = number(row.cells.at(column));
        EXPECT_NEAR(got, truth, 1e-3 * truth) << "row of records " << row.firstRecord << "-" << row.lastRecord;
        worst = std::max(worst, std::abs(got / truth - 1.0));
    }
    std::printf("playback 12CH4_ppm: %zu rows, largest deviation %.4f %%\n", run.rows.size(), 100.0 * worst);
}

// ---- Light on the detector ------------------------------------------------------

// A column of the rows and the laser that measures it.
struct Column {
    int laser;
    const char* name;
    const char* gas;
};

struct LightCase {
    const char* config;
    std::vector<const char*> lines;      // each laser's line list, as the forward model reads it
    std::map<std::string, double> cell;  // the gas, every isotopologue that absorbs or broadens (ppm)
    std::vector<Column> columns;
};

void PrintTo(const LightCase& c, std::ostream* os) { *os << c.config; }

const LightCase kSimLight{"sim", {"config/sim/peaks0.ini"}, {{"12CH4", 2.0}}, {{0, "12CH4_ppm", "12CH4"}}};
// Config/vonker's cell at 1 % water, which goes back to the fitters.
const LightCase kVonkerLight{"vonker",
                             {"config/vonker/peaks0.ini", "config/vonker/peaks1.ini"},
                             {{"12CH4", 2.0}, {"H2O", 10000.0}, {"12CO2", 400.0}},
                             {{0, "12CH4_ppm", "12CH4"}, {0, "H2O_ppm", "H2O"}, {1, "12CO2_ppm", "12CO2"}}};

// Conditions a little off the definition files' 100 Torr, 45 C and 10 us.
const fwd::Conditions kLightConditions{102.0, 47.0, 9.8};

// What a light run changes beside the light: text edits of the copy's files
// (a regular expression and its replacement, in order), edits of its
// bootstrap file, an offset over the sweep that no light makes (a laser
// below threshold, ramp pickup on the detector line), the light's ring-down
// into the dark tail after the ramp, and the sweep the laser really makes
// where the copy's hardware file was changed: the shipped example's.
struct FileEdit {
    const char* file;
    const char* pattern;
    const char* replacement;
};

struct LightOptions {
    std::vector<FileEdit> edits;
    std::vector<std::pair<std::string, std::string>> bootEdits;
    double offset = 0.0;        // counts over the sweep
    bool ringDown = false;      // the light decays into the dark tail
    bool shippedSweep = false;  // the laser sweeps the shipped example's axis
};

// Writes the spectra files of every laser: the cell at kLightConditions, the
// light of record r of laser k scaled by light(r, k) (1 the full light, 0 none:
// the detector at its zero level with its noise on every point).
void writeLightSpectra(const fs::path& dir, const LightCase& c, int records,
                       const std::function<double(int, int)>& light, const LightOptions& options) {
    const fs::path sweep = options.shippedSweep ? fs::path(VREL_SOURCE_DIR) / "config" / c.config : dir;
    for (std::size_t k = 0; k < c.lines.size(); ++k) {
        const fwd::Geometry geo = fwd::geometryOf(sweep.string(), static_cast<int>(k));
        const fwd::Absorption g(fwd::readLines(std::string(VREL_SOURCE_DIR) + "/" + c.lines[k]), c.cell,
                                kLightConditions);
        std::vector<double> absorption(static_cast<std::size_t>(geo.points));
        for (int i = 0; i < geo.points; ++i) absorption[static_cast<std::size_t>(i)] = g(geo.x(i));
        auto table = [&geo, &absorption](double x) {
            return absorption[static_cast<std::size_t>(std::lround((x - geo.axis0) / geo.axisStep))];
        };
        const double tau = kLightConditions.tau / (1.0 + absorption[static_cast<std::size_t>(geo.rampEnd - 1)]);
        std::ofstream out(dir / ("playback" + std::to_string(k) + ".sp"));
        std::mt19937 random(3000 + static_cast<unsigned>(k));
        for (int r = 0; r < records; ++r) {
            const double scale = light(r, static_cast<int>(k));
            std::vector<double> y = fwd::spectrum(geo, table, 2000.0 * scale, 50.0 * scale, kZero, kSigma, random,
                                                  options.ringDown ? tau : 0.0);
            for (int i = 0; i < geo.rampEnd; ++i) y[static_cast<std::size_t>(i)] += options.offset;
            fwd::writeRecord(out, 0.08 * r, kLightConditions, tau, kZero, y);
        }
    }
}

struct LightRun {
    Rows rows;
    std::string err;           // what the program said on standard error
    std::string numericPage;   // the numeric page's values after the run
};

LightRun playLight(const LightCase& c, int records, const std::function<double(int, int)>& light,
                   const LightOptions& options = {}) {
    scratchconfig::ScratchConfig config(scratchconfig::Options()
                                            .example(std::string("config/") + c.config)
                                            .runMode("2")
                                            .bootEdits(options.bootEdits));
    for (const FileEdit& edit : options.edits) {
        const fs::path file = config.dir() / edit.file;
        const std::string text = scratchconfig::readText(file);
        const std::string changed = std::regex_replace(text, std::regex(edit.pattern), edit.replacement);
        EXPECT_NE(changed, text) << edit.file << ": " << edit.pattern;
        std::ofstream(file) << changed;
    }
    writeLightSpectra(config.dir(), c, records, light, options);
    LightRun run;
    testing::internal::CaptureStderr();
    playBack(config, records, run.rows, [&run](TMainForm& form) {
        if (form.daqRecord.numericFormController == nullptr) return;
        for (const std::string& v : form.daqRecord.numericFormController->getRowValues()) run.numericPage += v + "|";
    });
    run.err = testing::internal::GetCapturedStderr();
    return run;
}

double cell(const Rows& run, const Row& row, const std::string& name) {
    const std::size_t column = columnOf(run.names, name);
    EXPECT_LT(column, run.names.size()) << name;
    return column < row.cells.size() ? number(row.cells[column]) : std::nan("");
}

std::size_t occurrences(const std::string& text, const std::string& what) {
    std::size_t n = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

constexpr int kLightRecords = 150;  // the flush takes the first 5 s (62 records)

// A laser that went out, or a blocked beam: every spectrum holds the
// detector's zero level and its noise. Not one row may pass as measured, the
// program says once that the light went, and the numeric page shows the gas
// as not measured.
TEST(LightOnTheDetector, NoLightGivesNoRowThatPassesAsMeasured) {
    const LightRun run = playLight(kSimLight, kLightRecords, [](int, int) { return 0.0; });
    ASSERT_GE(run.rows.rows.size(), 20u);
    for (const Row& row : run.rows.rows) {
        SCOPED_TRACE("row of records " + std::to_string(row.firstRecord) + "-" + std::to_string(row.lastRecord));
        EXPECT_TRUE(std::isnan(cell(run.rows, row, "12CH4_ppm")));
        EXPECT_EQ(cell(run.rows, row, "Fit_Flag"), 4.0);
    }
    EXPECT_EQ(occurrences(run.err, "Laser 0: no light on the detector: the fit region lies "), 1u) << run.err;
    EXPECT_EQ(occurrences(run.err, "light on the detector again"), 0u) << run.err;
    EXPECT_NE(run.numericPage.find("not measured"), std::string::npos) << run.numericPage;
}

// A laser at 5 % of its light is dim, not dark: it still measures. Its
// spectra carry a twentieth of the light over the same detector noise, so
// its rows scatter twenty times as far as with the full light (about 0.5 %
// here): the run's mean reads the gas within 0.15 %, the scatter stays that
// of the noise, no row is far off and none is flagged.
TEST(LightOnTheDetector, ALaserAtFivePercentOfItsLightStillMeasures) {
    const LightRun run = playLight(kSimLight, 2 * kLightRecords, [](int, int) { return 0.05; });
    ASSERT_GE(run.rows.rows.size(), 80u);
    double sum = 0.0, squares = 0.0;
    for (const Row& row : run.rows.rows) {
        SCOPED_TRACE("row of records " + std::to_string(row.firstRecord) + "-" + std::to_string(row.lastRecord));
        const double got = cell(run.rows, row, "12CH4_ppm");
        EXPECT_NEAR(got, 2.0, 0.03 * 2.0);
        EXPECT_EQ(cell(run.rows, row, "Fit_Flag"), 3.0);
        sum += got / 2.0 - 1.0;
        squares += (got / 2.0 - 1.0) * (got / 2.0 - 1.0);
    }
    const double n = static_cast<double>(run.rows.rows.size());
    EXPECT_NEAR(sum / n, 0.0, 1.5e-3);
    EXPECT_LT(std::sqrt(squares / n), 0.01);
    EXPECT_EQ(run.err.find("no light"), std::string::npos) << run.err;
    std::printf("sim at 5 %% of its light: %zu rows, mean deviation %.4f %%, scatter %.4f %%\n", run.rows.rows.size(),
                100.0 * sum / n, 100.0 * std::sqrt(squares / n));
}

// One spectrum in seven without light on laser 0: the rows that hold one are
// no measurement (Fit_Flag 4), every other row reads what it reads with the
// light always on, within 0.05 %: a spectrum without light moves nothing the
// spectra after it are fitted with, on config/vonker not the water handed
// back to the fitters either. The program says once that the light went, and
// not again while it comes and goes: its return is said only once the light
// has held for a minute, longer than this run of 12 s.
class DarkSpectra : public ::testing::TestWithParam<LightCase> {};

TEST_P(DarkSpectra, OneInSevenLeavesTheOtherRowsAsTheyWere) {
    const LightCase& c = GetParam();
    auto dark = [](int record) { return record % 7 == 3; };
    const LightRun lit = playLight(c, kLightRecords, [](int, int) { return 1.0; });
    const LightRun run =
        playLight(c, kLightRecords, [&dark](int r, int laser) { return laser == 0 && dark(r) ? 0.0 : 1.0; });
    ASSERT_GE(run.rows.rows.size(), 20u);
    ASSERT_EQ(run.rows.rows.size(), lit.rows.rows.size());
    int held = 0, other = 0;
    double worst = 0.0;
    for (std::size_t i = 0; i < run.rows.rows.size(); ++i) {
        const Row& row = run.rows.rows[i];
        SCOPED_TRACE("row of records " + std::to_string(row.firstRecord) + "-" + std::to_string(row.lastRecord));
        bool holdsDark = false;
        for (int r = row.firstRecord; r <= row.lastRecord; ++r) holdsDark = holdsDark || dark(r);
        if (holdsDark) {
            EXPECT_EQ(cell(run.rows, row, "Fit_Flag"), 4.0);
            ++held;
            continue;
        }
        EXPECT_EQ(cell(run.rows, row, "Fit_Flag"), 3.0);
        for (const Column& column : c.columns) {
            const double want = cell(lit.rows, lit.rows.rows[i], column.name);
            const double got = cell(run.rows, row, column.name);
            EXPECT_NEAR(got, want, 5e-4 * want) << column.name;
            worst = std::max(worst, std::abs(got / want - 1.0));
        }
        ++other;
    }
    EXPECT_GE(held, 5);
    EXPECT_GE(other, 10);
    EXPECT_EQ(occurrences(run.err, "Laser 0: no light on the detector"), 1u) << run.err.substr(0, 3000);
    EXPECT_EQ(occurrences(run.err, "light on the detector again"), 0u) << run.err.substr(0, 3000);
    EXPECT_EQ(occurrences(run.err, "Laser 1:"), 0u);
    EXPECT_EQ(occurrences(lit.err, "light on the detector"), 0u) << lit.err.substr(0, 3000);
    std::printf("%s, one spectrum in seven without light: %d rows hold one, %d others within %.4f %% of the lit run\n",
                c.config, held, other, 100.0 * worst);
}

INSTANTIATE_TEST_SUITE_P(Configurations, DarkSpectra, ::testing::Values(kSimLight, kVonkerLight),
                         [](const auto& info) { return std::string(info.param.config); });

// A dark detector with a small offset over the sweep (a laser driven below
// its threshold, the ramp picked up on the detector line) is flat and lies
// far above the dark tail's noise, but far below the laser's usual light:
// 5 and 20 counts are 0.25 % and 1 % of the 2000 counts its configuration
// expects. It is no light: not one row may pass as measured (a fit of the
// flat offset read 0.13 ppm), and the program says so once.
TEST(LightOnTheDetector, ADarkDetectorWithAnOffsetIsNoLight) {
    for (double offset : {5.0, 20.0}) {
        SCOPED_TRACE("offset " + std::to_string(offset) + " counts");
        LightOptions options;
        options.offset = offset;
        const LightRun run = playLight(kSimLight, kLightRecords, [](int, int) { return 0.0; }, options);
        ASSERT_GE(run.rows.rows.size(), 20u);
        for (const Row& row : run.rows.rows) {
            SCOPED_TRACE("row of records " + std::to_string(row.firstRecord) + "-" + std::to_string(row.lastRecord));
            EXPECT_TRUE(std::isnan(cell(run.rows, row, "12CH4_ppm")));
            EXPECT_EQ(cell(run.rows, row, "Fit_Flag"), 4.0);
        }
        EXPECT_EQ(occurrences(run.err, "Laser 0: no light on the detector: the fit region lies "), 1u) << run.err;
        EXPECT_EQ(occurrences(run.err, "% of the laser's usual light of "), 1u) << run.err;
        EXPECT_EQ(occurrences(run.err, "light on the detector again"), 0u) << run.err;
    }
}

// ---- The light test on the shipped play-back example ----------------------------

// config/playback's own recorded spectra (2.1 ppm 12CH4, a light of about 2000
// counts over the fit region above a zero level of 12 counts) with the light
// of record r scaled by light(r) about the record's zero level (YGND), so the
// noise scales with it. A record of no light is the dark detector: every
// point of the sweep takes a value of the record's own dark tail in turn. An
// offset (counts) is added over the sweep, not to the dark tail, of every
// record; a dark offset only to the records of no light, over all of the
// spectrum but its last kDarkZeroPoints points, which keep the zero level.
constexpr int kDarkZeroPoints = 60;

struct ShippedLight {
    std::function<double(int)> light;
    double offset = 0.0;
    std::vector<FileEdit> edits{};
    double darkOffset = 0.0;
    // Ticks to play (the records start again after the last); 0: one per record.
    int ticks = 0;
    // Applied to each record's points after the rest, with the record's zero level.
    std::function<void(std::vector<double>& points, double zero)> reshape{};
};

LightRun playShipped(const ShippedLight& play) {
    scratchconfig::ScratchConfig config(scratchconfig::Options().example("config/playback"));
    for (const FileEdit& edit : play.edits) {
        const fs::path file = config.dir() / edit.file;
        const std::string text = scratchconfig::readText(file);
        const std::string changed = std::regex_replace(text, std::regex(edit.pattern), edit.replacement);
        EXPECT_NE(changed, text) << edit.file << ": " << edit.pattern;
        std::ofstream(file) << changed;
    }
    const int rampEnd = fwd::geometryOf(config.dir().string()).rampEnd;
    const fs::path spectra = config.dir() / "playback0.sp";
    std::istringstream in(scratchconfig::readText(spectra));
    std::ostringstream out;
    int records = 0;
    double zero = 0.0;
    std::vector<std::string> values;
    bool inValues = false;  // between a record's LENGTH line and its END
    auto g = [](double v) {
        char buf[32];
        const auto end = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::general, 6).ptr;
        return std::string(buf, end);
    };
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("YGND: ", 0) == 0) zero = number(line.substr(6));
        if (line.rfind("LENGTH: ", 0) == 0) {
            out << line << "\n";
            values.clear();
            inValues = true;
            continue;
        }
        if (line == "END") {
            const double scale = play.light(records);
            std::vector<double> y;
            for (const std::string& v : values) y.push_back(number(v));
            const int n = static_cast<int>(y.size());
            for (int i = 0; i < std::min(rampEnd, n); ++i) {
                double& v = y[static_cast<std::size_t>(i)];
                v = scale > 0.0 ? zero + scale * (v - zero)
                                : y[static_cast<std::size_t>(rampEnd + i % std::max(n - rampEnd, 1))];
                v += play.offset;
            }
            for (int i = rampEnd; i < n; ++i) {
                double& v = y[static_cast<std::size_t>(i)];
                if (scale > 0.0) v = zero + scale * (v - zero);
            }
            if (!(scale > 0.0))
                for (int i = 0; i < n - kDarkZeroPoints; ++i) y[static_cast<std::size_t>(i)] += play.darkOffset;
            if (play.reshape) play.reshape(y, zero);
            for (double v : y) out << g(v) << "\n";
            out << line << "\n";
            inValues = false;
            ++records;
            continue;
        }
        if (inValues) {
            values.push_back(line);
            continue;
        }
        out << line << "\n";
    }
    std::ofstream(spectra) << out.str();
    EXPECT_GE(records, 100);
    LightRun run;
    testing::internal::CaptureStderr();
    playBack(config, play.ticks > 0 ? play.ticks : records, run.rows);
    run.err = testing::internal::GetCapturedStderr();
    return run;
}

// The rows of a shipped run that read the recorded 2.1 ppm within a fraction.
int rowsReading(const LightRun& run, double within) {
    int n = 0;
    for (const Row& row : run.rows.rows) n += std::abs(cell(run.rows, row, "12CH4_ppm") / 2.1 - 1.0) <= within ? 1 : 0;
    return n;
}

// A laser at 3 % of its light (60 counts over the fit region) still measures,
// and one record of 1.8 times its light (the light from a reflection, a
// laser's jump) sets no bar for the records after it: at least nine rows in
// ten read the gas within 1 %. The usual light that only rose locked the dim
// laser out after that record until the program was restarted.
TEST(LightOnTheShippedPlayback, OneBrightRecordDoesNotLockADimLaserOut) {
    const LightRun run = playShipped({[](int r) { return r == 40 ? 1.8 : 0.03; }});
    ASSERT_GE(run.rows.rows.size(), 30u);
    const int good = rowsReading(run, 0.01);
    EXPECT_GE(10 * good, 9 * static_cast<int>(run.rows.rows.size())) << good << " of " << run.rows.rows.size()
                                                                      << " rows\n" << run.err;
    EXPECT_EQ(occurrences(run.err, "no light"), 0u) << run.err;
    std::printf("playback at 3 %% of its light, one record at 1.8 times: %d of %zu rows within 1 %%\n", good,
                run.rows.rows.size());
}

// A baseline start value far above what the converter can read (120000
// counts in the line list, whose baseline the fit starts from) does not set
// the bar for the light: every row reads the recorded gas within 0.5 %.
TEST(LightOnTheShippedPlayback, ABaselineStartValueBeyondTheConverterRefusesNothing) {
    ShippedLight play{[](int) { return 1.0; }};
    play.edits = {{"peaks0.ini", "\nBASELINE +0 +2000\\.0 ", "\nBASELINE    0   120000.0 "}};
    const LightRun run = playShipped(play);
    ASSERT_GE(run.rows.rows.size(), 30u);
    EXPECT_EQ(rowsReading(run, 0.005), static_cast<int>(run.rows.rows.size())) << run.err;
    EXPECT_EQ(occurrences(run.err, "no light"), 0u) << run.err;
}

// A dark detector, without an offset and with 5 counts of it over the sweep,
// gives no row that passes as measured; at 5 % of its light the laser
// measures, every row within 0.5 %.
TEST(LightOnTheShippedPlayback, ADarkDetectorGivesNoRowAndFivePercentMeasures) {
    for (double offset : {0.0, 5.0}) {
        SCOPED_TRACE("offset " + std::to_string(offset) + " counts");
        ShippedLight dark{[](int) { return 0.0; }};
        dark.offset = offset;
        const LightRun run = playShipped(dark);
        ASSERT_GE(run.rows.rows.size(), 30u);
        for (const Row& row : run.rows.rows) {
            SCOPED_TRACE("row of records " + std::to_string(row.firstRecord) + "-" + std::to_string(row.lastRecord));
            EXPECT_TRUE(std::isnan(cell(run.rows, row, "12CH4_ppm")));
        }
        EXPECT_EQ(occurrences(run.err, "Laser 0: no light on the detector: the fit region lies "), 1u) << run.err;
    }
    const LightRun dim = playShipped({[](int) { return 0.05; }});
    ASSERT_GE(dim.rows.rows.size(), 30u);
    EXPECT_EQ(rowsReading(dim, 0.005), static_cast<int>(dim.rows.rows.size())) << dim.err;
    EXPECT_EQ(occurrences(dim.err, "no light"), 0u) << dim.err;
}

// The light over a run of the shipped records: the full light for the first
// 40 records, then a scenario. A laser that fades out loses a share of its
// light with every record until its light over the fit region (about 2000
// counts at full light) falls below the dark detector's offset; from then on
// the detector is dark and shows only the offset, until the full light comes
// back. Every row that holds a dark record is no measurement (not a number,
// Fit_Flag 4: a dark fit averaged into a lit one read 1.05 ppm for 2.1), every
// row of records at 3 % of the light or more reads the recorded gas, and a row
// of fainter light does either. Where the laser goes dark the program says so
// once, naming the light the laser held before it faded as the bar it missed
// (the usual light that followed the fade down let the dark detector's offset
// pass as light, each of its spectra a row of -1e-06 ppm marked valid); where it
// stays lit it says nothing.
constexpr int kFullLightRecords = 40;
constexpr double kShippedLightCounts = 2000.0;

std::function<double(int)> fadingOut(double perRecord, double darkOffset, int backAt) {
    return [=](int r) {
        if (r < kFullLightRecords || r >= backAt) return 1.0;
        const double share = std::pow(perRecord, r - kFullLightRecords + 1);
        return share * kShippedLightCounts < darkOffset ? 0.0 : share;
    };
}

struct ShippedLightCase {
    const char* name;
    ShippedLight play;
    bool goesDark;
};

void PrintTo(const ShippedLightCase& c, std::ostream* os) { *os << c.name; }

class ShippedLightScenario : public ::testing::TestWithParam<ShippedLightCase> {};

TEST_P(ShippedLightScenario, DarkRecordsAreNoMeasurementAndLitOnesReadTheGas) {
    const ShippedLightCase& c = GetParam();
    const LightRun run = playShipped(c.play);
    ASSERT_GE(run.rows.rows.size(), 60u);
    int dark = 0, measured = 0, refusedDim = 0, afterDark = 0, lastDark = -1;
    double worst = 0.0;
    for (const Row& row : run.rows.rows) {
        SCOPED_TRACE("row of records " + std::to_string(row.firstRecord) + "-" + std::to_string(row.lastRecord));
        double least = 1.0;
        for (int r = std::max(row.firstRecord, 0); r <= row.lastRecord; ++r) least = std::min(least, c.play.light(r));
        const double ppm = cell(run.rows, row, "12CH4_ppm");
        const double flag = cell(run.rows, row, "Fit_Flag");
        if (least <= 0.0) {
            EXPECT_TRUE(std::isnan(ppm)) << ppm;
            EXPECT_EQ(flag, 4.0);
            ++dark;
            lastDark = row.lastRecord;
            continue;
        }
        if (lastDark >= 0 && row.firstRecord > lastDark) ++afterDark;
        if (least < 0.03 && std::isnan(ppm) && flag == 4.0) {
            ++refusedDim;
            continue;
        }
        EXPECT_NEAR(ppm, 2.1, 0.005 * 2.1) << "light " << least;
        EXPECT_EQ(flag, 3.0) << "light " << least;
        worst = std::max(worst, std::abs(ppm / 2.1 - 1.0));
        ++measured;
    }
    EXPECT_GE(measured, 10);
    if (c.goesDark) {
        EXPECT_GE(dark, 5);
        EXPECT_GE(afterDark, 5);  // the light came back and is measured
        EXPECT_EQ(occurrences(run.err, "Laser 0: no light on the detector: the fit region lies "), 1u) << run.err;
        EXPECT_EQ(occurrences(run.err, "the highest the median of its latest measured spectra has been"), 1u)
            << run.err;
    } else {
        EXPECT_EQ(dark, 0);
        EXPECT_EQ(refusedDim, 0);
        EXPECT_EQ(occurrences(run.err, "no light"), 0u) << run.err;
    }
    // The run lasts 16 s, less than the minute of light after which its
    // return is said.
    EXPECT_EQ(occurrences(run.err, "light on the detector again"), 0u) << run.err;
    std::printf("playback, %s: %d rows dark, %d refused at under 3 %% of the light, %d measured within %.4f %%\n",
                c.name, dark, refusedDim, measured, 100.0 * worst);
}

INSTANTIATE_TEST_SUITE_P(
    Shipped, ShippedLightScenario,
    ::testing::Values(
        ShippedLightCase{"FadesBy15PercentARecordToADarkOffsetOf20Counts", {fadingOut(0.85, 20.0, 150), 0.0, {}, 20.0},
                         true},
        ShippedLightCase{"FadesBy5PercentARecordToADarkOffsetOf5Counts", {fadingOut(0.95, 5.0, 180), 0.0, {}, 5.0},
                         true},
        ShippedLightCase{"Holds3PercentFor20RecordsThenADarkOffsetOf20Counts",
                         {[](int r) { return r < kFullLightRecords || r >= 150 ? 1.0 : r < 60 ? 0.03 : 0.0; },
                          0.0,
                          {},
                          20.0},
                         true},
        ShippedLightCase{"Starts100RecordsAt3PercentThenTheFullLight", {[](int r) { return r < 100 ? 0.03 : 1.0; }},
                         false},
        ShippedLightCase{"Drops100RecordsTo3PercentThenTheFullLight",
                         {[](int r) { return r < kFullLightRecords || r >= kFullLightRecords + 100 ? 1.0 : 0.03; }},
                         false},
        ShippedLightCase{"FadesBy5PercentARecordTo3PercentAndHoldsThere",
                         {[](int r) {
                             return r < kFullLightRecords ? 1.0 : std::max(std::pow(0.95, r - kFullLightRecords + 1), 0.03);
                         }},
                         false},
        ShippedLightCase{"WarmsUpFrom3PercentOverItsFirst8Records",
                         {[](int r) { return r < 8 ? 0.03 + 0.97 * r / 8.0 : 1.0; }}, false}),
    [](const auto& info) { return std::string(info.param.name); });

// The zero-level window is the last points of the spectrum before its final
// two, as long as spectrum.ini's value line 6 says. At 34 points on
// config/sim it begins where the ramp ends and holds the light's ring-down
// into the dark tail: its mean lies about 50 counts above the dark level, and
// that zero level would read the gas 2.5 % high. No row may pass as measured,
// and the program names the window (its points and the line that sets its
// length), not a loss of light.
const FileEdit kWindowOf34{"spectrum.ini", "\n10( +laser 0, region 3 length)", "\n34$1"};

TEST(ZeroLevelWindow, ADecayInItIsNamedAndNoSpectrumIsMeasured) {
    LightOptions options;
    options.edits = {kWindowOf34};
    options.ringDown = true;
    const LightRun run = playLight(kSimLight, kLightRecords, [](int, int) { return 1.0; }, options);
    ASSERT_GE(run.rows.rows.size(), 20u);
    for (const Row& row : run.rows.rows) {
        SCOPED_TRACE("row of records " + std::to_string(row.firstRecord) + "-" + std::to_string(row.lastRecord));
        EXPECT_TRUE(std::isnan(cell(run.rows, row, "12CH4_ppm")));
        EXPECT_EQ(cell(run.rows, row, "Fit_Flag"), 4.0);
    }
    EXPECT_EQ(occurrences(run.err, "The zero-level window (points 460 to 493 of laser 0's spectrum"), 1u) << run.err;
    EXPECT_EQ(occurrences(run.err, "spectrum.ini) holds the decay of the light after the ramp"), 1u) << run.err;
    EXPECT_EQ(occurrences(run.err, "value line 6 of "), 1u) << run.err;
    EXPECT_EQ(occurrences(run.err, "no light"), 0u) << run.err;
    EXPECT_EQ(occurrences(run.err, "signal window"), 0u) << run.err;  // the windows themselves fit
}

// The ring-down models take the ground through the decay (the level it
// tends to, from the window's first point and the spectrum's last): their
// zero-level window holds the decay by design, and its spread is no noise.
// On the same 34-point window every lit spectrum is measured and reads the
// gas.
TEST(ZeroLevelWindow, ARingDownModelMeasuresThroughTheDecay) {
    LightOptions options;
    options.edits = {kWindowOf34};
    options.ringDown = true;
    options.bootEdits = {{"(INST_NAME +)SIM_CH4", "$1Orvesk"}};
    const LightRun run = playLight(kSimLight, kLightRecords, [](int, int) { return 1.0; }, options);
    ASSERT_GE(run.rows.rows.size(), 20u);
    for (const Row& row : run.rows.rows) {
        SCOPED_TRACE("row of records " + std::to_string(row.firstRecord) + "-" + std::to_string(row.lastRecord));
        EXPECT_NEAR(cell(run.rows, row, "12CH4_ppm"), 2.0, 2e-3 * 2.0);
        EXPECT_EQ(cell(run.rows, row, "Fit_Flag"), 3.0);
    }
    EXPECT_EQ(occurrences(run.err, "no light"), 0u) << run.err;
    EXPECT_EQ(occurrences(run.err, "zero-level window"), 0u) << run.err;
}

// The frequency axis of hardware.ini negated. Both coefficients (5.1 and
// -0.02 GHz): the sweep runs the other way, which the fit takes as it comes,
// and config/sim's line lies at the sweep's middle either way: the rows read
// the gas and nothing is said. The slope alone (-5.1 and -0.02 GHz): the
// sweep runs from -5.1 to -15 GHz and the line at 0 GHz lies outside it: the
// start-up says so, naming the line, the sweep and hardware.ini, and ends
// rather than report the fit of a far wing.
TEST(NegatedAxis, BothCoefficientsReadTheGasAndTheSlopeAloneEndsTheStartUp) {
    const FileEdit offset{"hardware.ini", "\n-5\\.1( +laser 0 axis coefficient 0)", "\n5.1 $1"};
    const FileEdit slope{"hardware.ini", "\n0\\.02( +laser 0 axis coefficient 1)", "\n-0.02$1"};
    LightOptions options;
    options.edits = {offset, slope};
    options.shippedSweep = true;  // the laser sweeps as it always did
    const LightRun run = playLight(kSimLight, kLightRecords, [](int, int) { return 1.0; }, options);
    ASSERT_GE(run.rows.rows.size(), 20u);
    for (const Row& row : run.rows.rows) {
        SCOPED_TRACE("row of records " + std::to_string(row.firstRecord) + "-" + std::to_string(row.lastRecord));
        EXPECT_NEAR(cell(run.rows, row, "12CH4_ppm"), 2.0, 2e-3 * 2.0);
        EXPECT_EQ(cell(run.rows, row, "Fit_Flag"), 3.0);
    }
    EXPECT_EQ(occurrences(run.err, "lies outside the frequencies laser 0 sweeps"), 0u) << run.err;
    EXPECT_EQ(occurrences(run.err, "no light"), 0u) << run.err;
    EXPECT_EQ(occurrences(run.err, "Center range window out of bounds!"), 0u) << run.err;

    scratchconfig::ScratchConfig config(scratchconfig::Options().example("config/sim").runMode("2"));
    const std::string hardware = scratchconfig::readText(config.dir() / slope.file);
    std::ofstream(config.dir() / slope.file) << std::regex_replace(hardware, std::regex(slope.pattern), slope.replacement);
    TMainForm form;
    std::string arg = config.bootPath();
    char prog[] = "vrel";
    char* argv[] = {prog, arg.data(), nullptr};
    ASSERT_TRUE(form.getArgs(2, argv));
    testing::internal::CaptureStderr();
    testing::internal::CaptureStdout();
    EXPECT_THROW(form.init(), vrel::ShutDown);
    testing::internal::GetCapturedStdout();
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(occurrences(err, "peaks0.ini: the 12CH4 line at 0 GHz, whose concentration is reported, lies outside the "
                               "frequencies laser 0 sweeps over its fit window"),
              1u)
        << err;
    EXPECT_NE(err.find((config.dir() / "hardware.ini").string() + ": the measurement cannot go on with a reported "
                                                                 "concentration of laser 0 outside its sweep. SHUTTING DOWN"),
              std::string::npos)
        << err;
}

// ---- The logger definitions -------------------------------------------------------

// A formula number of 0 or below marks a measured quantity whatever follows
// it on its line: "-1 measured" logs the fitted 12CH4 as "0" does, and every
// row reads the gas in the cell as a measurement.
TEST(LoggerDefinitions, AMeasuredQuantityWithWordsAfterItsFormulaNumberLogsTheFit) {
    LightOptions options;
    options.edits = {{"loggers.ini", "(\n12CH4 +12CH4 +R +Y +PPM +)0", "$1-1 measured"}};
    const LightRun run = playLight(kSimLight, kLightRecords, [](int, int) { return 1.0; }, options);
    ASSERT_GE(run.rows.rows.size(), 20u);
    for (const Row& row : run.rows.rows) {
        SCOPED_TRACE("row of records " + std::to_string(row.firstRecord) + "-" + std::to_string(row.lastRecord));
        EXPECT_NEAR(cell(run.rows, row, "12CH4_ppm"), 2.0, 0.01 * 2.0);
        EXPECT_EQ(cell(run.rows, row, "Fit_Flag"), 3.0);
    }
    EXPECT_EQ(run.err.find("12CH4"), std::string::npos) << run.err.substr(0, 3000);
}

// ---- A detector signal at the converter's limit -------------------------------

// config/playback's records on A/D range code 1 (value line 30 of
// settings.ini at 0: 20/4095 V per count, so 9.99 V is 2045.45 counts), each
// scaled about its zero level so that its highest point sits at that limit,
// with 0.3 counts of noise on every point: from spectrum to spectrum the peak
// goes over and back. It is said once, not at every change: the state that
// changed with every other spectrum printed 131 such lines in 260 ticks, some
// 6 MB an hour for as long as it lasts.
TEST(DetectorAtTheConvertersLimit, OverRangeThatComesAndGoesIsSaidOnce) {
    const double limit = 9.99 / (20.0 / 4095.0);
    auto random = std::make_shared<std::mt19937>(31);
    ShippedLight play{[](int) { return 1.0; }};
    play.edits = {{"settings.ini", "\n1( +range of A/D channel 0:)", "\n0$1"}};
    play.ticks = 300;
    play.reshape = [limit, random](std::vector<double>& y, double zero) {
        const double highest = *std::max_element(y.begin(), y.end());
        std::normal_distribution<double> noise(0.0, 0.3);
        for (double& v : y) v = zero + (v - zero) * (limit - zero) / (highest - zero) + noise(*random);
    };
    const LightRun run = playShipped(play);
    const std::size_t over = occurrences(run.err, "Laser 0: detector over range: ");
    const std::size_t back = occurrences(run.err, "Laser 0: detector back in range: ");
    EXPECT_EQ(over, 1u) << run.err.substr(0, 3000);
    EXPECT_EQ(back, 0u) << run.err.substr(0, 3000);
    EXPECT_LE(occurrences(run.err, "range: its spectrum reaches"), 4u) << run.err.substr(0, 3000);
    std::printf("playback with its peaks at the converter's limit: %zu over range and %zu back in range said in %d "
                "ticks, %zu rows\n",
                over, back, play.ticks, run.rows.rows.size());
}

}  // namespace
