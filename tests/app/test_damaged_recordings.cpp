// Each example's own spectra, recorded by the program from its undamaged
// configuration (a simulation run that saves the spectra of every fit), are
// played back (run mode 2) with one file the measurement rests on damaged at
// a time: missing, empty, cut in half, its numbers negated or made huge. A
// simulation cannot show such damage, as it makes its spectra from the same
// damaged files the fit reads; recorded spectra do. Every damaged play-back
// must end its start-up with a shutdown message that names the file, or
// write the rows of the undamaged play-back, at the same time stamps, with
// each value the same, or not a number in a row that reads not measured
// (Fit_Flag 4): never a changed value, and never a value that stopped being
// a number in a row that says it measured.
//
// The rows rest on the virtual clock alone: the test drives the ticks (the
// program's own timer, which runs in real time, adds none), and a second
// undamaged play-back, with real time passing between its ticks while the
// virtual clock stands, must write the same rows to the last digit.
//
// One test per example, so that CTest runs them side by side; each case runs
// in a child process of its own (a damaged file may end the start-up),
// several at a time. VREL_DAMAGE_CASES="<part of a case's name>" runs only
// the cases whose name holds it and prints what each said.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <QApplication>

#include "app/vrelwin.h"
#include "core/bootstrap.h"
#include "core/shutdown.h"
#include "core/keywordfile.h"
#include "cycle/loopcontrol.h"
#include "logging/filehandlemanager.h"
#include "platform/system/clock.h"
#include "tests/app/damage.h"
#include "tests/app/examplerun.h"
#include "tests/app/programrun.h"
#include "tests/app/scratchconfig.h"

