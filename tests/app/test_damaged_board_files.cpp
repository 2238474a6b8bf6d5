// Board mode on the simulated DM7520 with the files that only board mode can
// judge damaged: the sensor conversion file (the records of a play-back carry
// their own conditions, and the simulation imposes them) and the line-lock
// files (a lock moves the laser, which only the board's light follows). Each
// file is damaged in turn (missing, empty, cut in half, every number negated,
// every number huge), and the run either ends at start-up naming the file, or
// writes rows in which every cell is the one the undamaged run writes, or not
// a number.
//
// Every run is a child process of its own (a damaged file may end the
// start-up), several at a time. The board runs in real time and its noise is
// the same sequence in every run; the program runs on a clock that moves 80 ms
// with each tick that takes a block, so that every run sees the same blocks at
// the same program time, whatever the machine's load.
#include <gtest/gtest.h>

#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <QApplication>

#include "app/vrelwin.h"
#include "core/shutdown.h"
#include "io/rtddma.h"
#include "logging/filehandlemanager.h"
#include "platform/system/clock.h"
#include "tests/app/damage.h"
#include "tests/app/scratchconfig.h"

namespace {

namespace fs = std::filesystem;

// Ticks that take a block. With the flush cut to 1 s, that is a few rows of
// two fits each in both setups.
constexpr int kBlockTicks = 60;
// A block comes every few tens of milliseconds; only a stalled board waits this long.
constexpr double kBlockPatience = 120.0;
// Far beyond a start and kBlockTicks blocks on a loaded machine with the sanitizers.
constexpr std::chrono::seconds kCaseLimit{600};

// ---- the setups and their damages ----------------------------------------------

using damage::Kind;

constexpr Kind kKinds[] = {Kind::Missing, Kind::Empty, Kind::Half, Kind::Negative, Kind::Huge};

// A board-mode run: an example configuration in run mode 0, with the scratch
// copy's edits that both the undamaged and the damaged runs get.
struct Setup {
    const char* name;
    const char* example;
    using Edits = std::vector<std::pair<std::string, std::string>>;  // (pattern, replacement) in order
    std::vector<std::pair<std::string, Edits>> edits;                  // per file
};

// config/board as shipped: the output board, the detector offset lock and
// the sensor conversions of the board's auxiliary voltages.
const Setup kBoard{"board", "config/board", {{"valveseq.ini", {{"(FAST +FLSH +1 +TIMEGT +)5", "$011"}}}}};

// config/gorvath in run mode 0: both lasers' line locks on output board 0,
// laser 0's under the model's lock rule. Every parameter is printed, and
// laser 1's lock is logged too, so that the rows carry both locks. The rest
// voltages are not 0, the voltage a lock that drives nothing reads.
const Setup kGorvath{"gorvath",
                     "config/gorvath",
                     {{"valveseq.ini", {{"(FAST +FLSH +1 +TIMEGT +)5", "$011"}}},
                      {"datafiles.ini", {{"PRINT_ALL_PARAMS\\tN", "PRINT_ALL_PARAMS\tY"}}},
                      {"loggers.ini",
                       {{"(LTC0_VOLTS .*\n)", "$1LTC1_BITS LTC1 H N UNDEF 0\nLTC1_VOLTS LTC1V H N VOLTS 0\n"}}},
                      {"linelock0.ini", {{"\nV0( +)0\n", "\nV0$010.25\n"}}},
                      {"linelock1.ini", {{"\nV0( +)0\n", "\nV0$01-0.5\n"}}}}};

struct Case {
    const Setup* setup;
    std::string file;           // relative to the configuration folder; empty: undamaged
    Kind kind = Kind::Missing;  // with a file
};

std::string caseName(const Case& c) {
    return std::string(c.setup->name) +
           (c.file.empty() ? ", undamaged" : ": " + c.file + ", " + damage::kindName(c.kind));
}

// ---- one case, in the child -------------------------------------------------

// The program's clock: it moves only when told to, but a wait on it (the
// arming's wait for a spectrum edge of the board, which runs in real time)
// takes real time and leaves the program's time where it was.
class BlockClock final : public vrel::clock::Clock {
public:
    double wallSeconds() override { return 1.7e9 + elapsed_; }
    double monotonicSeconds() override { return 1000.0 + elapsed_; }
    void advance(double seconds) { elapsed_ += seconds; }

private:
    double elapsed_ = 0.0;
};

double monotonicSeconds() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
}

