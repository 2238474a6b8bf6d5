// The logger definition file at start-up: a file with which no data row
// could be written ends the start-up with its path; a measured quantity
// (formula number 0 or below) that nothing hands a value for is named once
// and is not a number in every row; and every measured quantity of the
// example configurations is handed in, so that rule touches none of them.
#include "tests/app/examplerun.h"
#include "tests/app/promptrig.h"

#include <algorithm>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <map>
#include <random>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "cycle/acquisitionloop.h"
#include "cycle/nrfit.h"
#include "io/rtdacquisition.h"
#include "logging/datalogger.h"
#include "logging/dataloggermanager.h"
#include "logging/filehandlemanager.h"
#include "platform/board/driver.h"
#include "platform/board/simulated_board.h"
#include "platform/system/clock.h"

namespace {

namespace fs = std::filesystem;
using scratchconfig::Options;
using scratchconfig::ScratchConfig;

// A path as a death test's regular expression matches it.
std::string literal(const std::string& text) {
    return std::regex_replace(text, std::regex(R"([.^$|()\[\]{}*+?\\])"), "\\$&");
}

std::size_t occurrences(const std::string& text, const std::string& what) {
    std::size_t n = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

// ---- Definitions that leave the data file without rows ------------------------------

enum class Damage { Missing, Empty, Half, Huge, RandomBytes };

struct DamageCase {
    const char* config;
    Damage damage;
    const char* said;  // what follows the file's path, as a regular expression
};

void PrintTo(const DamageCase& c, std::ostream* os) { *os << c.config << " " << static_cast<int>(c.damage); }

const char* const kNoLogger = ": no logger is defined: no data row could be written\\. SHUTTING DOWN";
const char* const kNoResults = ": no results logger \\(category R\\) is defined: no data row could be written\\. "
                               "SHUTTING DOWN";

void damage(const fs::path& file, Damage d) {
    const std::string text = scratchconfig::readText(file);
    std::string out;
    switch (d) {
        case Damage::Missing: fs::remove(file); return;
        case Damage::Empty: break;
        case Damage::Half: out = text.substr(0, text.size() / 2); break;
        case Damage::Huge:
            // Every number, the sizes and formula numbers included.
            out = std::regex_replace(text, std::regex(R"((^|[\s,=(])([0-9]+(\.[0-9]+)?))"), "$019999999999999999999");
            break;
        case Damage::RandomBytes: {
            // No NUL byte: the death test reads the messages as a C string,
            // and a refused line quoted with one would end them early.
            std::mt19937 random(17);
            out.assign(4096, '\0');
            for (char& c : out) c = static_cast<char>(1 + random() % 255);
            break;
        }
    }
    std::ofstream(file, std::ios::binary | std::ios::trunc) << out;
}

class LoggerDefinitionsDeathTest : public ::testing::TestWithParam<DamageCase> {};

TEST_P(LoggerDefinitionsDeathTest, ADefinitionFileThatLeavesNoRowEndsTheStartUpNamingIt) {
    testing::FLAGS_gtest_death_test_style = "fast";
    const DamageCase& c = GetParam();
    ScratchConfig config(Options().example(std::string("config/") + c.config));
    const fs::path file = config.dir() / "loggers.ini";
    damage(file, c.damage);
    auto run = [&] {
        TMainForm form;
        scratchconfig::startUpUnchecked(form, config.bootPath());
        std::exit(0);
    };
    EXPECT_EXIT(run(), testing::ExitedWithCode(EXIT_FAILURE), literal(file.string()) + c.said);
}

std::vector<DamageCase> damageCases() {
    std::vector<DamageCase> cases;
    for (const char* config : {"sim", "sim2", "fennick", "vonker"}) {
        cases.push_back({config, Damage::Missing,
                         ": the logger definition file cannot be opened \\(missing, unreadable or no file\\): no "
                         "logger is defined and no data row could be written\\. SHUTTING DOWN"});
        cases.push_back({config, Damage::Empty, kNoLogger});
        // The first half holds the sizes, the conditions and some readings.
        cases.push_back({config, Damage::Half, kNoResults});
        cases.push_back({config, Damage::Huge, kNoLogger});
        cases.push_back({config, Damage::RandomBytes, kNoLogger});
    }
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Damages, LoggerDefinitionsDeathTest, ::testing::ValuesIn(damageCases()));

// A bootstrap file cut before its logger definitions' key: the stop names
// the key and the bootstrap file, not the bare configuration folder.
TEST(LoggerDefinitionsStartUpDeathTest, MissingDefinitionKeyIsNamedWithItsBootstrapFile) {
    testing::FLAGS_gtest_death_test_style = "fast";
    ScratchConfig config(Options().bootEdits({{"\nDataLoggerManager [^\n]*", ""}}));
    auto run = [&] {
        TMainForm form;
        scratchconfig::startUpUnchecked(form, config.bootPath());
        std::exit(0);
    };
    EXPECT_EXIT(run(), testing::ExitedWithCode(EXIT_FAILURE),
                literal(config.bootPath()) + " names no DataLoggerManager file, the logger definitions: no data row "
                                             "could be written\\. SHUTTING DOWN");
}

// ---- A measured quantity nothing hands in --------------------------------------------

// config/sim2 with its derived total and delta negated (-40, -43): they
// become measured quantities that no fit gives a value for. Each is named
// once at start-up with the file, its line and KEY; their loggers and
// columns are not numbers in every row, which marks the rows (Fit_Flag 4);
// the isotopologues the fits hand in are measured as before.
TEST(LoggerDefinitions, MeasuredQuantitiesNoFitHandsInAreNamedOnceAndNotNumbers) {
    vrel::clock::VirtualClock clock(1.7e9);
    vrel::clock::set(&clock);
    {
        ScratchConfig config(Options().example("config/sim2"));
        const fs::path file = config.dir() / "loggers.ini";
        std::string text = scratchconfig::readText(file);
        const std::string negated = std::regex_replace(
            text, std::regex("\\n((CH4|D13C) +[^ ]+ +R +Y +(PPM|DEL) +)(4[03] )"), "\n$1-$4");
        ASSERT_EQ(occurrences(negated, " -40 "), 1u);
        ASSERT_EQ(occurrences(negated, " -43 "), 1u);
        std::ofstream(file, std::ios::trunc) << negated;

        TMainForm form;
        testing::internal::CaptureStderr();
        scratchconfig::startUp(form, config.bootPath(), false);
        const std::string path = file.string();
        const DataLoggerManager& loggers = *form.daqRecord.dataLoggerManager;
        std::string flowPath = form.daqRecord.fileHandleManager->flowFilePath;
        examplerun::DataRows rows;
        for (int tick = 0; tick < 1500 && rows.rows.size() < 3; ++tick) {
            form.DoTimer1();
            clock.advance(0.08);
            if (tick % 50 == 49) rows = examplerun::readDataFile(flowPath);
        }
        const std::string err = testing::internal::GetCapturedStderr();
        for (const std::string& said :
             {path + " line 50: CH4: formula number -40 marks a measured quantity, but no fit gives a value for CH4: "
                     "no fitted spectrum, condition or instrument reading of this configuration is handed in under "
                     "this KEY; its values are not numbers.\n",
              path + " line 51: D13C: formula number -43 marks a measured quantity, but no fit gives a value for "
                     "D13C: no fitted spectrum, condition or instrument reading of this configuration is handed in "
                     "under this KEY; its values are not numbers.\n"}) {
            EXPECT_EQ(occurrences(err, said), 1u) << said << "\n" << err.substr(0, 3000);
        }
        EXPECT_EQ(occurrences(err, "no fit gives a value"), 2u) << err.substr(0, 3000);

        for (const char* key : {"CH4", "D13C"}) {
            const DataLogger* logger = loggers.dlfr(key);
            ASSERT_NE(logger, nullptr) << key;
            EXPECT_GT(logger->getHistoryCount(), 10) << key;
            EXPECT_TRUE(std::isnan(logger->getNewestData())) << key;
            EXPECT_TRUE(std::isnan(loggers.dlvr(key)->getNewestData())) << key;
        }
        for (const char* key : {"12CH4", "13CH4"}) {
            EXPECT_TRUE(std::isfinite(loggers.dlfr(key)->getNewestData())) << key;
            EXPECT_GT(loggers.dlfr(key)->getNewestData(), 0.0) << key;
        }
        ASSERT_GE(rows.rows.size(), 3u);
        for (std::size_t r = 0; r < rows.rows.size(); ++r) {
            SCOPED_TRACE("row " + std::to_string(r));
            EXPECT_TRUE(std::isnan(rows.value(r, "CH4_ppm")));
            EXPECT_TRUE(std::isnan(rows.value(r, "d13C_del")));
            EXPECT_NEAR(rows.value(r, "12CH4_ppm"), 2.0, 0.1);
            EXPECT_EQ(rows.value(r, "Fit_Flag"), 4.0);
        }
    }
    vrel::clock::set(nullptr);
}

// ---- Formula inputs that name no logger ----------------------------------------------

// config/sim2's CH4 (formula 40) and d13C (formula 43) of 12CH4 and 13CH4,
// with their inputs as people write them. An input is a KEY as the KEYs are
// read (upper-cased) or a number; one that names no KEY (its logger line
// removed, a line cut inside its last input) is named at start-up with its
// line, and its column is not a number in every row, which marks the rows.
// Read as its leading digits, "13CH4" was 13 ppm: CH4 15.0 for 2.02 and
// d13C +577685 per mil in every row, all passing as measured.
TEST(LoggerDefinitions, AFormulaInputThatNamesNoLoggerIsNoNumber) {
    struct Case {
        const char* what;
        const char* pattern;      // edit of sim2's loggers.ini
        const char* replacement;
        std::vector<std::string> said;  // what the start-up says, after the file's path
        bool ch4, d13c;           // whether the column measures
    };
    const std::vector<Case> cases = {
        {"inputs in lower case", "12CH4 13CH4\n", "12ch4 13ch4\n", {}, true, true},
        {"the 13CH4 logger line removed", "\n13CH4 [^\n]*", "",
         {" line 49: CH4: the formula input \"13CH4\" is neither a KEY nor a number; the values of CH4 are not "
          "numbers.\n",
          " line 50: D13C: the formula input \"13CH4\" is neither a KEY nor a number; the values of D13C are not "
          "numbers.\n"},
         false, false},
        {"the last line cut inside its last input", "13CH4\n$", "13C",
         {" line 51: D13C: the formula input \"13C\" is neither a KEY nor a number; the values of D13C are not "
          "numbers.\n"},
         true, false},
    };
    vrel::clock::VirtualClock clock(1.7e9);
    vrel::clock::set(&clock);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ScratchConfig config(Options().example("config/sim2"));
        const fs::path file = config.dir() / "loggers.ini";
        const std::string text = scratchconfig::readText(file);
        const std::string edited = std::regex_replace(text, std::regex(c.pattern), c.replacement);
        ASSERT_NE(edited, text);
        std::ofstream(file, std::ios::binary | std::ios::trunc) << edited;

        TMainForm form;
        testing::internal::CaptureStderr();
        scratchconfig::startUp(form, config.bootPath(), false);
        examplerun::DataRows rows;
        for (int tick = 0; tick < 1500 && rows.rows.size() < 3; ++tick) {
            form.DoTimer1();
            clock.advance(0.08);
            if (tick % 50 == 49) rows = examplerun::readDataFile(form.daqRecord.fileHandleManager->flowFilePath);
        }
        const std::string err = testing::internal::GetCapturedStderr();
        for (const std::string& said : c.said)
            EXPECT_EQ(occurrences(err, file.string() + said), 1u) << said << "\n" << err.substr(0, 3000);
        EXPECT_EQ(occurrences(err, "formula input"), c.said.size()) << err.substr(0, 3000);
        ASSERT_GE(rows.rows.size(), 3u) << err.substr(0, 3000);
        for (std::size_t r = 0; r < rows.rows.size(); ++r) {
            SCOPED_TRACE("row " + std::to_string(r));
            const double ch4 = rows.value(r, "CH4_ppm");
            const double d13c = rows.value(r, "d13C_del");
            if (c.ch4) {
                EXPECT_NEAR(ch4, 2.02, 0.05);
            } else {
                EXPECT_TRUE(std::isnan(ch4)) << ch4;
            }
            if (c.d13c) {
                EXPECT_NEAR(d13c, -45.0, 60.0);  // the simulated gas's delta, not +577685
            } else {
                EXPECT_TRUE(std::isnan(d13c)) << d13c;
            }
            EXPECT_NEAR(rows.value(r, "12CH4_ppm"), 2.0, 0.1);
            EXPECT_EQ(rows.value(r, "Fit_Flag"), c.ch4 && c.d13c ? 3.0 : 4.0);
        }
    }
    vrel::clock::set(nullptr);
}

// ---- Every measured quantity of the examples is handed in --------------------------

// Each example configuration: its start-up names no measured quantity, and
// the KEYs it expects the fit cycle to hand in are exactly those that reach
// the loggers over its first cycles, the switched-on devices' included, so
// that no quantity that arrives is taken for one that never does. (The board
// example only starts: its ticks need the board's signal.)
class ExampleLoggerKeys : public ::testing::TestWithParam<const char*> {};

TEST_P(ExampleLoggerKeys, EveryMeasuredQuantityIsHandedIn) {
    const std::string name = GetParam();
    const bool board = name == "board";
    vrel::clock::VirtualClock clock(1.7e9);
    vrel::clock::set(&clock);
    vrel::board::SimulatedBoard simulatedBoard;
    if (board) vrel::board::setDriver(&simulatedBoard);
    {
        ScratchConfig config(Options().example("config/" + name));
        promptrig::Operator op;  // answers every notice of a batch flow
        TMainForm form;
        const scratchconfig::Captured started = scratchconfig::startUp(form, config.bootPath());
        EXPECT_EQ(started.err.find("no fit gives a value"), std::string::npos) << started.err;
        const std::set<std::string> expected = FitDriver::primaryKeys(&form.daqRecord);
        EXPECT_GT(expected.size(), 20u);

        if (!board) {
            // The keys the cycle hands in, seen through a driver of the test's own.
            FitDriver driver;
            std::set<std::string> arrived;
            form.cycle().setFitStep([&driver, &arrived](VRELDAQType* pS, VRELDataType* pD) {
                driver.nrFit(pS, pD);
                for (const auto* map : {&driver.lastHardware(), &driver.lastConditions()})
                    for (const auto& [key, value] : *map) arrived.insert(key);
                for (const auto& map : pD->concentrations)
                    for (const auto& [key, value] : map) arrived.insert(key);
            });
            testing::internal::CaptureStderr();
            for (int tick = 0; tick < 40; ++tick) {
                form.DoTimer1();
                clock.advance(0.08);
            }
            testing::internal::GetCapturedStderr();
            EXPECT_GT(form.cycle().completedCycles(), 5);
            EXPECT_EQ(arrived, expected);
        }
        if (board) CloseDM7520(&form.daqRecord);
    }
    if (board) {
        std::signal(SIGIO, SIG_IGN);
        vrel::board::setDriver(nullptr);
    }
    vrel::clock::set(nullptr);
}

INSTANTIATE_TEST_SUITE_P(Examples, ExampleLoggerKeys,
                         ::testing::Values("sim", "sim2", "sim-basis", "vonker", "gorvath", "fennick", "devices",
                                           "playback", "board"),
                         [](const auto& info) {
                             std::string n = info.param;
                             std::replace(n.begin(), n.end(), '-', '_');
                             return n;
                         });

}  // namespace
