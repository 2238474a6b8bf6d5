// Start-up of the data files and spectra records on the simulated
// instrument's configuration: the manager under the data root, two records
// whatever the laser count, play-back recordings opened for reading, and the
// data files opened when the run starts.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "app/vrelwin.h"
#include "io/rtdacquisition.h"
#include "logging/filehandlemanager.h"
#include "logging/spectraio.h"
#include "tests/app/scratchconfig.h"

namespace {

namespace fs = std::filesystem;
using scratchconfig::readText;

// A copy of config/sim in a scratch folder with a data root beside it; the
// bootstrap text and the run mode can be changed.
class Config : public scratchconfig::ScratchConfig {
public:
    Config(const std::string& runMode, std::vector<std::pair<std::string, std::string>> bootEdits = {})
        : ScratchConfig(scratchconfig::Options().runMode(runMode).bootEdits(std::move(bootEdits))) {}

    // Runs the start-up; returns standard output.
    std::string start(TMainForm& form) const { return scratchconfig::startUp(form, bootPath(), false).out; }
};

void writeRecording(const fs::path& path, double firstTime) {
    SpectraIO out;
    out.open(path.string(), std::ios::out);
    for (int r = 0; r < 3; ++r) {
        out.setTimeStamp(firstTime + r);
        out.setSpectra({1.0, 2.0, 3.0});
        out.writeData();
    }
}

TEST(InitIOObjects, SimulationOpensTheFlowFileUnderTheDataRoot) {
    Config config("1");
    TMainForm form;
    const std::string out = config.start(form);
    EXPECT_NE(out.find("Initializing I/O system.\n"), std::string::npos);
    const VRELDAQType& d = form.daqRecord;
    ASSERT_NE(d.fileHandleManager, nullptr);
    EXPECT_EQ(d.fileHandleManager->filePrefix, "SIM_");
    EXPECT_EQ(d.fileHandleManager->outputRoot, (config.dir() / "data").string());
    ASSERT_EQ(d.spectraFiles.size(), 2u);
    EXPECT_FALSE(d.spectraFiles[0]->isOpen());  // not in play-back, whatever "spectra0" says
    EXPECT_FALSE(d.spectraFiles[1]->isOpen());

    // The run started: its flow file is open in today's folder.
    EXPECT_TRUE(d.fileHandleManager->filesOpen());
    EXPECT_TRUE(fs::exists(d.fileHandleManager->flowFilePath));
    EXPECT_EQ(d.fileHandleManager->flowFileName.rfind("SIM_", 0), 0u);

    // Stopping the run closes the files and rewrites the settings unchanged.
    const std::string settingsBefore = readText(config.dir() / "datafiles.ini");
    StopDAQ(&form.daqRecord);
    EXPECT_FALSE(d.fileHandleManager->filesOpen());
    EXPECT_EQ(readText(config.dir() / "datafiles.ini"), settingsBefore);
}

TEST(InitIOObjects, PlayBackOpensOneRecordingPerLaserFromTheStart) {
    for (const int lasers : {1, 2}) {
        SCOPED_TRACE(lasers);
        Config config("2", {{"NUM_LASERS +1", "NUM_LASERS " + std::to_string(lasers)},
                            {"dataFilePrefix +SIM_ [^\n]*\n", ""}});
        writeRecording(config.dir() / "playback0.sp", 10);
        writeRecording(config.dir() / "playback1.sp", 20);
        TMainForm form;
        config.start(form);
        const VRELDAQType& d = form.daqRecord;
        ASSERT_EQ(d.spectraFiles.size(), 2u);
        ASSERT_TRUE(d.spectraFiles[0]->isOpen());
        EXPECT_EQ(d.spectraFiles[1]->isOpen(), lasers == 2);
        ASSERT_TRUE(d.spectraFiles[0]->readData());
        EXPECT_EQ(d.spectraFiles[0]->getTimeStamp(), 10);  // the first record comes first
        if (lasers == 2) {
            ASSERT_TRUE(d.spectraFiles[1]->readData());
            EXPECT_EQ(d.spectraFiles[1]->getTimeStamp(), 20);
        }
        // Without "dataFilePrefix" the names start with the date.
        EXPECT_TRUE(FileHandleManager::isDayFolderName(d.fileHandleManager->flowFileName.substr(0, 9)));
    }
}

TEST(InitIOObjectsDeathTest, MissingDataRootEndsTheStartUpWithAFailureStatus) {
    Config config("1");
    ::setenv("VREL_DATA_ROOT", (config.dir() / "absent").c_str(), 1);
    auto run = [&] {
        TMainForm form;
        config.start(form);
        std::exit(0);
    };
    EXPECT_EXIT(run(), testing::ExitedWithCode(1), "Output directory .*absent doesn't exist.\nShutting down!");
}

}  // namespace
