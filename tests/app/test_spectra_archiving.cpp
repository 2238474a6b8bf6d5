// The running program on config/sim saving spectra every fit, with a new
// data file every minute: zip never holds the tick. zip waits at a gate the
// test holds (a zip as slow as it wants, no clock involved) while the ticks
// go on and rows keep coming; a halt with zip still running gives its wait up
// at the bound, and the next start zips every spectra file whole.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "app/vrelwin.h"
#include "logging/filehandlemanager.h"
#include "platform/process/process.h"
#include "platform/system/clock.h"
#include "tests/app/scratchconfig.h"
#include "tests/logging/test_filehandlemanager_util.h"

namespace {

namespace fs = std::filesystem;
using scratchconfig::ScratchConfig;

std::vector<fs::path> filesUnder(const fs::path& root, const std::regex& name) {
    std::vector<fs::path> found;
    for (const auto& e : fs::recursive_directory_iterator(root)) {
        if (e.is_regular_file() && std::regex_match(e.path().filename().string(), name)) found.push_back(e.path());
    }
    std::sort(found.begin(), found.end());
    return found;
}

// The records of a spectra file's text: every one ends with "END".
int records(const std::string& text) {
    int n = 0;
    for (auto at = text.find("\nEND\n"); at != std::string::npos; at = text.find("\nEND\n", at + 1)) ++n;
    return n;
}

TEST(SpectraArchiving, ZipNeverHoldsTheTickAndTheNextStartZipsWhatAHaltLeft) {
    ScratchConfig config;
    std::string settings = scratchconfig::readText(config.dir() / "datafiles.ini");
    settings = std::regex_replace(settings, std::regex("SAVE_SPECTRA\tN"), "SAVE_SPECTRA\tY");
    settings = std::regex_replace(settings, std::regex("SAVE_SPECTRA_N_FITS\t10"), "SAVE_SPECTRA_N_FITS\t1");
    settings = std::regex_replace(settings, std::regex("NEW_FILE_INTERVAL\t60"), "NEW_FILE_INTERVAL\t1");
    std::ofstream(config.dir() / "datafiles.ini") << settings;
    const fs::path data = config.root() / "data";
    vrel::clock::VirtualClock clock(1.7e9);
    vrel::clock::set(&clock);
    dftest::HeldRunner held;
    vrel::process::setRunner(&held);
    dftest::RealRunnerAtEnd restore;

    {
        TMainForm form;
        scratchconfig::startUp(form, config.bootPath());
        // Four minutes of ticks, two seconds apart on the virtual clock.
        for (int tick = 0; tick < 120; ++tick) {
            form.DoTimer1();
            clock.advance(2.0);
        }
        for (const auto& argv : held.waited) ADD_FAILURE() << "the tick waited for " << argv[0];
        // Every data file got its rows while zip waited, and every spectra
        // file its records.
        const auto flowFiles = filesUnder(data, std::regex(".*_f[0-9]{4}\\.txt"));
        ASSERT_GE(flowFiles.size(), 4u);
        for (std::size_t i = 0; i + 1 < flowFiles.size(); ++i) {
            const std::string text = scratchconfig::readText(flowFiles[i]);
            EXPECT_GE(std::count(text.begin(), text.end(), '\n'), 10) << flowFiles[i];
            EXPECT_GE(records(scratchconfig::readText(flowFiles[i].string() + ".spa")), 10) << flowFiles[i];
        }
        EXPECT_EQ(held.starts.size(), 1u);  // the first zip waits; the rest wait behind it

        // A halt with zip still running: its wait is given up at the bound.
        form.daqRecord.fileHandleManager->setFinishTimeout(0.2);
        testing::internal::CaptureStderr();
        form.HaltAcquisition();
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_NE(err.find("Archiving did not end within 0.2 s"), std::string::npos) << err;
    }
    const auto left = filesUnder(data, std::regex(".*\\.txt\\.spa"));
    ASSERT_GE(left.size(), 4u);
    std::vector<std::string> texts;
    for (const auto& path : left) texts.push_back(scratchconfig::readText(path));
    for (const auto& argv : held.waited) ADD_FAILURE() << "the halt waited for " << argv[0];
    held.release();
    vrel::process::setRunner(nullptr);

    // The next start zips them (and its own halt zips its new files).
    {
        TMainForm form;
        testing::internal::CaptureStderr();
        scratchconfig::startUp(form, config.bootPath(), false);
        form.HaltAcquisition();
        testing::internal::GetCapturedStderr();
    }
    vrel::clock::set(nullptr);
    EXPECT_EQ(filesUnder(data, std::regex(".*\\.sp[ab]")), std::vector<fs::path>{});
    for (std::size_t i = 0; i < left.size(); ++i) {
        const std::string dir = dftest::unzipInto(left[i].string() + ".zip", (config.root() / "unzipped").string() +
                                                                                 std::to_string(i));
        EXPECT_EQ(scratchconfig::readText(fs::path(dir) / left[i].filename()), texts[i]) << left[i];
    }
}

}  // namespace