namespace {

namespace fs = std::filesystem;
using damage::Kind;

// The valve sequence flushes for 1 s (13 ticks) instead of its 2 to 5 s, in
// the recording and in every play-back alike, so that rows come soon.
constexpr int kRecordTicks = 13 + 70;
constexpr int kPlayTicks = 13 + 60;
constexpr std::chrono::seconds kCaseLimit{600};
// The simulated detector's noise while recording (counts on every point,
// the dark tail included), as a real detector has.
constexpr const char* kRecordNoise = "2";

const Kind kDamages[] = {Kind::Missing, Kind::Empty, Kind::Half, Kind::Negative, Kind::Huge};

// The bootstrap keys of the files the measurement rests on; the spectrum
// models' basis folders are added to them.
const char* const kMeasurementKeys[] = {"settings",      "spectrum",      "hardware",  "physicalConsts",
                                        "physicalCorrection", "DataLoggerManager", "peaks_0", "peaks_1",
                                        "basis_0",       "calibration_0", "calibration_1", "isoCalCO2Table"};

struct Case {
    std::string example;  // "config/sim"
    std::string file;     // relative to the configuration folder; empty: undamaged
    Kind kind = Kind::Missing;
    bool paced = false;   // real time passes between the ticks
};

std::string caseName(const Case& c) {
    if (c.file.empty()) return c.example + (c.paced ? ", undamaged, paced" : ", undamaged");
    return c.example + "/" + c.file + ", " + damage::kindName(c.kind);
}

// The files of the example that the measurement rests on.
std::vector<std::string> measurementFiles(const std::string& example) {
    const fs::path dir = fs::path(VREL_SOURCE_DIR) / example;
    std::map<std::string, std::string> table;
    EXPECT_TRUE(Bootstrap::readFile((dir / "vrel.boot").string(), table));
    std::set<std::string> files;
    for (const char* key : kMeasurementKeys) {
        const auto it = table.find(vrel::upperCase(key));
        if (it == table.end() || it->second.empty() || !fs::is_regular_file(dir / it->second)) continue;
        files.insert(it->second);
        if (std::string(key) == "isoCalCO2Table" && fs::is_regular_file(dir / (it->second + ".cal")))
            files.insert(it->second + ".cal");
    }
    for (const auto& entry : fs::directory_iterator(dir)) {
        if (!entry.is_directory()) continue;
        for (const auto& inner : fs::directory_iterator(entry.path()))
            if (inner.is_regular_file()) files.insert(entry.path().filename().string() + "/" + inner.path().filename().string());
    }
    return {files.begin(), files.end()};
}

void replaceIn(const fs::path& file, const std::string& pattern, const std::string& replacement) {
    const std::string text = scratchconfig::readText(file);
    std::ofstream(file, std::ios::binary | std::ios::trunc) << std::regex_replace(text, std::regex(pattern), replacement);
}

// The short flush of every flow mode.
void shortenFlush(const fs::path& dir) { replaceIn(dir / "valveseq.ini", "((^|\n)[A-Z0-9]+ +FLSH +[0-9]+ +TIMEGT +)[0-9]+", "$011"); }

// Records the example's spectra: a simulation run that saves the spectra of
// every fit; the records end up in <recordings>/playback<k>.sp.
void recordChild(const std::string& example, const fs::path& recordings, const fs::path& scratch) {
    damage::redirectOutput(scratch);
    ::setenv("VREL_SIM_NOISE", kRecordNoise, 1);
    scratchconfig::ScratchConfig config(scratchconfig::Options().example(example).runtimeDir());
    shortenFlush(config.dir());
    replaceIn(config.dir() / "datafiles.ini", "SAVE_SPECTRA([ \t]+)N", "SAVE_SPECTRA$01Y");
    replaceIn(config.dir() / "datafiles.ini", "SAVE_SPECTRA_N_FITS([ \t]+)[0-9]+", "SAVE_SPECTRA_N_FITS$011");
    programrun::runProgram(config, kRecordTicks, scratch, false, [&](TMainForm&) {
        int found = 0;
        for (const auto& e : fs::recursive_directory_iterator(config.root() / "data")) {
            const std::string name = e.path().filename().string();
            for (int k = 0; k < 2; ++k) {
                const std::string suffix = k == 0 ? ".spa" : ".spb";
                if (name.size() > suffix.size() && name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0) {
                    fs::copy_file(e.path(), recordings / ("playback" + std::to_string(k) + ".sp"),
                                  fs::copy_options::overwrite_existing);
                    ++found;
                }
            }
        }
        if (found == 0) {
            std::cerr << "no spectra were recorded" << std::endl;
            programrun::endChild(3);
        }
    });
    programrun::endChild(0);
}

// Plays the recorded spectra back with the case's file damaged; the data
// rows end up in the file "rows" of the scratch folder.
void playChild(const Case& c, const fs::path& recordings, const fs::path& scratch) {
    damage::redirectOutput(scratch);
    scratchconfig::ScratchConfig config(scratchconfig::Options().example(c.example).runMode("2").runtimeDir());
    shortenFlush(config.dir());
    for (const auto& e : fs::directory_iterator(recordings))
        fs::copy_file(e.path(), config.dir() / e.path().filename(), fs::copy_options::overwrite_existing);
    if (!c.file.empty()) {
        const fs::path target = config.dir() / c.file;
        std::string text;
        const unsigned seed = static_cast<unsigned>(std::hash<std::string>{}(c.example + c.file));
        if (damage::damaged(scratchconfig::readText(target), c.kind, seed, text))
            std::ofstream(target, std::ios::binary | std::ios::trunc) << text;
        else
            fs::remove(target);
        std::ofstream(scratch / "path") << target.string();
    }
    programrun::runProgram(config, kPlayTicks, scratch, c.paced, [&](TMainForm& form) {
        const FileHandleManager* files = form.daqRecord.fileHandleManager;
        if (files != nullptr && fs::is_regular_file(files->flowFilePath))
            fs::copy_file(files->flowFilePath, scratch / "rows");
    });
    programrun::endChild(0);
}

// ---- the parent ---------------------------------------------------------------------

struct Outcome {
    damage::ChildEnd end;
    bool shutDown = false;
    std::string err;
    std::string out;
    std::string path;
    std::string text;  // the data file
    examplerun::DataRows rows;
};

// The lines of the output with which the program ended its start-up.
std::vector<std::string> shutdownMessages(const Outcome& o) {
    std::vector<std::string> found;
    for (const std::string* text : {&o.err, &o.out}) {
        std::istringstream in(*text);
        for (std::string line; std::getline(in, line);)
            if (line.find("SHUTTING DOWN") != std::string::npos) found.push_back(line);
    }
    return found;
}

// What is wrong with the start-up's end; empty when a shutdown message
// names the damaged file.
std::string unnamedShutdown(const Outcome& o) {
    const std::vector<std::string> messages = shutdownMessages(o);
    for (const std::string& m : messages)
        if (!o.path.empty() && m.find(o.path) != std::string::npos) return "";
    std::string what = "the start-up ended (status " + std::to_string(o.end.status) + ") ";
    if (messages.empty()) return what + "without a shutdown message";
    return what + "with a shutdown message that does not name the file: " + messages.front().substr(0, 300);
}

// A value of a damaged play-back's row is the undamaged one's when it
// differs by no more than this fraction of it (the two fits run on the same
// spectra with the same numbers, so that only rounding in the last printed
// digit is left).
constexpr double kSame = 1e-6;

// What is wrong with a damaged play-back's rows against the undamaged ones;
// empty when nothing is. Rows are matched by their time stamps (the virtual
// clock's), so that a row the one play-back has and the other has not is
// named as such and the rows after it are still compared with their own.
std::string changedRows(const examplerun::DataRows& base, const examplerun::DataRows& got) {
    std::ostringstream what;
    if (got.rows.empty()) return "no data row was written (the undamaged play-back wrote " +
                                  std::to_string(base.rows.size()) + ")";
    // A time stamp with the count of earlier rows of the same stamp.
    const auto keys = [](const examplerun::DataRows& f) {
        std::map<std::string, int> seen;
        std::vector<std::string> k;
        for (const std::string& stamp : f.stamps) k.push_back(stamp + " #" + std::to_string(seen[stamp]++));
        return k;
    };
    const std::vector<std::string> baseKeys = keys(base), gotKeys = keys(got);
    std::map<std::string, std::size_t> gotAt;
    for (std::size_t r = 0; r < gotKeys.size(); ++r) gotAt[gotKeys[r]] = r;
    std::vector<std::pair<std::size_t, std::size_t>> pairs;  // (undamaged row, damaged row)
    std::set<std::size_t> paired;
    int unpaired = 0;
    for (std::size_t r = 0; r < baseKeys.size(); ++r) {
        const auto at = gotAt.find(baseKeys[r]);
        if (at == gotAt.end()) {
            if (unpaired++ < 3) what << "no row at " << base.stamps[r] << "; ";
            continue;
        }
        pairs.emplace_back(r, at->second);
        paired.insert(at->second);
    }
    for (std::size_t r = 0; r < gotKeys.size(); ++r)
        if (paired.count(r) == 0 && unpaired++ < 3)
            what << "a row at " << got.stamps[r] << " that the undamaged play-back has not; ";
    if (unpaired > 3) what << "(" << unpaired << " rows without their like in all); ";

    // A damage that negates the numbers of the logger definitions also
    // signs the columns' names ("-12CH4_ppm"): a column is found under its
    // name without the signs.
    const auto columnOf = [&got](const std::string& name) {
        const auto at = std::find_if(got.names.begin(), got.names.end(), [&name](std::string n) {
            n.erase(std::remove(n.begin(), n.end(), '-'), n.end());
            return n == name;
        });
        return at == got.names.end() ? std::string::npos : static_cast<std::size_t>(at - got.names.begin());
    };
    const auto cell = [](const examplerun::DataRows& f, std::size_t r, std::size_t c) {
        return c < f.rows[r].size() ? f.rows[r][c] : std::nan("");
    };
    const std::size_t flag = columnOf("Fit_Flag");
    int shown = 0;
    for (std::size_t c = 1; c < base.names.size(); ++c) {
        const std::string& name = base.names[c];
        const std::size_t g = columnOf(name);
        if (g == std::string::npos) {
            what << "column " << name << " is gone; ";
            continue;
        }
        for (const auto& [r, q] : pairs) {
            const double b = cell(base, r, c);
            const double d = cell(got, q, g);
            const double rowFlag = flag != std::string::npos ? cell(got, q, flag) : std::nan("");
            // Not a number: no measurement, and said so in its row.
            if (std::isnan(d) && (std::isnan(b) || rowFlag == kFitFlagNotMeasured)) continue;
            const bool same = !std::isnan(b) && !std::isnan(d) && std::fabs(d - b) <= kSame * std::fabs(b) + 1e-12;
            if (same || (name == "Fit_Flag" && d == kFitFlagNotMeasured)) continue;
            if (shown++ < 4) {
                what << name << " at " << base.stamps[r] << ": " << d << " where the undamaged play-back has " << b;
                if (std::isnan(d)) what << ", in a row with Fit_Flag " << rowFlag;
                what << "; ";
            }
        }
    }
    if (shown > 4) what << "(" << shown << " changed values in all)";
    return what.str();
}

// The first line at which two data files part; empty when they are the same.
std::string firstDifference(const std::string& a, const std::string& b) {
    std::istringstream ia(a), ib(b);
    std::string la, lb;
    for (int line = 1;; ++line) {
        const bool ha = static_cast<bool>(std::getline(ia, la));
        const bool hb = static_cast<bool>(std::getline(ib, lb));
        if (!ha && !hb) return "";
        if (!ha || !hb || la != lb)
            return "line " + std::to_string(line) + ":\n  " + (ha ? la : "(none)") + "\n  " + (hb ? lb : "(none)");
    }
}

class DamagedRecordings : public ::testing::TestWithParam<std::string> {};

TEST_P(DamagedRecordings, EveryDamagedFileEndsTheStartUpOrChangesNoNumber) {
    const std::string example = "config/" + GetParam();
    const char* only = std::getenv("VREL_DAMAGE_CASES");

    std::vector<Case> cases = {{example, "", Kind::Missing}, {example, "", Kind::Missing, true}};
    constexpr std::size_t kFirstDamaged = 2;
    for (const std::string& file : measurementFiles(example))
        for (Kind kind : kDamages) {
            Case c{example, file, kind};
            if (only == nullptr || caseName(c).find(only) != std::string::npos) cases.push_back(c);
        }

    // The recording: config/playback plays back its own recorded spectra.
    std::string name = (fs::temp_directory_path() / "vrel_recordings_XXXXXX").string();
    const fs::path recordings = ::mkdtemp(name.data());
    struct Remove {
        fs::path p;
        ~Remove() {
            std::error_code ec;
            fs::remove_all(p, ec);
        }
    } remove{recordings};
    if (example == "config/playback") {
        fs::copy_file(fs::path(VREL_SOURCE_DIR) / example / "playback0.sp", recordings / "playback0.sp");
    } else {
        std::string said;
        damage::ChildEnd recorded;
        damage::runForked(
            1, kCaseLimit, [&](std::size_t, const fs::path& scratch) { recordChild(example, recordings, scratch); },
            [&](std::size_t, const fs::path& scratch, const damage::ChildEnd& end) {
                recorded = end;
                said = scratchconfig::readText(scratch / "err");
            });
        ASSERT_TRUE(recorded.exited && recorded.status == 0) << "the recording failed\n" << said.substr(0, 3000);
    }

    std::vector<Outcome> outcomes(cases.size());
    damage::runForked(
        cases.size(), kCaseLimit, [&](std::size_t i, const fs::path& scratch) { playChild(cases[i], recordings, scratch); },
        [&](std::size_t i, const fs::path& scratch, const damage::ChildEnd& end) {
            Outcome& o = outcomes[i];
            o.end = end;
            o.shutDown = fs::exists(scratch / "shutdown");
            o.err = scratchconfig::readText(scratch / "err");
            o.out = scratchconfig::readText(scratch / "out");
            o.path = scratchconfig::readText(scratch / "path");
            if (fs::is_regular_file(scratch / "rows")) {
                o.text = scratchconfig::readText(scratch / "rows");
                o.rows = examplerun::readDataFile(scratch / "rows");
            }
        });

    // The undamaged play-back: every row measured.
    const Outcome& base = outcomes[0];
    ASSERT_TRUE(base.end.exited && base.end.status == 0) << base.err.substr(0, 3000);
    ASSERT_GE(base.rows.rows.size(), 5u) << base.err.substr(0, 3000);
    const int flag = base.rows.column("Fit_Flag");
    ASSERT_GE(flag, 0);
    for (std::size_t r = 0; r < base.rows.rows.size(); ++r)
        EXPECT_NE(base.rows.rows[r][static_cast<std::size_t>(flag)], kFitFlagNotMeasured)
            << "row " << r << " of the undamaged play-back";
    // The same rows when real time passes between the ticks: nothing the
    // rows show rests on how fast the program ran.
    const Outcome& paced = outcomes[1];
    ASSERT_TRUE(paced.end.exited && paced.end.status == 0) << paced.err.substr(0, 3000);
    const std::string parted = firstDifference(base.text, paced.text);
    EXPECT_TRUE(parted.empty()) << "the paced undamaged play-back's data file (" << paced.rows.rows.size()
                                << " rows) parts from the undamaged one's (" << base.rows.rows.size() << " rows) at "
                                << parted;

    std::printf("%s: the undamaged play-back wrote %zu rows; %zu damaged cases\n", example.c_str(),
                base.rows.rows.size(), cases.size() - kFirstDamaged);
    std::string faults;
    for (std::size_t i = kFirstDamaged; i < cases.size(); ++i) {
        const Outcome& o = outcomes[i];
        const std::string what = caseName(cases[i]);
        std::string fault;
        if (o.end.hung) {
            fault = "no end after " + std::to_string(kCaseLimit.count()) + " s";
        } else if (!o.end.exited) {
            fault = "ended by signal " + std::to_string(o.end.status);
        } else if (o.err.find("Sanitizer") != std::string::npos || o.err.find("runtime error") != std::string::npos) {
            fault = "a sanitizer report";
        } else if (o.shutDown || o.end.status != 0) {
            fault = unnamedShutdown(o);
        } else {
            fault = changedRows(base.rows, o.rows);
        }
        const std::string verdict = o.shutDown || o.end.status != 0 ? "start-up ended" : "ran";
        if (only != nullptr) std::cout << what << ": " << verdict << "\n" << o.err.substr(0, 4000) << std::endl;
        if (!fault.empty()) faults += "  " + what + " (" + verdict + "): " + fault + "\n";
    }
    EXPECT_TRUE(faults.empty()) << "damaged files that changed a reported number, or ended the start-up without "
                                   "naming the file in its shutdown message:\n"
                                << faults;
}

INSTANTIATE_TEST_SUITE_P(Examples, DamagedRecordings,
                         ::testing::Values("sim", "sim2", "sim-basis", "fennick", "vonker", "gorvath", "playback"),
                         [](const auto& info) {
                             std::string name = info.param;
                             for (char& ch : name) ch = ch == '-' ? '_' : ch;
                             return name;
                         });

}  // namespace
