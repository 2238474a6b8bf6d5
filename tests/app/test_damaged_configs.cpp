// The program's start-up and first 20 ticks on each example configuration
// (config/sim, config/sim2, config/sim-basis) with one file at a time damaged:
// missing, empty, cut in half, random bytes, an over-long line, its numbers
// replaced by text, made negative or made huge. Every case must end or go on
// within a generous bound, without a crash or a sanitizer report; a start
// that fails or a run that goes on after a refused value names the damaged
// file; and no concentration the run reports is zero or negative: a model
// that cannot measure reports a value that is not a number.
//
// Each case runs the start-up in a child process of its own (a damaged file
// may end the start-up), several at a time; a child that has not
// ended after kCaseLimit is taken for a hang. A file that an earlier
// configuration holds with the same content is tested there only.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <random>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include <QApplication>

#include "app/vrelwin.h"
#include "core/bootstrap.h"
#include "core/shutdown.h"
#include "core/vreltypes.h"
#include "logging/datalogger.h"
#include "logging/dataloggermanager.h"
#include "platform/system/clock.h"
#include "tests/app/damage.h"
#include "tests/app/scratchconfig.h"

namespace {

namespace fs = std::filesystem;

constexpr int kTicks = 20;
// Far beyond what a start and 20 ticks take on a loaded machine with the
// sanitizers (a few seconds); only a hang gets there.
constexpr std::chrono::seconds kCaseLimit{300};

const char* const kConfigs[] = {"config/sim", "config/sim2", "config/sim-basis"};

using damage::Kind;
using damage::damaged;
using damage::kindName;
using damage::kKinds;

// ---- the cases ------------------------------------------------------------------

struct Case {
    std::string config;  // folder of the example, relative to the source tree
    std::string file;    // relative to the configuration folder
    Kind kind;
    // In place of the kind: the first match of a regular expression
    // replaced (one number changed).
    std::string pattern = {};
    std::string replacement = {};
    // In place of the kind and the pattern: the damaged text made from the
    // original.
    std::function<std::string(const std::string&)> edit = {};
};

// A basis-function file with the values of every data row (the rows after
// the title, temperature and offset lines) changed by `change`, given the
// row's x and its values.
std::string basisRowsChanged(const std::string& original,
                             const std::function<void(double x, std::vector<double>& values)>& change) {
    std::istringstream in(original);
    std::ostringstream out;
    out.precision(10);
    std::string line;
    int headers = 0;
    while (std::getline(in, line)) {
        if (line.empty() || line.rfind("//", 0) == 0 || headers++ < 3) {
            out << line << "\n";
            continue;
        }
        std::vector<double> fields;
        std::istringstream row(line);
        std::string field;
        while (std::getline(row, field, ',')) fields.push_back(std::stod(field));
        std::vector<double> values(fields.begin() + 1, fields.end());
        change(fields[0], values);
        out << line.substr(0, line.find(','));
        for (double v : values) out << "," << v;
        out << "\n";
    }
    return out.str();
}

std::string readText(const fs::path& p) { return scratchconfig::readText(p); }

// The files a configuration reads at start-up: the bootstrap file, every
// file it names in the configuration folder and the files in the folders it
// names there (the basis functions).
std::vector<std::string> filesRead(const std::string& config) {
    const fs::path dir = fs::path(VREL_SOURCE_DIR) / config;
    std::map<std::string, std::string> table;
    EXPECT_TRUE(Bootstrap::readFile((dir / "vrel.boot").string(), table));
    // The optional devices' files are read only when their switch is on
    // (the start-up test over damaged files covers them switched on).
    const std::map<std::string, std::vector<std::string>> deviceFiles = {
        {"RMM416_INSTALLED", {"MULTIRMM416"}},  {"LINE_LOCK", {"LINELOCK_0", "LINELOCK_1"}},
        {"DATA_AO", {"DATAAO"}},                {"DETECTOR_LOCK", {"DETECTORLOCK"}},
        {"GAS_MANIFOLD", {"GASMANIFOLD"}},      {"MASS_FLOW_CONTROL", {"MASSFLOWCONTROLLER"}},
        {"PELTIER", {"PELTIERDRYER"}}};
    std::set<std::string> notRead;
    for (const auto& [sw, keys] : deviceFiles) {
        const auto on = table.find(sw);
        if (on != table.end() && (on->second == "Y" || on->second == "y")) continue;
        notRead.insert(keys.begin(), keys.end());
    }
    std::set<std::string> files = {"vrel.boot"};
    for (const auto& [key, value] : table) {
        if (value.empty() || notRead.count(key) != 0) continue;
        if (fs::is_regular_file(dir / value)) files.insert(value);
    }
    // Folders the model definitions name (BASIS_DIR): every file inside.
    for (const auto& entry : fs::directory_iterator(dir)) {
        if (!entry.is_directory()) continue;
        for (const auto& inner : fs::directory_iterator(entry.path()))
            if (inner.is_regular_file()) files.insert(entry.path().filename().string() + "/" + inner.path().filename().string());
    }
    return {files.begin(), files.end()};
}

// Reproduces some cases only: VREL_DAMAGE_CASES holds a part of their
// description ("config/sim/peaks0.ini, half").
std::string caseName(const Case& c) { return c.config + "/" + c.file + ", " + kindName(c.kind); }

std::vector<Case> allCases() {
    std::vector<Case> cases;
    std::vector<std::string> earlier;
    for (const char* config : kConfigs) {
        const fs::path dir = fs::path(VREL_SOURCE_DIR) / config;
        for (const std::string& file : filesRead(config)) {
            const std::string text = readText(dir / file);
            const bool seen = std::any_of(earlier.begin(), earlier.end(), [&](const std::string& other) {
                const fs::path same = fs::path(VREL_SOURCE_DIR) / other / file;
                return fs::is_regular_file(same) && readText(same) == text;
            });
            if (seen) continue;
            const char* only = std::getenv("VREL_DAMAGE_CASES");
            for (Kind kind : kKinds) {
                Case c{config, file, kind};
                if (only == nullptr || caseName(c).find(only) != std::string::npos) cases.push_back(c);
            }
        }
        earlier.push_back(config);
    }
    return cases;
}

// ---- one case, in the child -----------------------------------------------------

// Runs the case and ends the process: 0 when the run went on, the start-up's
// own status when it ended the program. Standard output and error go to
// files of `scratch`; the concentrations that were zero or negative are
// written to its file "bad", and the results columns that were not a
// number at the last tick to its file "nan" (one name a line).
[[noreturn]] void runChild(const Case& c, const fs::path& scratch) {
    damage::redirectOutput(scratch);

    vrel::clock::VirtualClock clock(1.7e9);
    vrel::clock::set(&clock);
    scratchconfig::ScratchConfig config(scratchconfig::Options().example(c.config).runtimeDir());
    const fs::path target = config.dir() / c.file;
    std::string text;
    const unsigned seed = static_cast<unsigned>(std::hash<std::string>{}(c.config + c.file));
    if (c.edit) {
        text = c.edit(readText(target));
        std::ofstream(target, std::ios::binary | std::ios::trunc) << text;
    } else if (!c.pattern.empty()) {
        const std::string original = readText(target);
        text = std::regex_replace(original, std::regex(c.pattern), c.replacement, std::regex_constants::format_first_only);
        if (text == original) std::cerr << "the damage " << c.pattern << " does not apply" << std::endl;
        std::ofstream(target, std::ios::binary | std::ios::trunc) << text;
    } else if (damaged(readText(target), c.kind, seed, text)) {
        std::ofstream(target, std::ios::binary | std::ios::trunc) << text;
    } else {
        fs::remove(target);
    }
    std::ofstream((scratch / "path").string()) << target.string();

    std::ofstream bad((scratch / "bad").string());
    try {
        TMainForm form;
        std::string arg = config.bootPath();
        char prog[] = "vrel";
        char* argv[] = {prog, arg.data(), nullptr};
        if (!form.getArgs(2, argv)) std::_Exit(2);
        form.init();
        QApplication::processEvents();
        for (int tick = 0; tick < kTicks; ++tick) {
            form.DoTimer1();
            clock.advance(0.08);
            const DataLoggerManager* loggers = form.daqRecord.dataLoggerManager;
            if (loggers == nullptr) continue;
            for (DataLogger* logger : loggers->getResultsLoggers()) {
                // Concentrations only: an isotope delta is negative by nature.
                const std::string units = logger->getUnits();
                if (logger->getHistoryCount() == 0 || (units != "ppm" && units != "ppb")) continue;
                const double value = logger->getNewestData();
                // The line model's own mark of a concentration it could not
                // compute (a negative or undefined result) is -1e-6, never a
                // reading; a basis that cannot measure gives not a number.
                if (value <= 0.0 && value != -1e-6)
                    bad << "tick " << tick << ": " << logger->getName("") << " " << value << "\n";
            }
        }
        QApplication::processEvents();
        std::ofstream nan((scratch / "nan").string());
        if (const DataLoggerManager* loggers = form.daqRecord.dataLoggerManager) {
            for (DataLogger* logger : loggers->getResultsLoggers())
                if (logger->getHistoryCount() > 0 && std::isnan(logger->getNewestData())) {
                    const std::string name = logger->getName("");  // the column name, padded on its left
                    nan << name.substr(std::min(name.find_first_not_of(' '), name.size())) << "\n";
                }
        }
    } catch (const vrel::ShutDown& shutDown) {
        // The start-up said why it cannot go on.
        bad.flush();
        std::fflush(nullptr);
        std::cout.flush();
        std::cerr.flush();
        std::_Exit(shutDown.status());
    } catch (const std::exception& e) {
        std::cerr << "vrel: " << e.what() << std::endl;
        bad.flush();
        std::fflush(nullptr);
        std::_Exit(1);
    }
    bad.flush();
    std::fflush(nullptr);
    std::cout.flush();
    std::cerr.flush();
    std::_Exit(0);
}

// ---- the parent ---------------------------------------------------------------------

struct Outcome {
    bool hung = false;
    bool exited = false;
    int status = -1;  // exit status, or the signal that ended the child
    std::string err;
    std::string bad;
    std::string nan;
    std::string path;
};

std::vector<Outcome> runAll(const std::vector<Case>& cases) {
    std::vector<Outcome> outcomes(cases.size());
    damage::runForked(
        cases.size(), kCaseLimit, [&cases](std::size_t i, const fs::path& scratch) { runChild(cases[i], scratch); },
        [&outcomes](std::size_t i, const fs::path& scratch, const damage::ChildEnd& end) {
            Outcome& o = outcomes[i];
            o.hung = end.hung;
            o.exited = end.exited;
            o.status = end.status;
            o.err = readText(scratch / "err");
            o.bad = readText(scratch / "bad");
            o.nan = readText(scratch / "nan");
            o.path = readText(scratch / "path");
        });
    return outcomes;
}

// Damages after which the run rightly goes on without a word about the file:
//  - the text did not change (no numbers to damage);
//  - an over-long line in a file read by words: the long word stands after
//    the line's values, where the readers take free text (a title, a label)
//    or ignore what follows; only the settings files cut a line (and say so);
//  - negative numbers where negative values mean something: axis
//    coefficients (hardware: a falling sweep, a ring-down control whose sign
//    selects a fixed time), chart ranges and decimals of the pages, the
//    physical constants' signed corrections;
//  - half of the display selector, which still lists pages;
//  - huge physical constants, which are numbers like any other.
bool mayPassSilently(const Case& c, const std::string& original) {
    std::string text;
    if (!damaged(original, c.kind, 1, text)) return false;
    if (c.kind != Kind::RandomBytes && text == original) return true;
    const std::string name = fs::path(c.file).filename().string();
    const bool positional = name == "settings.ini" || name == "spectrum.ini" || name == "hardware.ini";
    if (c.kind == Kind::LongLine) return !positional;
    if (c.kind == Kind::Negative) {
        for (const char* file : {"hardware.ini", "numeric.ini", "timechart.ini", "xyplot.ini", "physconsts.dat"})
            if (name == file) return true;
    }
    if (c.kind == Kind::Half && name == "display.ini") return true;
    if (c.kind == Kind::Huge && name == "physconsts.dat") return true;
    return false;
}

TEST(DamagedConfigurations, EveryFileOfTheExamplesEveryDamage) {
    const std::vector<Case> cases = allCases();
    if (std::getenv("VREL_DAMAGE_CASES") == nullptr) {
        ASSERT_GT(cases.size(), 200u);
    }
    const std::vector<Outcome> outcomes = runAll(cases);
    std::map<std::string, int> silent;
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        const Outcome& o = outcomes[i];
        const std::string what = caseName(c);
        SCOPED_TRACE(what);
        const std::string err = o.err.substr(0, 3000);
        EXPECT_FALSE(o.hung) << "no end after " << kCaseLimit.count() << " s\n" << err;
        if (o.hung) continue;
        EXPECT_TRUE(o.exited) << "ended by signal " << o.status << "\n" << err;
        for (const char* report : {"Sanitizer", "runtime error"})
            EXPECT_EQ(o.err.find(report), std::string::npos) << err;
        EXPECT_EQ(o.bad, "") << "a concentration of zero or below without a word:\n" << err;
        if (std::getenv("VREL_DAMAGE_CASES") != nullptr) std::cout << what << ": status " << o.status << "\n" << err << std::endl;
        const bool named = !o.path.empty() && o.err.find(o.path) != std::string::npos;
        if (o.status != 0) {
            EXPECT_TRUE(named) << "the start-up ended (status " << o.status << ") without naming the file\n" << err;
        } else if (!named) {
            const std::string original = readText(fs::path(VREL_SOURCE_DIR) / c.config / c.file);
            if (!mayPassSilently(c, original)) ++silent[what];
        }
    }
    std::string list;
    for (const auto& [what, n] : silent) list += "  " + what + "\n";
    EXPECT_EQ(list, "") << "damaged files that the run did not name";
}

