// Each example's own spectra, recorded by the program from its undamaged
// configuration (a simulation run that saves the spectra of every fit), are
// played back (run mode 2) with one file the measurement rests on damaged at
// a time: missing, empty, cut in half, its numbers negated or made huge. A
// simulation cannot show such damage, as it makes its spectra from the same
// damaged files the fit reads; recorded spectra do. Every damaged play-back
// must end its start-up naming the file, or write the rows of the undamaged
// play-back with each value the same or not a number: never a changed one.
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
#include <vector>

#include <QApplication>

#include "app/vrelwin.h"
#include "core/bootstrap.h"
#include "core/shutdown.h"
#include "core/keywordfile.h"
#include "logging/filehandlemanager.h"
#include "platform/system/clock.h"
#include "tests/app/damage.h"
#include "tests/app/examplerun.h"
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
};

std::string caseName(const Case& c) {
    return c.file.empty() ? c.example + ", undamaged" : c.example + "/" + c.file + ", " + damage::kindName(c.kind);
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

[[noreturn]] void endChild(int status) {
    std::fflush(nullptr);
    std::cout.flush();
    std::cerr.flush();
    std::_Exit(status);
}

// Starts the program on the configuration and runs its timer for `ticks`
// ticks on a virtual clock; then `atEnd` sees it. A start-up that ends the
// program ends the child with its status, after leaving the file "shutdown".
void runProgram(const scratchconfig::ScratchConfig& config, int ticks, const fs::path& scratch,
                const std::function<void(TMainForm&)>& atEnd) {
    vrel::clock::VirtualClock clock(1.7e9);
    vrel::clock::set(&clock);
    try {
        TMainForm form;
        std::string arg = config.bootPath();
        char prog[] = "vrel";
        char* argv[] = {prog, arg.data(), nullptr};
        if (!form.getArgs(2, argv)) endChild(2);
        form.init();
        QApplication::processEvents();
        for (int tick = 0; tick < ticks; ++tick) {
            form.DoTimer1();
            clock.advance(0.08);
        }
        QApplication::processEvents();
        atEnd(form);
    } catch (const vrel::ShutDown& shutDown) {
        std::ofstream(scratch / "shutdown") << shutDown.status();
        endChild(shutDown.status() == 0 ? 99 : shutDown.status());
    } catch (const std::exception& e) {
        std::cerr << "vrel: " << e.what() << std::endl;
        endChild(1);
    }
}

// Records the example's spectra: a simulation run that saves the spectra of
// every fit; the records end up in <recordings>/playback<k>.sp.
void recordChild(const std::string& example, const fs::path& recordings, const fs::path& scratch) {
    damage::redirectOutput(scratch);
    ::setenv("VREL_SIM_NOISE", kRecordNoise, 1);
    scratchconfig::ScratchConfig config(scratchconfig::Options().example(example).runtimeDir());
    shortenFlush(config.dir());
    replaceIn(config.dir() / "datafiles.ini", "SAVE_SPECTRA([ \t]+)N", "SAVE_SPECTRA$01Y");
    replaceIn(config.dir() / "datafiles.ini", "SAVE_SPECTRA_N_FITS([ \t]+)[0-9]+", "SAVE_SPECTRA_N_FITS$011");
    runProgram(config, kRecordTicks, scratch, [&](TMainForm&) {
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
            endChild(3);
        }
    });
    endChild(0);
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
    runProgram(config, kPlayTicks, scratch, [&](TMainForm& form) {
        const FileHandleManager* files = form.daqRecord.fileHandleManager;
        if (files != nullptr && fs::is_regular_file(files->flowFilePath))
            fs::copy_file(files->flowFilePath, scratch / "rows");
    });
    endChild(0);
}

// ---- the parent ---------------------------------------------------------------------

struct Outcome {
    damage::ChildEnd end;
    bool shutDown = false;
    std::string err;
    std::string path;
    examplerun::DataRows rows;
};

// A value of a damaged play-back's row is the undamaged one's when it
// differs by no more than this fraction of it (the two fits run on the same
// spectra with the same numbers, so that only rounding in the last printed
// digit is left).
constexpr double kSame = 1e-6;