[[noreturn]] void end(int status) {
    std::cout.flush();
    std::cerr.flush();
    std::fflush(nullptr);
    std::_Exit(status);
}

// Runs the case and ends the process: 0 when the run went on (its flow file
// copied to the scratch file "rows"), the start-up's own status when it ended
// the program, 3 when the board stalled. Standard output and error go to
// files of `scratch`, and the damaged file's path to its file "path".
[[noreturn]] void runChild(const Case& c, const fs::path& scratch) {
    damage::redirectOutput(scratch);
    ::setenv("VREL_BOARD", "simulated", 1);

    BlockClock clock;
    vrel::clock::set(&clock);
    scratchconfig::ScratchConfig config(scratchconfig::Options().example(c.setup->example).runMode("0").runtimeDir());
    for (const auto& [file, edits] : c.setup->edits) {
        const fs::path target = config.dir() / file;
        std::string text = scratchconfig::readText(target);
        for (const auto& [pattern, replacement] : edits) {
            const std::string before = text;
            text = std::regex_replace(text, std::regex(pattern), replacement);
            if (text == before) std::cerr << "the edit " << pattern << " of " << file << " does not apply" << std::endl;
        }
        std::ofstream(target, std::ios::binary | std::ios::trunc) << text;
    }
    if (!c.file.empty()) {
        const fs::path target = config.dir() / c.file;
        std::string text;
        if (damage::damaged(scratchconfig::readText(target), c.kind, 1, text))
            std::ofstream(target, std::ios::binary | std::ios::trunc) << text;
        else
            fs::remove(target);
        std::ofstream((scratch / "path").string()) << target.string();
    }

    try {
        TMainForm form;
        std::string arg = config.bootPath();
        char prog[] = "vrel";
        char* argv[] = {prog, arg.data(), nullptr};
        if (!form.getArgs(2, argv)) end(2);
        form.init();
        QApplication::processEvents();
        VRELDAQType& daq = form.daqRecord;
        // A tick in state 0 arms the transfer; one in state 3 (or 4) takes
        // the block (or two). States 1 and 2 wait for the board.
        double deadline = monotonicSeconds() + kBlockPatience;
        for (int taken = 0; taken < kBlockTicks;) {
            const int state = GetAcquisitionState(&daq);
            if (monotonicSeconds() > deadline) {
                std::cerr << "no block after " << taken << " blocks; state " << state << std::endl;
                end(3);
            }
            if (state == 1 || state == 2) {
                ::usleep(500);
                continue;
            }
            form.DoTimer1();
            if (state == 3 || state == 4) {
                ++taken;
                clock.advance(0.08);
                deadline = monotonicSeconds() + kBlockPatience;
            }
        }
        fs::copy_file(daq.fileHandleManager->flowFilePath, scratch / "rows");
    } catch (const vrel::ShutDown& shutDown) {
        end(shutDown.status());
    } catch (const std::exception& e) {
        std::cerr << "vrel: " << e.what() << std::endl;
        end(1);
    }
    end(0);
}

// ---- the parent ---------------------------------------------------------------

struct Outcome {
    bool hung = false;
    bool exited = false;
    int status = -1;  // exit status, or the signal that ended the child
    std::string err;
    std::string rows;
    std::string path;
};

std::vector<Outcome> runAll(const std::vector<Case>& cases) {
    std::vector<Outcome> outcomes(cases.size());
    // The board runs in real time: a few children at a time, each with a
    // core's worth of blocks and fits.
    const std::size_t parallel = std::clamp<std::size_t>(std::max(1u, std::thread::hardware_concurrency()) / 2, 1, 4);
    damage::runForked(
        cases.size(), kCaseLimit, [&cases](std::size_t i, const fs::path& scratch) { runChild(cases[i], scratch); },
        [&outcomes](std::size_t i, const fs::path& scratch, const damage::ChildEnd& end) {
            Outcome& o = outcomes[i];
            o.hung = end.hung;
            o.exited = end.exited;
            o.status = end.status;
            o.err = scratchconfig::readText(scratch / "err");
            o.rows = scratchconfig::readText(scratch / "rows");
            o.path = scratchconfig::readText(scratch / "path");
        },
        parallel);
    return outcomes;
}

// A data file's column names and the cells of its rows, trimmed.
struct Table {
    std::vector<std::string> names;
    std::vector<std::vector<std::string>> rows;
};