// One number changed to what the quantity cannot be, in a file whose other
// values are good (or every number of a file whose values a run would
// otherwise replace by a fallback that changes what it reports): the run
// names the file, the line and the value, and goes on, with the results that
// the value changes not numbers, or stops where a file of that kind stops
// the start-up (a basis function whose refused row leaves it shorter than the
// smoothing basis, a value the measurement rests on).
TEST(DamagedConfigurations, AValueNoQuantityCanHaveIsNamedWithItsLine) {
    struct Named {
        Case c;
        std::vector<std::string> said;  // "{path}" stands for the damaged file's path
        int status = 0;                 // the start-up's exit status; 0: the run goes on
        std::vector<std::string> notNumbers = {};  // results columns ("CH4_ppm") that are not numbers
    };
    const std::vector<Named> named = {
        // A negative correction factor turned 2 ppm of methane into -2 ppm.
        {{"config/sim2", "physcorr.dat", Kind::Negative, "(\n3 +2\\.0 +)1\\.0", "$1-1.0"},
         {"{path} line 22 \"", "\" refused: the C12 factor -1 is no correction of a measured concentration"}},
        // A huge one turned it into 2e20 ppm.
        {{"config/sim2", "physcorr.dat", Kind::Huge, "(\n5 +10\\.0 +1\\.0 +)1\\.0", "$019999999999999999999"},
         {"{path} line 24 \"", "\" refused: the C13 factor 1e+19 is no correction"}},
        // Coefficient 4 of 100 GHz turns the axis round at point 71 of the sweep.
        {{"config/sim", "hardware.ini", Kind::Huge, "\n0\\.0( +laser 0 axis coefficient 4)", "\n100$1"},
         {"{path} lines 5 to 9 (laser 0 axis coefficients -5.1, 0.02, 0, 0, 100): the frequency axis does not run "
          "one way over the sweep (points 2 to 459): from point 71 to 72"}},
        // A falling sweep from -5.1 GHz leaves the 12CH4 line at 0 GHz outside
        // every point of the fit window: its rows would hold a far wing's
        // fit, and the start-up ends.
        {{"config/sim", "hardware.ini", Kind::Negative, "\n0\\.02( +laser 0 axis coefficient 1)", "\n-0.02$1"},
         {"peaks0.ini: the 12CH4 line at 0 GHz, whose concentration is reported, lies outside the frequencies laser 0 "
          "sweeps over its fit window (points 55 to 459, -14.28 to -6.2 GHz by the frequency-axis coefficients of "
          "{path}): its concentration is no measurement.",
          "{path}: the measurement cannot go on with a reported concentration of laser 0 outside its sweep. SHUTTING "
          "DOWN"},
         1},
        // An axis of zeros gives the whole window 0 GHz: the line at 0 GHz
        // is not inside a sweep.
        {{"config/sim", "hardware.ini", Kind::Negative, "\n-5\\.1( +laser 0 axis coefficient 0: .*\n)0\\.02", "\n0$010"},
         {"peaks0.ini: the frequency axis of laser 0 gives its fit window (points 55 to 459) the single frequency 0 GHz "
          "by the frequency-axis coefficients of {path}: the 1 reported element of this file cannot be measured on it."},
         1},
        {{"config/sim", "settings.ini", Kind::NumbersAsText, "\n0\\.0( +laser D/A level)", "\ninf$1"},
         {"{path} line 9 \"inf", "refused: value 8 of 39 must be a finite number; it stays 0."}},
        {{"config/sim-basis", "basis/ch4.csv", Kind::Huge, "\n-5\\.08,0\\.00050371182,", "\n-5.08,9999999999999999999,"},
         {"{path} line 7 \"-5.08,9999999999999999999,", "refused: value 1e+19 of column 1 is above 4095"},
         1},
        // Every value of a basis negated: no value above 0 is left, and a
        // basis of zeros measures nothing (its rows read 2e-6 ppm and a delta
        // of 1e9 per mil). The negated x, which turns back where it passes
        // 0, is named and used as written.
        {{"config/fennick", "basis/ch4.csv", Kind::Negative},
         {"{path} line 6 \"-5.1,-0.000499785281,", "refused: value -0.000499785281 of column 1 is below 0",
          "{path} line 262 \"-0.02,", "\": x -0.02 does not go on from the row before", "the rows are used as written",
          "{path}: column 1 holds no value above 0: a basis of zeros cannot be fitted; the table is not used"},
         1},
        // The 12CH4 basis without absorption over its fit window (points 55
        // to 459, -4 to 4.08 GHz), its wings kept: its rows read 1e-6 ppm,
        // the floor, as a measured zero.
        {{"config/sim-basis", "basis/ch4.csv", Kind::Missing, "", "",
          [](const std::string& text) {
              return basisRowsChanged(text, [](double x, std::vector<double>& values) {
                  if (x > -4.001 && x < 4.101) values.assign(values.size(), 0.0);
              });
          }},
         {"{path}: column 1 (25 C) of the basis 12CH4 of ",
          " holds no absorption over the fit window of laser 0 (points 55 to 459, -4 to 4.08 GHz by the "
          "frequency-axis coefficients of ",
          "hardware.ini): its 405 values at x -4 to 4.08 sum to 0 (0 above 0, 0 below 0); a basis without absorption "
          "where it is fitted measures nothing. SHUTTING DOWN",
          "{path}: column 4 (55 C) of the basis 12CH4"},
         1},
        // Negated, with noise of 1e-3 about 0 added (the scatter of a
        // measured basis's wings): the values below 0 become 0, and the
        // noise above 0 left is fitted as the basis (2.29 ppm for 2).
        {{"config/sim-basis", "basis/ch4.csv", Kind::Missing, "", "",
          [](const std::string& text) {
              std::mt19937 random(7);
              std::uniform_real_distribution<double> noise(-1e-3, 1e-3);
              return basisRowsChanged(text, [&](double, std::vector<double>& values) {
                  for (double& v : values) v = -v + noise(random);
              });
          }},
         {"more values below 0; 0 used for each", "{path}: column 1 (25 C) of the basis 12CH4 of ",
          " holds no absorption over the fit window of laser 0 (points 55 to 459, -4 to 4.08 GHz",
          "{path}: column 4 (55 C) of the basis 12CH4"},
         1},
        {{"config/sim-basis", "basis/cavity.csv", Kind::Negative},
         {"{path} line 5 \"-5.1,-0.8725\" refused: value -0.8725 of column 1 is below 0",
          "{path}: column 1 holds no value above 0: a basis of zeros cannot be fitted; the table is not used"},
         1},
        // Formula numbers that no formula has: named once at start-up, their
        // columns not numbers (not 0) in every row.
        {{"config/fennick", "loggers.ini", Kind::Huge, "(PPM +)1( +C12 C13)", "$0199$2"},
         {"{path} line 57: CH4: DataLoggerManger() func 99 undefined."},
         0,
         {"CH4_ppm"}},
        // Negated formula numbers make the derived total and delta measured
        // quantities that no fit hands a value for: named once at start-up,
        // their columns not numbers in every row.
        {{"config/sim2", "loggers.ini", Kind::Negative},
         {"{path} line 50: CH4: formula number -40 marks a measured quantity, but no fit gives a value for CH4:",
          "{path} line 51: D13C: formula number -43 marks a measured quantity, but no fit gives a value for D13C:"},
         0,
         {"CH4_ppm", "d13C_del"}},
        // The 12CH4 logger under another KEY: Gorvath feeds 12CH4 back to
        // laser 0's fitter and its lock rule reads it; without it the fitter
        // would take 0 ppm and the line lock would never step.
        {{"config/gorvath", "loggers.ini", Kind::Negative, "\n12CH4( +12CH4 +R)", "\nC12H4$1"},
         {"{path}: no logger 12CH4, which is fed back to laser 0's fitter (its line shapes take it), is defined.",
          "{path}: no logger 12CH4, which the lock rule of Gorvath reads before every step of a line lock, is defined.",
          "{path}: the measurement cannot go on without the loggers it reads back. SHUTTING DOWN"},
         1},
        // Spectrum regions refused: with every region at 0 the zero level
        // is not measured and every concentration is 0.5 % low.
        {{"config/sim2", "spectrum.ini", Kind::Negative},
         {"{path} line 2 \"-55 ", "refused: value 1 of 19 is -55, below 0; the measurement cannot go on without it.",
          "{path}: the measurement cannot go on with a value of this file refused or missing. SHUTTING DOWN"},
         1},
        {{"config/vonker", "spectrum.ini", Kind::Huge},
         {"must be an integer that an int holds; the measurement cannot go on without it.",
          "{path}: the measurement cannot go on with a value of this file refused or missing. SHUTTING DOWN"},
         1},
    };
    std::vector<Case> cases;
    for (const Named& n : named) cases.push_back(n.c);
    const std::vector<Outcome> outcomes = runAll(cases);
    for (std::size_t i = 0; i < named.size(); ++i) {
        const Outcome& o = outcomes[i];
        SCOPED_TRACE("case " + std::to_string(i) + ", " + named[i].c.config + "/" + named[i].c.file + ": " + named[i].c.pattern);
        const std::string err = o.err.substr(0, 6000);
        ASSERT_FALSE(o.hung) << err;
        EXPECT_TRUE(o.exited && o.status == named[i].status) << "status " << o.status << "\n" << err;
        EXPECT_EQ(o.bad, "") << err;
        EXPECT_EQ(o.err.find("does not apply"), std::string::npos) << err;
        for (std::string said : named[i].said) {
            const std::size_t at = said.find("{path}");
            if (at != std::string::npos) said.replace(at, 6, o.path);
            EXPECT_NE(o.err.find(said), std::string::npos) << said << "\n" << err;
        }
        for (const std::string& column : named[i].notNumbers)
            EXPECT_NE(o.nan.find(column + "\n"), std::string::npos) << column << " is a number\n" << err;
    }
}

}  // namespace