// What is wrong with a damaged play-back's rows against the undamaged ones;
// empty when nothing is.
std::string changedRows(const examplerun::DataRows& base, const examplerun::DataRows& got) {
    std::ostringstream what;
    if (got.rows.empty()) return "no data row was written (the undamaged play-back wrote " +
                                  std::to_string(base.rows.size()) + ")";
    if (got.rows.size() != base.rows.size())
        what << got.rows.size() << " rows where the undamaged play-back wrote " << base.rows.size() << "; ";
    int shown = 0;
    for (std::size_t c = 1; c < base.names.size(); ++c) {
        const std::string& name = base.names[c];
        // A damage that negates the numbers of the logger definitions also
        // signs the columns' names ("-12CH4_ppm"): the column is found
        // under its name without the signs.
        const auto at = std::find_if(got.names.begin(), got.names.end(), [&name](std::string n) {
            n.erase(std::remove(n.begin(), n.end(), '-'), n.end());
            return n == name;
        });
        const std::size_t g = static_cast<std::size_t>(at - got.names.begin());
        if (at == got.names.end()) {
            what << "column " << name << " is gone; ";
            continue;
        }
        for (std::size_t r = 0; r < std::min(base.rows.size(), got.rows.size()); ++r) {
            const double b = c < base.rows[r].size() ? base.rows[r][c] : std::nan("");
            const double d = g < got.rows[r].size() ? got.rows[r][g] : std::nan("");
            if (std::isnan(d)) continue;  // not a number: no measurement, and said so
            const bool same = !std::isnan(b) && std::fabs(d - b) <= kSame * std::fabs(b) + 1e-12;
            if (same || (name == "Fit_Flag" && d == 4.0)) continue;
            if (shown++ < 4)
                what << name << " row " << r << ": " << d << " where the undamaged play-back has " << b << "; ";
        }
    }
    if (shown > 4) what << "(" << shown << " changed values in all)";
    return what.str();
}

class DamagedRecordings : public ::testing::TestWithParam<std::string> {};

TEST_P(DamagedRecordings, EveryDamagedFileEndsTheStartUpOrChangesNoNumber) {
    const std::string example = "config/" + GetParam();
    const char* only = std::getenv("VREL_DAMAGE_CASES");

    std::vector<Case> cases = {{example, "", Kind::Missing}};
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
            o.path = scratchconfig::readText(scratch / "path");
            if (fs::is_regular_file(scratch / "rows")) o.rows = examplerun::readDataFile(scratch / "rows");
        });

    // The undamaged play-back: every row measured.
    const Outcome& base = outcomes[0];
    ASSERT_TRUE(base.end.exited && base.end.status == 0) << base.err.substr(0, 3000);
    ASSERT_GE(base.rows.rows.size(), 5u) << base.err.substr(0, 3000);
    const int flag = base.rows.column("Fit_Flag");
    ASSERT_GE(flag, 0);
    for (std::size_t r = 0; r < base.rows.rows.size(); ++r)
        EXPECT_NE(base.rows.rows[r][static_cast<std::size_t>(flag)], 4.0) << "row " << r << " of the undamaged play-back";

    std::printf("%s: the undamaged play-back wrote %zu rows; %zu damaged cases\n", example.c_str(),
                base.rows.rows.size(), cases.size() - 1);
    std::string faults;
    for (std::size_t i = 1; i < cases.size(); ++i) {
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
            if (o.path.empty() || o.err.find(o.path) == std::string::npos)
                fault = "the start-up ended (status " + std::to_string(o.end.status) + ") without naming the file";
        } else {
            fault = changedRows(base.rows, o.rows);
        }
        const std::string verdict = o.shutDown || o.end.status != 0 ? "start-up ended" : "ran";
        if (only != nullptr) std::cout << what << ": " << verdict << "\n" << o.err.substr(0, 4000) << std::endl;
        if (!fault.empty()) faults += "  " + what + " (" + verdict + "): " + fault + "\n";
    }
    EXPECT_EQ(faults, "") << "damaged files that changed a reported number or were not named";
}

INSTANTIATE_TEST_SUITE_P(Examples, DamagedRecordings,
                         ::testing::Values("sim", "sim2", "sim-basis", "fennick", "vonker", "gorvath", "playback"),
                         [](const auto& info) {
                             std::string name = info.param;
                             for (char& ch : name) ch = ch == '-' ? '_' : ch;
                             return name;
                         });

}  // namespace