std::vector<std::string> cells(const std::string& line) {
    std::vector<std::string> out;
    std::istringstream in(line);
    const std::regex blanks("^ +| +$");
    for (std::string cell; std::getline(in, cell, ',');) out.push_back(std::regex_replace(cell, blanks, ""));
    return out;
}

Table readTable(const std::string& text) {
    Table t;
    std::istringstream in(text);
    std::string line;
    std::getline(in, line);  // the date
    if (std::getline(in, line)) t.names = cells(line);
    while (std::getline(in, line))
        if (line.find(',') != std::string::npos) t.rows.push_back(cells(line));
    return t;
}

bool notANumber(const std::string& cell) { return cell == "nan" || cell == "-nan" || cell == "NaN"; }

// The cells in which a damaged run's rows differ from the undamaged run's
// other than by not being a number (the time stamp aside), one a line.
std::string changedCells(const Table& undamaged, const Table& run) {
    std::ostringstream changed;
    if (run.names != undamaged.names) return "other columns\n";
    if (run.rows.size() != undamaged.rows.size())
        changed << run.rows.size() << " rows, not " << undamaged.rows.size() << "\n";
    for (std::size_t r = 0; r < std::min(run.rows.size(), undamaged.rows.size()); ++r) {
        for (std::size_t c = 1; c < undamaged.names.size(); ++c) {
            const std::string& was = c < undamaged.rows[r].size() ? undamaged.rows[r][c] : std::string();
            const std::string& is = c < run.rows[r].size() ? run.rows[r][c] : std::string();
            const bool flag = undamaged.names[c] == "Fit_Flag";
            if (is == was || (flag ? is == "4" : notANumber(is))) continue;
            changed << "row " << r << " " << undamaged.names[c] << ": " << is << " (undamaged " << was << ")\n";
        }
    }
    return changed.str();
}

// Runs the setup undamaged and with each damage of each file, and checks
// every damaged run against the undamaged one. The files of `unread` (those
// of devices the setup has switched off) are removed, and their runs must go
// on as the undamaged one does.
void checkDamages(const Setup& setup, const std::vector<std::string>& files,
                  const std::vector<std::string>& unread = {}) {
    std::vector<Case> cases{{&setup, ""}};
    for (const std::string& file : files)
        for (Kind kind : kKinds) cases.push_back({&setup, file, kind});
    for (const std::string& file : unread) cases.push_back({&setup, file, Kind::Missing});
    const std::vector<Outcome> outcomes = runAll(cases);

    const Outcome& base = outcomes[0];
    ASSERT_TRUE(base.exited && base.status == 0) << "status " << base.status << "\n" << base.err.substr(0, 4000);
    ASSERT_EQ(base.err.find("does not apply"), std::string::npos) << base.err.substr(0, 4000);
    const Table undamaged = readTable(base.rows);
    ASSERT_GE(undamaged.rows.size(), 3u) << base.rows << base.err.substr(0, 4000);

    for (std::size_t i = 1; i < cases.size(); ++i) {
        const Outcome& o = outcomes[i];
        SCOPED_TRACE(caseName(cases[i]));
        const std::string err = o.err.substr(0, 4000);
        if (i > files.size() * std::size(kKinds)) {
            EXPECT_EQ(o.status, 0) << "a file that is not read\n" << err;
        }
        ASSERT_FALSE(o.hung) << "no end after " << kCaseLimit.count() << " s\n" << err;
        ASSERT_TRUE(o.exited) << "ended by signal " << o.status << "\n" << err;
        for (const char* report : {"Sanitizer", "runtime error"})
            EXPECT_EQ(o.err.find(report), std::string::npos) << err;
        ASSERT_NE(o.status, 3) << err;
        if (o.status != 0) {
            // The start-up ended: it says which file, and why.
            EXPECT_EQ(o.status, EXIT_FAILURE) << err;
            EXPECT_NE(o.err.find(o.path), std::string::npos) << "the start-up ended without naming the file\n" << err;
            EXPECT_NE(o.err.find("SHUTTING DOWN"), std::string::npos) << err;
        } else {
            EXPECT_EQ(changedCells(undamaged, readTable(o.rows)), "")
                << "the run went on and changed the rows\n" << err;
        }
    }
}

// config/board's line lock is switched off: its file is not read.
TEST(DamagedBoardFiles, SensorConversionFile) { checkDamages(kBoard, {"ptsensors.ini"}, {"linelock0.ini"}); }

TEST(DamagedBoardFiles, LineLockFiles) { checkDamages(kGorvath, {"linelock0.ini", "linelock1.ini"}); }

}  // namespace
