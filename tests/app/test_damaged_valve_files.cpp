// The valve sequence and valve state files of the example instruments,
// damaged: a file that would leave the run without a recorded valve state, or
// without a cycle that reaches one, or that gives a step time no run can
// have, ends the start-up naming the file; the undamaged examples, and the
// damages that change no row, start and write rows.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "app/vrelwin.h"
#include "core/shutdown.h"
#include "logging/filehandlemanager.h"
#include "platform/system/clock.h"
#include "tests/app/scratchconfig.h"

namespace {

namespace fs = std::filesystem;

enum class Damage { None, Missing, Empty, Half, Negated, Huge, Edit };

const char* damageName(Damage d) {
    switch (d) {
        case Damage::None: return "undamaged";
        case Damage::Missing: return "missing";
        case Damage::Empty: return "empty";
        case Damage::Half: return "cut in half";
        case Damage::Negated: return "negated";
        case Damage::Huge: return "huge";
        case Damage::Edit: return "edited";
    }
    return "?";
}

// Every number that stands after a blank (not inside a word), as the damage
// test over every file finds them.
const std::regex kNumber(R"((^|[\s,=(])([0-9]+(\.[0-9]+)?([eE][-+]?[0-9]+)?))");

struct Case {
    std::string example;  // relative to the source tree
    std::string file;     // in the configuration folder
    Damage damage;
    // For Damage::Edit: the first match replaced.
    std::string pattern = {};
    std::string replacement = {};
};

std::string caseName(const Case& c) {
    return c.example + "/" + c.file + " " + damageName(c.damage) + (c.pattern.empty() ? "" : " " + c.pattern);
}

struct Outcome {
    int status = 0;  // the start-up's exit status; 0: it went on
    std::string err;
    std::string path;  // the damaged file
    long rows = 0;     // data rows written when the run stopped
    int ticks = 0;
};

long dataRows(const std::string& path) {
    const std::string text = scratchconfig::readText(path);
    return std::max<long>(0, std::count(text.begin(), text.end(), '\n') - 2);  // less the two header lines
}

// Starts the example with the file damaged and runs timer ticks of 80 ms on
// a virtual clock until a data row is written, at most maxTicks.
Outcome run(const Case& c, int maxTicks) {
    Outcome o;
    vrel::clock::VirtualClock clock(1.7e9);
    vrel::clock::set(&clock);
    {
        scratchconfig::ScratchConfig config(scratchconfig::Options().example(c.example).runtimeDir());
        const fs::path target = config.dir() / c.file;
        o.path = target.string();
        const std::string original = scratchconfig::readText(target);
        std::string text = original;
        switch (c.damage) {
            case Damage::None: break;
            case Damage::Missing: fs::remove(target); break;
            case Damage::Empty: text.clear(); break;
            case Damage::Half: text = original.substr(0, original.size() / 2); break;
            case Damage::Negated: text = std::regex_replace(original, kNumber, "$1-$2"); break;
            case Damage::Huge: text = std::regex_replace(original, kNumber, "$019999999999999999999"); break;
            case Damage::Edit:
                text = std::regex_replace(original, std::regex(c.pattern), c.replacement,
                                          std::regex_constants::format_first_only);
                EXPECT_NE(text, original) << c.pattern << " does not apply";
                break;
        }
        if (c.damage != Damage::Missing && c.damage != Damage::None)
            std::ofstream(target, std::ios::binary | std::ios::trunc) << text;

        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        try {
            TMainForm form;
            char prog[] = "vrel";
            std::string arg = config.bootPath();
            char* argv[] = {prog, arg.data(), nullptr};
            if (form.getArgs(2, argv)) {
                form.init();
                const FileHandleManager* files = form.daqRecord.fileHandleManager;
                for (; o.ticks < maxTicks && o.rows == 0; ++o.ticks) {
                    form.DoTimer1();
                    clock.advance(0.08);
                    o.rows = dataRows(files->flowFilePath) + dataRows(files->batchFilePath);
                }
            }
        } catch (const vrel::ShutDown& shutDown) {
            o.status = shutDown.status();
        }
        testing::internal::GetCapturedStdout();
        o.err = testing::internal::GetCapturedStderr();
    }
    vrel::clock::set(nullptr);
    return o;
}

// Each of these gave a running instrument that wrote no row in 400 ticks.
TEST(DamagedValveFiles, AFileThatLeavesTheRunWithoutRowsEndsTheStartUpNamingIt) {
    struct Ends {
        Case c;
        std::vector<std::string> said;  // "{path}" stands for the damaged file's path
    };
    const std::string noStep = "{path}: the FAST cycle has no step (Fast Flush, Fast Measure and Fast Cal are empty)";
    const std::string noRecorded = "none of which {path} makes a recorded state (REC T): no data row is written.";
    std::vector<Ends> cases = {
        {{"config/sim", "valveseq.ini", Damage::Missing}, {"Can't open valve sequence file {path}", noStep}},
        {{"config/sim", "valveseq.ini", Damage::Empty}, {noStep}},
        {{"config/sim", "valvestates.ini", Damage::Missing}, {"Can't open valve state file {path}", noRecorded}},
        {{"config/sim", "valvestates.ini", Damage::Empty}, {noRecorded}},
        // Every state number refused.
        {{"config/sim", "valvestates.ini", Damage::Huge},
         {"{path} line 10 \"9999999999999999999 REC  T\" refused: the state number must be 0 to 39.", noRecorded}},
        // Half of the state file is its comments.
        {{"config/sim", "valvestates.ini", Damage::Half}, {noRecorded}},
        // A flush whose time lost its sign waits for ever in front of the measure.
        {{"config/sim", "valveseq.ini", Damage::Edit, "(FAST +FLSH +1 +TIMEGT +)5", "$1-5"},
         {"{path} line 31: the Fast Flush step in valve state 1 (Flushing cell) never ends: its time is below 0 or "
          "beyond any run, and no answer or completed calibration ends it; the FAST cycle reaches no recorded valve "
          "state before it: no data row is written. SHUTTING DOWN"}},
        // A flush beyond any run.
        {{"config/sim", "valveseq.ini", Damage::Edit, "(FAST +FLSH +1 +TIMEGT +)5", "$011e12"},
         {"{path} line 31: the Fast Flush step in valve state 1 (Flushing cell) never ends"}},
    };
    // The sequence files differ between the examples (steps, times, comments).
    for (const char* example : {"config/sim", "config/vonker", "config/gorvath", "config/fennick"}) {
        cases.push_back({{example, "valveseq.ini", Damage::Half}, {noStep}});
        cases.push_back({{example, "valveseq.ini", Damage::Huge},
                         {"    9999999999999999999   TIMEGT  9999999999999999999\" refused: the state number must "
                          "be 0 to 39.",
                          noStep}});
    }
    for (const Ends& e : cases) {
        SCOPED_TRACE(caseName(e.c));
        const Outcome o = run(e.c, 0);
        EXPECT_EQ(o.status, EXIT_FAILURE) << o.err;
        EXPECT_NE(o.err.find("SHUTTING DOWN"), std::string::npos) << o.err;
        for (std::string said : e.said) {
            for (std::size_t at; (at = said.find("{path}")) != std::string::npos;) said.replace(at, 6, o.path);
            EXPECT_NE(o.err.find(said), std::string::npos) << said << "\n" << o.err;
        }
    }
}

// The examples write rows, and so do the damages whose refused lines leave
// the recorded state and a cycle that reaches it: the negated sequence file
// keeps only the measure steps of state "-0" (its times below 0: measuring
// for good), the negated state file only state 0, the recorded one.
TEST(DamagedValveFiles, TheExamplesAndDamagesThatChangeNoRowWriteRows) {
    const struct {
        Case c;
        std::string said;
    } cases[] = {
        {{"config/sim", "valveseq.ini", Damage::None}, ""},
        {{"config/vonker", "valveseq.ini", Damage::None}, ""},
        {{"config/gorvath", "valveseq.ini", Damage::None}, ""},
        {{"config/fennick", "valveseq.ini", Damage::None}, ""},
        {{"config/sim", "valveseq.ini", Damage::Negated},
         "{path} line 31 \"FAST    FLSH    -1   TIMEGT  -5\" refused: the state number must be 0 to 39."},
        {{"config/sim", "valvestates.ini", Damage::Negated},
         "{path} line 14 \"-1 DESC \"Flushing cell\"\" refused: the state number must be 0 to 39."},
        // Measuring for good: a step time beyond any run is one that does
        // not end by time.
        {{"config/sim", "valveseq.ini", Damage::Edit, "(FAST +MSR +0 +TIMEGT +)300", "$011000000000"}, ""},
        // The flush after the calibration gas at a time below 0: config/sim's
        // model does not end it when a calibration completes, so the cycle
        // measures, then stops there for good. It starts (its first rows are
        // good), and the start-up says where it will stop.
        {{"config/sim", "valveseq.ini", Damage::Edit, "(FAST +CAL +1 +TIMEGT +)10", "$01-1"},
         "{path} line 35: the Fast Cal step in valve state 1 (Flushing cell) never ends: its time is below 0 or beyond "
         "any run, and no answer or completed calibration ends it. The FAST cycle writes rows until it reaches this "
         "step and stops there for good: from then on no row is written.\n"},
    };
    for (const auto& [c, said] : cases) {
        SCOPED_TRACE(caseName(c));
        // About 7 s of flush in front of the first measure, then a row
        // every two fits; 400 ticks are 32 s.
        const Outcome o = run(c, 400);
        EXPECT_EQ(o.status, 0) << o.err;
        EXPECT_GT(o.rows, 0) << "no row in " << o.ticks << " ticks\n" << o.err;
        EXPECT_EQ(o.err.find("no data row"), std::string::npos) << o.err;
        if (said.empty()) {
            EXPECT_EQ(o.err.find(o.path), std::string::npos) << o.err;
        } else {
            std::string text = said;
            text.replace(text.find("{path}"), 6, o.path);
            EXPECT_NE(o.err.find(text), std::string::npos) << text << "\n" << o.err;
        }
    }
}

}  // namespace
