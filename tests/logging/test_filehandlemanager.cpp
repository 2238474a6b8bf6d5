// The data-file manager: names, settings file, writers, close with the real
// zip and gpg, the disk rule and the failures it must survive.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <functional>
#include <map>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "logging/filehandlemanager.h"
#include "platform/process/process.h"
#include "platform/system/clock.h"
#include "test_filehandlemanager_util.h"

namespace {

using namespace dftest;

constexpr double k05Mar2007 = 1173085443.0;         // 2007-03-05 09:04:03 UTC
constexpr double k05Mar2007Late = 1173139199.0;     // 2007-03-05 23:59:59 UTC

class DataFiles : public ::testing::Test {
protected:
    void SetUp() override {
        root = scratch.sub("data");
        ini = scratch.sub("ini");
        tmp = scratch.sub("tmp");
        const char* old = std::getenv("TMPDIR");
        if (old != nullptr) oldTmpdir = old;
        ::setenv("TMPDIR", tmp.c_str(), 1);
        clock.setWall(k05Mar2007);
        vrel::clock::set(&clock);
    }
    void TearDown() override {
        vrel::clock::set(nullptr);
        if (oldTmpdir.empty()) ::unsetenv("TMPDIR"); else ::setenv("TMPDIR", oldTmpdir.c_str(), 1);
    }

    std::unique_ptr<FileHandleManager> make(const std::string& settings = settingsText(),
                                            const std::string& prefix = "x") {
        writeFile(ini + "/datafiles.ini", settings);
        return std::make_unique<FileHandleManager>(ini, "datafiles.ini", root, prefix);
    }

    Scratch scratch;
    std::string root, ini, tmp, oldTmpdir;
    vrel::clock::VirtualClock clock;
};

// ------------------------------------------------------------------ names

TEST(DataFileNames, FirstFreeNumberFromTheListings) {
    struct Case {
        std::vector<std::string> flow, batch;
        std::string flowName, batchName;
    };
    std::vector<std::string> full;
    for (int n = 0; n <= 9999; ++n) full.push_back("x05Mar2007_f" + FileHandleManager::fileNumToString_(n) + ".txt.zip");
    const Case cases[] = {
        {{".", ".."}, {".", ".."}, "x05Mar2007_f0000.txt", "x05Mar2007_b0000.txt"},
        // a gap left by a deleted file is filled
        {{"x05Mar2007_f0000.txt.zip", "x05Mar2007_f0002.txt.zip"}, {}, "x05Mar2007_f0001.txt", "x05Mar2007_b0000.txt"},
        // a header-only text file keeps its number
        {{"x05Mar2007_f0000.txt"}, {}, "x05Mar2007_f0001.txt", "x05Mar2007_b0000.txt"},
        // batch numbers are chosen against the batch listing only
        {{"x05Mar2007_f0000.txt.zip"}, {"x05Mar2007_b0000.txt", "x05Mar2007_b0001.txt", "x05Mar2007_b_tmp.txt"},
         "x05Mar2007_f0001.txt", "x05Mar2007_b0002.txt"},
        // other dates, prefixes and the spectra files do not count
        {{"x04Mar2007_f0000.txt.zip", "y05Mar2007_f0000.txt", "x05Mar2007_f0000.txt.spa.zip"}, {},
         "x05Mar2007_f0000.txt", "x05Mar2007_b0000.txt"},
        // past 9999 the number takes five digits
        {full, {}, "x05Mar2007_f10000.txt", "x05Mar2007_b0000.txt"},
    };
    for (const Case& c : cases) {
        std::string flow, batch;
        FileHandleManager::genUniqueFileNames_(flow, batch, c.flow, c.batch, "x", "05Mar2007");
        EXPECT_EQ(flow, c.flowName);
        EXPECT_EQ(batch, c.batchName);
    }
    EXPECT_EQ(FileHandleManager::fileNumToString_(7), "0007");
    EXPECT_EQ(FileHandleManager::fileNumToString_(12345), "12345");
}

TEST(DataFileNames, ExtensionsAndDayFolders) {
    EXPECT_EQ(FileHandleManager::getFileExt_("rates.ini"), "ini");
    EXPECT_EQ(FileHandleManager::getFileExt_("config.INI"), "INI");
    EXPECT_EQ(FileHandleManager::getFileExt_("a.ini.bak"), "bak");
    EXPECT_EQ(FileHandleManager::getFileExt_("noext"), "");
    for (const char* yes : {"05Mar2007", "31Dec1999", "01Jan2026"}) EXPECT_TRUE(FileHandleManager::isDayFolderName(yes));
    for (const char* no : {"archive", "5Mar2007", "05mar2007", "00Mar2007", "32Mar2007", "05Mar07", "05Mar2007x",
                           "05Xyz2007", "05Mar2007.zip"}) {
        EXPECT_FALSE(FileHandleManager::isDayFolderName(no)) << no;
    }
}

// --------------------------------------------------------------- settings

TEST_F(DataFiles, SettingsFileParseTable) {
    writeFile(ini + "/mixed.ini", readFile(std::string(VREL_TEST_DATA_DIR) + "/fhm_settings_mixed.ini"));
    testing::internal::CaptureStderr();
    FileHandleManager m(ini, "mixed.ini", root, "x");
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(m.SAVE_SPECTRA);          // key in any case, value "y"
    EXPECT_FALSE(m.PRINT_ALL_PARAMS);     // "Yes" is not "Y"
    EXPECT_EQ(m.NEW_FILE_INTERVAL, 60);   // "60 minutes"
    EXPECT_EQ(m.TIME_STAMP_FORMAT, 4);    // last line wins; the indented "#" line is no key
    EXPECT_EQ(m.DELIMITER, 3);
    EXPECT_EQ(m.getDelimiter(), "DELERR");
    EXPECT_EQ(m.SAVE_SPECTRA_N_FITS, 7);
    EXPECT_EQ(m.OUTPUT_DATA_N_FITS, 12);
    EXPECT_FALSE(m.SAVE_INI_FILES);
    EXPECT_FALSE(m.ENCRYPT_INI_FILES);    // "YES"
    EXPECT_TRUE(m.ERASE_OLD_FILES);
    EXPECT_EQ(m.MIN_DISK_SPACE, 25);      // last line without a line feed
    EXPECT_EQ(err, "");                   // every setting was given
}

TEST_F(DataFiles, GarbageValuesAreRefusedAndMissingSettingsTakeDefaults) {
    writeFile(ini + "/garbage.ini", readFile(std::string(VREL_TEST_DATA_DIR) + "/fhm_settings_garbage.ini"));
    testing::internal::CaptureStderr();
    FileHandleManager m(ini, "garbage.ini", root, "x");
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(m.TIME_STAMP_FORMAT, 0);
    EXPECT_EQ(m.NEW_FILE_INTERVAL, 60);
    EXPECT_EQ(m.DELIMITER, 0);
    EXPECT_EQ(m.SAVE_SPECTRA_N_FITS, 1);
    EXPECT_EQ(m.MIN_DISK_SPACE, 10);
    EXPECT_EQ(m.OUTPUT_DATA_N_FITS, 1);
    EXPECT_FALSE(m.PRINT_ALL_PARAMS);
    EXPECT_FALSE(m.SAVE_SPECTRA);
    for (const char* key : {"TIME_STAMP_FORMAT abc", "NEW_FILE_INTERVAL\"", "DELIMITER ,,", "SAVE_SPECTRA_N_FITS 0",
                            "MIN_DISK_SPACE 250", "OUTPUT_DATA_N_FITS 99999999999999", "PRINT_ALL_PARAMS\""}) {
        EXPECT_NE(err.find(std::string("\"") + key), std::string::npos) << key << "\n" << err;
    }

    testing::internal::CaptureStderr();
    writeFile(ini + "/short.ini", "SAVE_INI_FILES N\n");
    FileHandleManager shortFile(ini, "short.ini", root, "x");
    const std::string shortErr = testing::internal::GetCapturedStderr();
    EXPECT_NE(shortErr.find("NEW_FILE_INTERVAL not given; 60 taken."), std::string::npos) << shortErr;
    EXPECT_NE(shortErr.find("ERASE_OLD_FILES not given; N taken."), std::string::npos);
    EXPECT_EQ(shortErr.find("OUTPUT_DATA_N_FITS"), std::string::npos);  // never written back, so never missed

    testing::internal::CaptureStderr();
    FileHandleManager missing(ini, "absent.ini", root, "x");
    EXPECT_NE(testing::internal::GetCapturedStderr().find("Can't open " + ini + "/absent.ini"), std::string::npos);
    EXPECT_TRUE(missing.SAVE_INI_FILES);
    EXPECT_EQ(missing.NEW_FILE_INTERVAL, 60);

    // A settings file that cannot be written is reported.
    testing::internal::CaptureStderr();
    FileHandleManager nowhere(ini + "/no-such-folder", "datafiles.ini", root, "x");
    nowhere.writeIni();
    EXPECT_NE(testing::internal::GetCapturedStderr().find("Can't write " + ini + "/no-such-folder/datafiles.ini"),
              std::string::npos);
}

TEST_F(DataFiles, WriteIniGivesTheLayoutAndReadsBack) {
    const std::string golden = readFile(std::string(VREL_TEST_DATA_DIR) + "/fhm_settings_golden.ini");
    auto m = make(settingsText({{"OUTPUT_DATA_N_FITS", "12"}}));
    m->TIME_STAMP_FORMAT = 2;
    m->NEW_FILE_INTERVAL = 30;
    m->PRINT_ALL_PARAMS = true;
    m->DELIMITER = 1;
    m->SAVE_SPECTRA = false;
    m->SAVE_SPECTRA_N_FITS = 5;
    m->SAVE_INI_FILES = true;
    m->ENCRYPT_INI_FILES = false;
    m->ERASE_OLD_FILES = true;
    m->MIN_DISK_SPACE = 15;
    m->writeIni();
    EXPECT_EQ(readFile(ini + "/datafiles.ini"), golden);  // no OUTPUT_DATA_N_FITS line
    EXPECT_EQ(modeOf(ini + "/datafiles.ini") & 0777, 0644u & modeOf(ini + "/datafiles.ini"));

    testing::internal::CaptureStderr();
    FileHandleManager back(ini, "datafiles.ini", root, "x");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(back.TIME_STAMP_FORMAT, 2);
    EXPECT_EQ(back.NEW_FILE_INTERVAL, 30);
    EXPECT_TRUE(back.PRINT_ALL_PARAMS);
    EXPECT_EQ(back.getDelimiter(), "\t");
    EXPECT_FALSE(back.SAVE_SPECTRA);
    EXPECT_EQ(back.SAVE_SPECTRA_N_FITS, 5);
    EXPECT_TRUE(back.SAVE_INI_FILES);
    EXPECT_FALSE(back.ENCRYPT_INI_FILES);
    EXPECT_TRUE(back.ERASE_OLD_FILES);
    EXPECT_EQ(back.MIN_DISK_SPACE, 15);
    // Rewritten as a new file renamed over the old one: no stray temporary.
    EXPECT_EQ(namesIn(ini), (std::set<std::string>{"datafiles.ini"}));
}

TEST(DataFileDelimiter, ByNumber) {
    Scratch s;
    writeFile(s.path() + "/d.ini", settingsText());
    FileHandleManager m(s.path(), "d.ini", s.path(), "");
    const std::pair<int, std::string> table[] = {{0, ","}, {1, "\t"}, {2, " "}, {3, "DELERR"}, {-1, "DELERR"}};
    for (const auto& [n, text] : table) {
        m.DELIMITER = n;
        EXPECT_EQ(m.getDelimiter(), text);
    }
}

// ------------------------------------------------------- open and write

TEST_F(DataFiles, OpeningMakesDayFoldersAndNamesWithModes) {
    const mode_t oldMask = ::umask(077);  // modes must not depend on the creation mask
    auto m = make();
    m->openFiles(false);
    ::umask(oldMask);
    EXPECT_EQ(m->dayDir, root + "/05Mar2007");
    EXPECT_EQ(m->flowFileName, "x05Mar2007_f0000.txt");
    EXPECT_EQ(m->flowFilePath, root + "/05Mar2007/flow/x05Mar2007_f0000.txt");
    EXPECT_EQ(m->batchFileName, "x05Mar2007_b0000.txt");
    EXPECT_EQ(m->archiveZipPath, root + "/archive/05Mar2007.zip");
    for (const char* d : {"/05Mar2007", "/05Mar2007/flow", "/05Mar2007/batch", "/archive"}) {
        EXPECT_EQ(modeOf(root + d), 0755u) << d;
    }
    EXPECT_EQ(modeOf(m->flowFilePath), 0644u);
    EXPECT_FALSE(fs::exists(m->batchFilePath));  // only the files of the mode are opened
}

TEST_F(DataFiles, RowsAreFlushedAndNeverSentToAClosedStream) {
    auto m = make();
    m->openFiles(false);
    m->writeHeaderToFlowFile("Time,CH4\n");
    EXPECT_EQ(readFile(m->flowFilePath), "");  // headers wait for the first row
    m->writeDataToFlowFile("1,2\n");
    EXPECT_EQ(readFile(m->flowFilePath), "Time,CH4\n1,2\n");
    EXPECT_TRUE(m->flowDataWritten);

    // The batch flag may change before the files do: the row goes to the
    // open flow file instead of being lost.
    testing::internal::CaptureStderr();
    m->writeDataToBatchFile("3,4\n");
    m->writeDataToBatchFile("5,6\n");
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(readFile(m->flowFilePath), "Time,CH4\n1,2\n3,4\n5,6\n");
    EXPECT_NE(err.find("batch file is not open"), std::string::npos);
    EXPECT_EQ(err.find("batch file is not open"), err.rfind("batch file is not open"));  // said once
    EXPECT_FALSE(m->batchDataWritten);

    // With nothing open the text is reported, never written anywhere.
    m->closeAndDeleteFiles();
    testing::internal::CaptureStderr();
    m->writeDataToFlowFile("7,8\n");
    EXPECT_NE(testing::internal::GetCapturedStderr().find("No data file open"), std::string::npos);
}

TEST_F(DataFiles, BatchOpeningEmptiesTheTemporaryFile) {
    auto m = make();
    m->openFiles(true);
    m->writeDataToBatchFiletmp("old summary\n");
    m->openFiles(true);  // the previous batch file was never closed
    EXPECT_EQ(m->batchFileName, "x05Mar2007_b0001.txt");
    EXPECT_EQ(m->batchTmpFilePath, root + "/05Mar2007/batch/x05Mar2007_b_tmp.txt");
    m->writeDataToBatchFile("row\n");
    EXPECT_EQ(readFile(m->batchTmpFilePath), "");
}

TEST_F(DataFiles, CloseAndDeleteRemovesTheFilesOfTheMode) {
    auto m = make();
    m->openFiles(true);
    m->writeDataToBatchFile("row\n");
    m->writeDataToBatchFiletmp("summary\n");
    m->closeAndDeleteFiles();
    EXPECT_FALSE(fs::exists(m->batchFilePath));
    EXPECT_FALSE(fs::exists(m->batchTmpFilePath));
    EXPECT_FALSE(fs::exists(m->archiveZipPath));
    m->openFiles(false);
    m->closeAndDeleteFiles();
    EXPECT_FALSE(fs::exists(m->flowFilePath));
    m->closeAndDeleteFiles();  // nothing open: nothing happens
}

// ------------------------------------------------- close with zip and gpg

// The snapshot as the close must build it: a separator line per .ini file,
// then its content.
std::string expectedSnapshot(const std::vector<std::string>& files) {
    std::string s;
    for (const auto& p : files) s += "#=-=-=-=-=-=-=-=-=Start " + p + " =-=-=-=-=-=-=-=-=\n" + readFile(p);
    return s;
}

class DataFilesArchive : public DataFiles {
protected:
    void SetUp() override {
        DataFiles::SetUp();
        writeFile(ini + "/rates.ini", "RATE 1\n");
        writeFile(ini + "/config.INI", "not in the snapshot\n");
        writeFile(ini + "/notes.ini.bak", "not in the snapshot\n");
        writeFile(ini + "/" + FileHandleManager::kPassphraseFile, "tarnivel\n");
        ::chmod((ini + "/" + FileHandleManager::kPassphraseFile).c_str(), 0600);
    }
    std::vector<std::string> snapshotFiles(const FileHandleManager& m) { return m.iniFiles; }
};

TEST_F(DataFilesArchive, FlowCloseZipsTheFileAndAddsItToTheDailyArchive) {
    auto m = make();
    ASSERT_EQ(m->iniFiles.size(), 2u);  // datafiles.ini and rates.ini, not config.INI
    m->openFiles(false);
    m->writeHeaderToFlowFile("Time,CH4\n");
    m->writeDataToFlowFile("1,2\n");
    const std::string name = m->flowFileName;
    const std::string snapshot = expectedSnapshot(m->iniFiles);
    m->closeFiles();

    EXPECT_FALSE(fs::exists(m->flowFilePath));
    ASSERT_TRUE(fs::exists(m->flowFilePath + ".zip"));
    const std::string own = unzipInto(m->flowFilePath + ".zip", scratch.path() + "/own");
    EXPECT_EQ(readFile(own + "/" + name), "Time,CH4\n1,2\n" + snapshot);
    const std::string daily = unzipInto(m->archiveZipPath, scratch.path() + "/daily");
    EXPECT_EQ(namesIn(daily), (std::set<std::string>{name}));
    EXPECT_EQ(readFile(daily + "/" + name), "Time,CH4\n1,2\n" + snapshot);
    EXPECT_NE(snapshot.find("#=-=-=-=-=-=-=-=-=Start " + ini + "/rates.ini =-=-=-=-=-=-=-=-=\nRATE 1\n"),
              std::string::npos);
    EXPECT_TRUE(namesIn(tmp).empty());  // the snapshot is gone

    // The next file of the day takes the next number and joins the archive.
    m->openFiles(false);
    EXPECT_EQ(m->flowFileName, "x05Mar2007_f0001.txt");
    m->writeDataToFlowFile("3,4\n");
    m->closeFiles();
    EXPECT_EQ(namesIn(unzipInto(m->archiveZipPath, scratch.path() + "/daily2")),
              (std::set<std::string>{name, "x05Mar2007_f0001.txt"}));
}

// The snapshot is encrypted without a plain copy ever reaching the disk:
// gpg reads the passphrase and then the text on its standard input, fed a
// piece at a time beside the caller (the snapshot here is larger than a
// pipe holds).
TEST_F(DataFilesArchive, EncryptedSnapshotDecryptsWithTheSettingsPassphrase) {
    GpgHome home(scratch.path());
    std::string big;
    for (int n = 0; big.size() < 100000; ++n) big += "LINE " + std::to_string(n) + " of a large settings file\n";
    writeFile(ini + "/big.ini", big);
    auto m = make(settingsText({{"ENCRYPT_INI_FILES", "Y"}}));
    m->setTools({"/usr/bin/zip", "/usr/bin/gpg", home.path()});
    m->setBackgroundArchiving(true);

    // Files holding the snapshot's separator line, under the scratch folder
    // (data root, temporary folder) or new in the working folder.
    const std::set<std::string> workingFolderBefore = namesIn(fs::current_path().string());
    auto plainCopies = [this, workingFolderBefore] {
        std::vector<std::string> found;
        auto look = [&](const fs::path& file) {
            if (fs::is_regular_file(file) && readFile(file.string()).find("=-=-=-=-=Start ") != std::string::npos) {
                found.push_back(file.string());
            }
        };
        for (const auto& e : fs::recursive_directory_iterator(scratch.path())) look(e.path());
        for (const auto& e : fs::directory_iterator(fs::current_path())) {
            if (workingFolderBefore.count(e.path().filename().string()) == 0) look(e.path());
        }
        return found;
    };
    struct Recorder : vrel::process::Runner {
        vrel::process::SpawnRunner real;
        std::function<std::vector<std::string>()> plainCopies;
        std::vector<std::vector<std::string>> calls;
        std::vector<std::string> inputs;
        std::vector<std::string> copiesSeen;
        vrel::process::Outcome run(const std::vector<std::string>& argv,
                                   const std::optional<std::string>& input) override {
            return real.run(argv, input);
        }
        vrel::process::Started start(const std::vector<std::string>& argv,
                                     const std::optional<std::string>& input) override {
            calls.push_back(argv);
            inputs.push_back(input.value_or(""));
            for (const auto& copy : plainCopies()) copiesSeen.push_back(copy);
            return real.start(argv, input);
        }
    } recorder;
    recorder.plainCopies = plainCopies;
    vrel::process::setRunner(&recorder);
    RealRunnerAtEnd restore;

    m->openFiles(false);
    m->writeDataToFlowFile("1,2\n");
    const std::string name = m->flowFileName;
    const std::string snapshot = expectedSnapshot(m->iniFiles);
    ASSERT_GT(snapshot.size(), 65536u);
    m->closeFiles();
    EXPECT_TRUE(m->archivingPending());
    m->finishArchiving();
    vrel::process::setRunner(nullptr);

    ASSERT_EQ(recorder.calls.size(), 3u);  // gpg, zip into the archive, zip of its own
    EXPECT_EQ(recorder.calls[0][0], "/usr/bin/gpg");
    EXPECT_TRUE(recorder.inputs[0] == "tarnivel\n" + snapshot);
    EXPECT_EQ(recorder.copiesSeen, std::vector<std::string>{});
    EXPECT_EQ(plainCopies(), std::vector<std::string>{});
    for (const auto& call : recorder.calls) {
        for (const auto& arg : call) EXPECT_EQ(arg.find("tarnivel"), std::string::npos);
    }

    const std::string text = readFile(unzipInto(m->archiveZipPath, scratch.path() + "/daily") + "/" + name);
    ASSERT_EQ(text.rfind("1,2\n-----BEGIN PGP MESSAGE-----", 0), 0u) << text;
    EXPECT_EQ(text.find("RATE 1"), std::string::npos);  // no plain snapshot
    EXPECT_TRUE(decrypt(text.substr(4), "tarnivel", home.path(), scratch.path()) == snapshot);
    EXPECT_TRUE(namesIn(tmp).empty());  // nothing in the system's temporary folder
    EXPECT_EQ(namesIn(root), (std::set<std::string>{"05Mar2007", "archive"}));  // plain and encrypted removed
}

TEST_F(DataFilesArchive, NoPassphraseMeansNoSnapshotButTheFileIsArchived) {
    fs::remove(ini + "/" + FileHandleManager::kPassphraseFile);
    auto m = make(settingsText({{"ENCRYPT_INI_FILES", "Y"}}));
    m->openFiles(false);
    m->writeDataToFlowFile("1,2\n");
    const std::string name = m->flowFileName;
    testing::internal::CaptureStderr();
    m->closeFiles();
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("no archive passphrase"), std::string::npos) << err;
    EXPECT_EQ(readFile(unzipInto(m->archiveZipPath, scratch.path() + "/daily") + "/" + name), "1,2\n");
    EXPECT_TRUE(namesIn(tmp).empty());
}

TEST_F(DataFilesArchive, PassphraseFileReadableByOthersIsTightened) {
    GpgHome home(scratch.path());
    const std::string pass = ini + "/" + FileHandleManager::kPassphraseFile;
    ::chmod(pass.c_str(), 0644);
    auto m = make(settingsText({{"ENCRYPT_INI_FILES", "Y"}}));
    m->setTools({"/usr/bin/zip", "/usr/bin/gpg", home.path()});
    m->openFiles(false);
    m->writeDataToFlowFile("1,2\n");
    testing::internal::CaptureStderr();
    m->closeFiles();
    EXPECT_NE(testing::internal::GetCapturedStderr().find("its mode is now 0600"), std::string::npos);
    EXPECT_EQ(modeOf(pass), 0600u);
    EXPECT_NE(readFile(m->flowFilePath + ".zip").size(), 0u);
}

TEST_F(DataFilesArchive, HeaderOnlyFileIsLeftUnarchived) {
    auto m = make();
    m->openFiles(false);
    m->writeHeaderToFlowFile("Time,CH4\n");
    m->closeFiles();
    EXPECT_EQ(readFile(m->flowFilePath), "Time,CH4\n");
    EXPECT_EQ(modeOf(m->flowFilePath), 0444u);  // finished: later openings leave it alone
    EXPECT_FALSE(fs::exists(m->flowFilePath + ".zip"));
    EXPECT_FALSE(fs::exists(m->archiveZipPath));
    m->closeFiles();  // a second close does nothing
    EXPECT_FALSE(fs::exists(m->archiveZipPath));
    m->openFiles(false);
    EXPECT_EQ(m->flowFileName, "x05Mar2007_f0001.txt");
}

TEST_F(DataFilesArchive, BatchClosePutsTheSummaryFirst) {
    for (const bool saveIni : {true, false}) {
        SCOPED_TRACE(saveIni);
        auto m = make(settingsText({{"SAVE_INI_FILES", saveIni ? "Y" : "N"}}));
        m->openFiles(true);
        m->writeHeaderToBatchFile("Time,CH4\n");
        m->writeDataToBatchFile("1,2\n");
        m->writeDataToBatchFiletmp("Batch result: 2 ppm\n");
        const std::string name = m->batchFileName;
        const std::string snapshot = saveIni ? expectedSnapshot(m->iniFiles) : "";
        m->closeFiles();
        const std::string expected = "Batch result: 2 ppm\nTime,CH4\n1,2\n" + snapshot;
        EXPECT_EQ(readFile(m->batchFilePath), expected);  // stays as text
        EXPECT_EQ(modeOf(m->batchFilePath), 0644u);
        EXPECT_TRUE(fs::exists(m->batchTmpFilePath));
        const std::string daily = unzipInto(m->archiveZipPath, scratch.path() + "/daily" + name);
        EXPECT_EQ(readFile(daily + "/" + name), expected);
        EXPECT_EQ(namesIn(daily).count(fs::path(m->batchTmpFilePath).filename().string()), 0u);
        EXPECT_EQ(namesIn(m->batchDir).size(), 2u + (saveIni ? 0u : 1u));  // no stray rewrite temporaries
    }
}

TEST_F(DataFilesArchive, FilesOpenedBeforeMidnightStayInTheirDay) {
    clock.setWall(k05Mar2007Late);
    auto m = make();
    m->openFiles(false);
    m->writeDataToFlowFile("1,2\n");
    clock.advance(2.0);  // 06Mar2007
    m->closeFiles();
    EXPECT_TRUE(fs::exists(root + "/05Mar2007/flow/x05Mar2007_f0000.txt.zip"));
    EXPECT_TRUE(fs::exists(root + "/archive/05Mar2007.zip"));
    m->openFiles(false);
    EXPECT_EQ(m->flowFilePath, root + "/06Mar2007/flow/x06Mar2007_f0000.txt");
    EXPECT_EQ(m->archiveZipPath, root + "/archive/06Mar2007.zip");
}

TEST_F(DataFilesArchive, FailingZipLeavesTheDataFileInPlace) {
    auto m = make();
    m->setTools({"/nonexistent/zip", "/usr/bin/gpg", ""});
    m->openFiles(false);
    m->writeDataToFlowFile("1,2\n");
    testing::internal::CaptureStderr();
    m->closeFiles();
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("Command failed (status -1): /nonexistent/zip -j"), std::string::npos) << err;
    EXPECT_EQ(readFile(m->flowFilePath).rfind("1,2\n#=-=", 0), 0u);
}

// A day's archive that zip cannot update: the flow file is not moved into
// a zip of its own (which would leave it out of the day's archive for good)
// and the archive stays as it was.
TEST_F(DataFilesArchive, FlowFileStaysTextWhenTheDayArchiveRefusesIt) {
    auto m = make();
    m->openFiles(false);
    writeFile(m->archiveZipPath, "not a zip");
    m->writeDataToFlowFile("1,2\n");
    testing::internal::CaptureStderr();
    testing::internal::CaptureStdout();
    m->closeFiles();
    testing::internal::GetCapturedStdout();
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("Command failed (status "), std::string::npos) << err;
    EXPECT_EQ(readFile(m->flowFilePath).rfind("1,2\n#=-=", 0), 0u);
    EXPECT_FALSE(fs::exists(m->flowFilePath + ".zip"));
    EXPECT_EQ(readFile(m->archiveZipPath), "not a zip");
    EXPECT_EQ(namesIn(root + "/archive"), (std::set<std::string>{"05Mar2007.zip"}));  // no work folder left
}

// zip or gpg that never ends: the wait for them is bounded, the program is
// stopped, the files left are named, and the next start archives them. The
// halt and the destructor both wait this way.
TEST_F(DataFilesArchive, ArchivingThatNeverEndsIsStoppedAndLeftForTheNextStart) {
    const std::string stuck = scratch.path() + "/stuck-zip";
    writeFile(stuck, "#!/bin/sh\ntrap '' TERM\nwhile :; do sleep 1; done\n");  // deaf to SIGTERM
    fs::permissions(stuck, fs::perms::owner_all);
    std::vector<std::string> left;
    for (const bool viaDestructor : {false, true}) {
        SCOPED_TRACE(viaDestructor);
        auto m = make(settingsText({{"SAVE_INI_FILES", "N"}}));
        m->setTools({stuck, "/usr/bin/gpg", ""});
        m->setBackgroundArchiving(true);
        m->setFinishTimeout(0.3);
        m->openFiles(false);
        m->writeDataToFlowFile("1,2\n");
        left.push_back(m->flowFilePath);
        m->closeFiles();
        testing::internal::CaptureStderr();
        if (viaDestructor) {
            m.reset();
        } else {
            m->finishArchiving();
            EXPECT_FALSE(m->archivingPending());
        }
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_NE(err.find("Archiving did not end within 0.3 s; stopping " + stuck + " -j "), std::string::npos)
            << err;
        // The second manager's opening took up the first file again.
        const auto named = err.find(". Left for the next start:");
        ASSERT_NE(named, std::string::npos) << err;
        for (const auto& file : left) EXPECT_NE(err.find(" " + file, named), std::string::npos) << err;
        EXPECT_EQ(readFile(left.back()), "1,2\n");
        EXPECT_EQ(namesIn(root + "/archive"), std::set<std::string>{});  // its work folder is gone
    }

    auto next = make(settingsText({{"SAVE_INI_FILES", "N"}}));
    testing::internal::CaptureStdout();
    next->openFiles(false);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(namesIn(unzipInto(next->archiveZipPath, scratch.path() + "/daily")),
              (std::set<std::string>{"x05Mar2007_f0000.txt", "x05Mar2007_f0001.txt"}));
    for (const auto& file : left) EXPECT_FALSE(fs::exists(file)) << file;  // in their own zips now
}

// A wait given up at a halt leaves the configuration snapshots of the closes
// queued behind the program it stopped: they are kept, and the next opening
// (the restart after the halt) appends them, encrypted, before archiving
// their files. Here zip never ends, so the second close's gpg never starts
// before the wait is given up.
TEST_F(DataFilesArchive, SnapshotsQueuedBehindAGivenUpWaitAreKeptForTheNextOpening) {
    GpgHome home(scratch.path());
    const std::string stuck = scratch.path() + "/stuck-zip";
    writeFile(stuck, "#!/bin/sh\ntrap '' TERM\nwhile :; do sleep 1; done\n");  // deaf to SIGTERM
    fs::permissions(stuck, fs::perms::owner_all);
    auto m = make(settingsText({{"ENCRYPT_INI_FILES", "Y"}}));
    m->setTools({stuck, "/usr/bin/gpg", home.path()});
    m->setBackgroundArchiving(true);
    m->setFinishTimeout(0.3);
    const std::map<std::string, std::string> rows{{"x05Mar2007_f0000.txt", "1,2\n"}, {"x05Mar2007_f0001.txt", "3,4\n"}};
    for (const auto& [name, row] : rows) {
        m->openFiles(false);
        ASSERT_EQ(m->flowFileName, name);
        m->writeDataToFlowFile(row);
        m->closeFiles();
    }
    const std::string second = m->flowDir + "/x05Mar2007_f0001.txt";
    const std::string snapshot = expectedSnapshot(m->iniFiles);
    testing::internal::CaptureStderr();
    m->finishArchiving();
    const std::string err = testing::internal::GetCapturedStderr();
    const auto kept = err.find("Configuration snapshots kept for the next opening:");
    EXPECT_NE(kept, std::string::npos) << err;
    EXPECT_NE(err.find(" " + second, kept == std::string::npos ? 0 : kept), std::string::npos) << err;

    m->setTools({"/usr/bin/zip", "/usr/bin/gpg", home.path()});
    m->setFinishTimeout(30.0);
    testing::internal::CaptureStdout();
    m->openFiles(false);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("Archiving " + second + " with its configuration snapshot, left when archiving was stopped."),
              std::string::npos) << out;
    m->finishArchiving();
    const std::string daily = unzipInto(m->archiveZipPath, scratch.path() + "/daily");
    EXPECT_EQ(namesIn(daily), (std::set<std::string>{"x05Mar2007_f0000.txt", "x05Mar2007_f0001.txt"}));
    for (const auto& [name, row] : rows) {
        const std::string text = readFile(daily + "/" + name);
        ASSERT_EQ(text.rfind(row + "-----BEGIN PGP MESSAGE-----", 0), 0u) << name << ": " << text;
        EXPECT_TRUE(decrypt(text.substr(row.size()), "tarnivel", home.path(), scratch.path()) == snapshot) << name;
        EXPECT_FALSE(fs::exists(m->flowDir + "/" + name)) << name;  // in its own zip
    }
    EXPECT_EQ(namesIn(root), (std::set<std::string>{"05Mar2007", "archive"}));  // no encrypted snapshot left
}

// -------------------------------------------------------- folders failing

TEST_F(DataFiles, DayFolderThatCannotBeMadeAtRotationIsRetriedLater) {
    auto m = make();
    m->openFiles(false);
    m->writeDataToFlowFile("1,2\n");
    m->closeFiles();

    clock.advance(86400.0);
    writeFile(root + "/06Mar2007", "a file where the day folder should go");
    testing::internal::CaptureStderr();
    EXPECT_TRUE(m->openFiles(false));  // the run goes on
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("Can't make directory " + root + "/06Mar2007"), std::string::npos) << err;
    EXPECT_FALSE(m->filesOpen());
    m->writeDataToFlowFile("lost row\n");  // reported, no crash
    m->closeFiles();

    fs::remove(root + "/06Mar2007");
    m->openFiles(false);
    EXPECT_TRUE(m->filesOpen());
    EXPECT_EQ(m->flowFilePath, root + "/06Mar2007/flow/x06Mar2007_f0000.txt");
}

TEST_F(DataFiles, MissingDataRootAtStartUpIsFatal) {
    writeFile(ini + "/datafiles.ini", settingsText());
    writeFile(root + "/plainfile", "");
    for (const std::string& dataRoot : {root + "/absent", root + "/plainfile"}) {
        auto m = std::make_unique<FileHandleManager>(ini, "datafiles.ini", dataRoot, "x");
        testing::internal::CaptureStderr();
        EXPECT_FALSE(m->openFiles(dataRoot.ends_with("plainfile")));
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_NE(err.find("Output directory " + dataRoot + " doesn't exist.\nShutting down!\n"), std::string::npos)
            << err;
        EXPECT_FALSE(m->filesOpen());
    }
}

// A data file that cannot be opened (here: a name longer than the file
// system takes) is reported; its rows are not marked written and nothing is
// archived. A data file removed behind the manager's back is not archived.
TEST_F(DataFiles, UnopenableOrVanishedFilesAreNotArchived) {
    auto tooLong = make(settingsText(), std::string(260, 'p'));
    testing::internal::CaptureStderr();
    tooLong->openFiles(false);
    tooLong->writeHeaderToFlowFile("Time\n");
    tooLong->writeDataToFlowFile("1,2\n");
    tooLong->closeFiles();
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("Can't open " + tooLong->flowFilePath + ": File name too long"), std::string::npos) << err;
    EXPECT_FALSE(tooLong->flowDataWritten);
    EXPECT_FALSE(fs::exists(tooLong->archiveZipPath));

    auto m = make();
    m->openFiles(false);
    m->writeDataToFlowFile("1,2\n");
    fs::remove(m->flowFilePath);
    testing::internal::CaptureStderr();
    m->closeFiles();
    EXPECT_NE(testing::internal::GetCapturedStderr().find("is missing: nothing to archive"), std::string::npos);
    EXPECT_FALSE(fs::exists(m->archiveZipPath));
    EXPECT_FALSE(fs::exists(m->flowFilePath + ".zip"));
}

// --------------------------------------------- after a power cut

// What power cuts leave on 04Mar2007 (a batch file cut after its report, a
// flow file cut while it took rows, one cut before its first row, our
// temporaries), beside what normal closes left there, and what the first
// opening on 05Mar2007 makes of it.
TEST_F(DataFiles, UnarchivedFilesOfEarlierRunsReachTheirDayArchive) {
    clock.setWall(k05Mar2007 - 86400.0);
    {
        auto earlier = make(settingsText({{"SAVE_INI_FILES", "N"}}));
        earlier->openFiles(true);  // b0000: closed and archived as usual
        earlier->writeHeaderToBatchFile("Time,CH4\n");
        earlier->writeDataToBatchFile("1,2\n");
        earlier->writeDataToBatchFiletmp("Result A\n");
        earlier->closeFiles();
        earlier->openFiles(false);  // f0000: closed without a row
        earlier->writeHeaderToFlowFile("Time,CH4\n");
        earlier->closeFiles();
    }
    const std::string day = root + "/04Mar2007";
    writeFile(day + "/batch/x04Mar2007_b0001.txt", "Time,CH4\n3,4\n");
    writeFile(day + "/batch/x04Mar2007_b_tmp.txt", "Result B\n");
    writeFile(day + "/flow/x04Mar2007_f0001.txt", "Time,CH4\n5,6\n");
    writeFile(day + "/flow/x04Mar2007_f0002.txt", "");
    writeFile(day + "/flow/notes.txt", "not ours\n");
    const std::string outside = scratch.sub("outside");
    writeFile(outside + "/rows.txt", "7,8\n");
    fs::create_symlink(outside + "/rows.txt", day + "/flow/x04Mar2007_f0003.txt");
    fs::create_directories(outside + "/day/flow");
    writeFile(outside + "/day/flow/x03Mar2007_f0000.txt", "9,10\n");
    fs::create_directory_symlink(outside + "/day", root + "/03Mar2007");
    // Temporaries of a cut: snapshot, zip's, a batch rewrite; and look-alikes kept.
    for (const std::string& t : {root + "/.vrel_snapshot_Ab12Cd", root + "/archive/ziAb12Cd",
                                 day + "/flow/ziXy12Zw", day + "/batch/x04Mar2007_b0001.txt.tmpQw12Er"}) {
        writeFile(t, "left by a cut");
    }
    // Empty zips under the names zip was about to write when cut: they hold
    // nothing and would make every later zip into them fail.
    writeFile(root + "/archive/02Mar2007.zip", "");
    writeFile(day + "/flow/x04Mar2007_f0001.txt.zip", "");
    writeFile(root + "/archive/zip-notes.txt", "kept");
    writeFile(root + "/.vrel_snapshot_kept", "kept");
    writeFile(outside + "/target", "kept");
    fs::create_symlink(outside + "/target", root + "/archive/ziLinked");

    clock.setWall(k05Mar2007);
    auto m = make();
    testing::internal::CaptureStdout();
    m->openFiles(false);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("Removed 6 stale temporary files under " + root + "."), std::string::npos) << out;
    EXPECT_NE(out.find("Archiving " + day + "/flow/x04Mar2007_f0001.txt"), std::string::npos) << out;

    const std::string daily = unzipInto(root + "/archive/04Mar2007.zip", scratch.path() + "/daily");
    EXPECT_EQ(namesIn(daily),
              (std::set<std::string>{"x04Mar2007_b0000.txt", "x04Mar2007_b0001.txt", "x04Mar2007_f0001.txt"}));
    EXPECT_EQ(readFile(daily + "/x04Mar2007_b0000.txt"), "Result A\nTime,CH4\n1,2\n");
    EXPECT_EQ(readFile(daily + "/x04Mar2007_b0001.txt"), "Result B\nTime,CH4\n3,4\n");
    EXPECT_EQ(readFile(daily + "/x04Mar2007_f0001.txt"), "Time,CH4\n5,6\n");
    // The file cut before its first line is gone; the one closed without a
    // row stays.
    EXPECT_NE(out.find("Removed " + day + "/flow/x04Mar2007_f0002.txt, cut before its first line."),
              std::string::npos) << out;
    EXPECT_EQ(namesIn(day + "/flow"),
              (std::set<std::string>{"x04Mar2007_f0000.txt", "x04Mar2007_f0001.txt.zip", "x04Mar2007_f0003.txt",
                                     "notes.txt"}));
    EXPECT_EQ(readFile(outside + "/rows.txt"), "7,8\n");
    EXPECT_FALSE(fs::exists(root + "/archive/03Mar2007.zip"));  // a linked day folder is not ours
    EXPECT_EQ(namesIn(outside + "/day/flow"), (std::set<std::string>{"x03Mar2007_f0000.txt"}));
    EXPECT_EQ(namesIn(root + "/archive"),
              (std::set<std::string>{"04Mar2007.zip", "zip-notes.txt", "ziLinked"}));
    EXPECT_EQ(readFile(outside + "/target"), "kept");
    EXPECT_TRUE(fs::exists(root + "/.vrel_snapshot_kept"));
    EXPECT_EQ(namesIn(day + "/batch"),
              (std::set<std::string>{"x04Mar2007_b0000.txt", "x04Mar2007_b0001.txt", "x04Mar2007_b_tmp.txt"}));

    // The next opening finds nothing more to do.
    m->closeFiles();
    testing::internal::CaptureStdout();
    m->openFiles(false);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(readFile(day + "/batch/x04Mar2007_b0001.txt"), "Result B\nTime,CH4\n3,4\n");
}

// A cut inside an in-place replacement of the day's archive, replayed by
// hand: the archive only in zip's temporary, the flow files only in their
// own zips. A start at which the files cannot go back into the day's archive
// (here unzip fails) says so and does not try again at every opening; the
// next start puts every row back, and only then does the disk rule, short of
// space, erase the folder.
TEST_F(DataFiles, FilesOnlyInTheirOwnZipsGoBackIntoTheDayArchive) {
    const std::string day = root + "/04Mar2007";
    fs::create_directories(day + "/flow");
    fs::create_directories(root + "/archive");
    const std::map<std::string, std::string> rows{{"x04Mar2007_f0000.txt", "Time,CH4\n1,2\n3,4\n"},
                                                  {"x04Mar2007_f0001.txt", "Time,CH4\n5,6\n"}};
    const std::string staging = scratch.sub("staging");
    for (const auto& [name, text] : rows) {
        writeFile(staging + "/" + name, text);
        ASSERT_TRUE(vrel::process::run({"/usr/bin/zip", "-qj", root + "/archive/ziAb12Cd", staging + "/" + name}).ok());
        ASSERT_TRUE(vrel::process::run({"/usr/bin/zip", "-qjm", day + "/flow/" + name + ".zip", staging + "/" + name}).ok());
    }
    fs::rename(root + "/archive/ziAb12Cd.zip", root + "/archive/ziAb12Cd");  // zip named it .zip
    fs::last_write_time(day, fs::file_time_type::clock::now() - std::chrono::hours(48));
    const std::string settings =
        settingsText({{"ERASE_OLD_FILES", "Y"}, {"MIN_DISK_SPACE", "10"}, {"SAVE_INI_FILES", "N"}});

    {
        auto m = make(settings);
        m->setTools({"/usr/bin/zip", "/usr/bin/gpg", "", "/nonexistent/unzip"});
        m->setFreeSpaceProvider([] { return 50; });
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        m->openFiles(false);
        const std::string err = testing::internal::GetCapturedStderr();
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_NE(out.find("Adding x04Mar2007_f0000.txt from " + day + "/flow/x04Mar2007_f0000.txt.zip to " + root +
                           "/archive/04Mar2007.zip, which lacked it."),
                  std::string::npos) << out;
        EXPECT_NE(err.find("Can't put the files of " + day + " back into " + root +
                           "/archive/04Mar2007.zip from their own zips; they stay only there, the disk rule keeps "
                           "the folder, and the next start tries again.\n"),
                  std::string::npos) << err;
        EXPECT_EQ(err.find("Can't put the files"), err.rfind("Can't put the files")) << err;  // said once
        EXPECT_EQ(namesIn(day + "/flow"),
                  (std::set<std::string>{"x04Mar2007_f0000.txt.zip", "x04Mar2007_f0001.txt.zip"}));
        EXPECT_EQ(namesIn(root + "/archive"), std::set<std::string>{});  // the temporary and our work folders gone

        m->closeAndDeleteFiles();
        testing::internal::CaptureStdout();
        m->openFiles(false);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "");  // not tried again
        m->closeAndDeleteFiles();
    }

    auto next = make(settings);
    next->setFreeSpaceProvider([] { return 0; });
    testing::internal::CaptureStdout();
    next->openFiles(false);
    const std::string out = testing::internal::GetCapturedStdout();
    const std::string daily = unzipInto(root + "/archive/04Mar2007.zip", scratch.path() + "/daily");
    EXPECT_EQ(namesIn(daily), (std::set<std::string>{"x04Mar2007_f0000.txt", "x04Mar2007_f0001.txt"}));
    for (const auto& [name, text] : rows) EXPECT_EQ(readFile(daily + "/" + name), text) << name;
    // Archived: now the folder may go.
    EXPECT_NE(out.find("Erasing old data " + day), std::string::npos) << out;
    EXPECT_EQ(namesIn(root + "/archive"), std::set<std::string>{"04Mar2007.zip"});
}

// A cut inside a flow file's own zip (replayed by hand): the day's archive
// holds the file already, with the snapshot its close appended. The next
// start says what it does: it moves the file into its own zip, nothing more.
TEST_F(DataFiles, AFlowFileCutInsideItsOwnZipIsOnlyMovedThere) {
    const std::string day = root + "/04Mar2007";
    fs::create_directories(day + "/flow");
    fs::create_directories(root + "/archive");
    const std::string name = "x04Mar2007_f0000.txt";
    const std::string text = "Time,CH4\n1,2\n#=-=-=-=-=-=-=-=-=Start " + ini + "/rates.ini =-=-=-=-=-=-=-=-=\nRATE 1\n";
    writeFile(day + "/flow/" + name, text);
    ASSERT_TRUE(vrel::process::run({"/usr/bin/zip", "-qj", root + "/archive/04Mar2007.zip", day + "/flow/" + name}).ok());
    const std::string archiveBefore = readFile(root + "/archive/04Mar2007.zip");

    auto m = make();
    testing::internal::CaptureStdout();
    m->openFiles(false);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("Moving " + day + "/flow/" + name + " into its own zip: its day's archive holds it already.\n"),
              std::string::npos) << out;
    EXPECT_EQ(out.find("had not reached its archive"), std::string::npos) << out;
    EXPECT_EQ(namesIn(day + "/flow"), std::set<std::string>{name + ".zip"});
    EXPECT_EQ(readFile(unzipInto(day + "/flow/" + name + ".zip", scratch.path() + "/own") + "/" + name), text);
    EXPECT_EQ(readFile(root + "/archive/04Mar2007.zip"), archiveBefore);
}

// The first opening reads every day folder; a rotation's opening reads only
// a day whose archive changed under us. A file that appears in a past day
// meanwhile (no program of ours writes there) waits for the next start; a
// day's archive removed (as on the file-transfer screen) is noticed at the
// next opening, which reads that day again and puts its files back.
TEST_F(DataFiles, ARotationReadsAPastDayOnlyWhenItsArchiveChanged) {
    const std::string settings = settingsText({{"SAVE_INI_FILES", "N"}});
    clock.setWall(k05Mar2007 - 86400.0);
    {
        auto earlier = make(settings);
        earlier->openFiles(false);
        earlier->writeDataToFlowFile("Time,CH4\n1,2\n");
        earlier->closeFiles();
    }
    clock.setWall(k05Mar2007);
    auto m = make(settings);
    m->openFiles(false);
    m->writeDataToFlowFile("5,6\n");
    m->closeFiles();

    const std::string day = root + "/04Mar2007";
    writeFile(day + "/flow/x04Mar2007_f0001.txt", "Time,CH4\n3,4\n");
    testing::internal::CaptureStdout();
    m->openFiles(false);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_TRUE(fs::exists(day + "/flow/x04Mar2007_f0001.txt"));

    fs::remove(root + "/archive/04Mar2007.zip");
    m->closeAndDeleteFiles();
    testing::internal::CaptureStdout();
    m->openFiles(false);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("Adding x04Mar2007_f0000.txt from " + day + "/flow/x04Mar2007_f0000.txt.zip"), std::string::npos)
        << out;
    EXPECT_NE(out.find("Archiving " + day + "/flow/x04Mar2007_f0001.txt, which had not reached its archive"),
              std::string::npos) << out;
    const std::string daily = unzipInto(root + "/archive/04Mar2007.zip", scratch.path() + "/daily");
    EXPECT_EQ(readFile(daily + "/x04Mar2007_f0000.txt"), "Time,CH4\n1,2\n");
    EXPECT_EQ(readFile(daily + "/x04Mar2007_f0001.txt"), "Time,CH4\n3,4\n");
    EXPECT_EQ(namesIn(daily).size(), 2u);
}

// A file system that is full when a file opens: the header waits with the
// rows and reaches the file with the first row that can be written, even
// when the rows kept meanwhile were dropped. The file-size limit of a child
// process stands in for the full disk and is lifted for the last row.
TEST_F(DataFiles, HeaderReachesAFileOpenedOnAFullDisk) {
    auto m = make();
    m->openFiles(false);
    const std::string row = "2007 Mar 05 09:04:03,1.00000e+00,2.00000e+00\n";
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        std::signal(SIGXFSZ, SIG_IGN);
        struct rlimit limit{0, RLIM_INFINITY};
        ::setrlimit(RLIMIT_FSIZE, &limit);
        m->writeHeaderToFlowFile("Time,A,B\n");
        // More than the text kept for a refusing disk.
        for (std::size_t n = 0; n * row.size() < DataFile::kPendingLimit + 4096; ++n) m->writeDataToFlowFile(row);
        if (m->flowDataWritten) ::_exit(3);
        limit.rlim_cur = RLIM_INFINITY;
        ::setrlimit(RLIMIT_FSIZE, &limit);
        m->writeDataToFlowFile("last\n");
        ::_exit(m->flowDataWritten ? 0 : 4);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_EQ(WEXITSTATUS(status), 0);
    const std::string text = readFile(m->flowFilePath);
    ASSERT_EQ(text.rfind("Time,A,B\n", 0), 0u) << text.substr(0, 100);
    ASSERT_GE(text.size(), 9u + 5u);
    EXPECT_EQ(text.substr(text.size() - 5), "last\n");
    const std::string rows = text.substr(9, text.size() - 9 - 5);
    EXPECT_EQ(rows.size() % row.size(), 0u);  // whole rows only
    EXPECT_EQ(rows.find("Time"), std::string::npos);
}

// The programs of a close run beside the caller: the close and the next
// opening return at once, nothing is archived twice meanwhile, and the
// archive is complete once they have ended. zip is held at a gate here.
// While it waits, the opening removes the zip temporaries that were there
// before it started (an empty one left by a full disk among them), never
// its own or its work folder.
TEST_F(DataFiles, BackgroundArchivingNeverHoldsTheCaller) {
    HeldRunner gated;

    auto m = make(settingsText({{"SAVE_INI_FILES", "N"}}));
    m->setBackgroundArchiving(true);
    m->openFiles(false);
    // The day's archive exists already, so zip reads it and writes its own
    // temporary in the archive folder.
    writeFile(scratch.path() + "/earlier.txt", "earlier\n");
    ASSERT_TRUE(vrel::process::run({"/usr/bin/zip", "-qj", m->archiveZipPath, scratch.path() + "/earlier.txt"}).ok());
    writeFile(root + "/archive/ziStale0", "");  // left by a full disk
    vrel::process::setRunner(&gated);
    RealRunnerAtEnd restore;
    m->writeDataToFlowFile("1,2\n");
    const std::string first = m->flowFilePath;
    m->closeFiles();
    EXPECT_TRUE(m->archivingPending());
    m->pollArchiving();
    ASSERT_EQ(gated.starts.size(), 1u);
    ASSERT_EQ(gated.starts[0].size(), 6u);
    EXPECT_EQ(gated.starts[0],
              (std::vector<std::string>{"/usr/bin/zip", "-j", m->archiveZipPath, "--out", gated.starts[0][4], first}));
    const std::string work = fs::path(gated.starts[0][4]).parent_path().string();
    EXPECT_EQ(gated.starts[0][4], work + "/05Mar2007.zip");
    EXPECT_EQ(fs::path(work).parent_path().string(), root + "/archive");

    // The rotation goes on: the pending file is not archived again, and of
    // the zip temporaries only those that were there before zip started are
    // stale.
    writeFile(m->flowDir + "/ziStale1", "left by a cut");
    writeFile(root + "/archive/ziBusy12", "zip at work");
    testing::internal::CaptureStdout();
    m->openFiles(false);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Removed 2 stale temporary files under " + root + ".\n");
    EXPECT_FALSE(fs::exists(m->flowDir + "/ziStale1"));
    EXPECT_FALSE(fs::exists(root + "/archive/ziStale0"));
    EXPECT_TRUE(fs::exists(root + "/archive/ziBusy12"));
    EXPECT_TRUE(fs::is_directory(work));
    EXPECT_EQ(m->flowFileName, "x05Mar2007_f0001.txt");
    m->writeDataToFlowFile("3,4\n");
    const std::string second = m->flowFilePath;
    m->closeFiles();
    EXPECT_EQ(gated.starts.size(), 1u);  // one program at a time, in order
    EXPECT_TRUE(fs::exists(first));

    gated.release();
    m->finishArchiving();
    vrel::process::setRunner(nullptr);
    EXPECT_FALSE(m->archivingPending());
    ASSERT_EQ(gated.starts.size(), 4u);
    EXPECT_EQ(gated.starts[1], (std::vector<std::string>{"/usr/bin/zip", "-jm", first + ".zip", first}));
    ASSERT_EQ(gated.starts[2].size(), 6u);
    EXPECT_EQ(gated.starts[2][5], second);
    EXPECT_EQ(namesIn(unzipInto(m->archiveZipPath, scratch.path() + "/daily")),
              (std::set<std::string>{"earlier.txt", "x05Mar2007_f0000.txt", "x05Mar2007_f0001.txt"}));
    EXPECT_FALSE(fs::exists(work));
    EXPECT_FALSE(fs::exists(first));
    EXPECT_FALSE(fs::exists(second));
}

// ------------------------------------------------------------ disk rule

class DiskRule : public DataFiles {
protected:
    // Day folders with modification times one day apart, oldest first.
    void makeDays(const std::vector<std::string>& names) {
        auto t = fs::file_time_type::clock::now() - std::chrono::hours(24 * 400);
        for (const auto& n : names) {
            fs::create_directories(root + "/" + n + "/flow");
            writeFile(root + "/" + n + "/flow/data.txt", "rows");
            fs::last_write_time(root + "/" + n, t);
            t += std::chrono::hours(24);
        }
    }
    // A free-space provider that answers from a list, then the last answer.
    std::function<int()> answers(std::vector<int> values) {
        return [this, values] {
            ++queries;
            return values[std::min<std::size_t>(queries - 1, values.size() - 1)];
        };
    }
    std::size_t queries = 0;
};

TEST_F(DiskRule, ErasesOnlyOldDayFoldersInsideTheRoot) {
    // Modification order differs from name order: the rule goes by age.
    makeDays({"03Jan2007", "01Jan2007", "02Jan2007"});
    fs::create_directories(root + "/archive");
    writeFile(root + "/archive/01Jan2007.zip", "zip");
    fs::create_directories(root + "/notes");
    writeFile(root + "/04Jan2007", "a file with a day's name");
    const std::string outside = scratch.sub("outside/05Jan2007");
    writeFile(outside + "/keep.txt", "keep");
    fs::create_directory_symlink(outside, root + "/05Jan2007");
    fs::create_directory_symlink(outside, root + "/01Jan2007/flow/link");
    fs::create_directories(root + "/05Mar2007");  // the current day

    auto m = make(settingsText({{"ERASE_OLD_FILES", "Y"}, {"MIN_DISK_SPACE", "10"}}));
    m->setFreeSpaceProvider(answers({5, 5, 50}));
    testing::internal::CaptureStdout();
    m->openFiles(false);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(queries, 3u);
    EXPECT_EQ(out, "Erasing old data " + root + "/03Jan2007\nErasing old data " + root + "/01Jan2007\n");
    EXPECT_EQ(namesIn(root), (std::set<std::string>{"02Jan2007", "04Jan2007", "05Jan2007", "05Mar2007", "archive",
                                                    "notes"}));
    EXPECT_EQ(readFile(outside + "/keep.txt"), "keep");  // a link inside a day folder is removed, not followed
    EXPECT_TRUE(fs::exists(root + "/archive/01Jan2007.zip"));

    // Still short of space with nothing left to erase: said, and the run goes on.
    m->closeFiles();
    m->setFreeSpaceProvider(answers({1}));
    testing::internal::CaptureStderr();
    testing::internal::CaptureStdout();
    m->openFiles(false);
    testing::internal::GetCapturedStdout();
    EXPECT_NE(testing::internal::GetCapturedStderr().find("no old day folder left to erase"), std::string::npos);
    EXPECT_EQ(namesIn(root), (std::set<std::string>{"04Jan2007", "05Jan2007", "05Mar2007", "archive", "notes"}));
    EXPECT_TRUE(m->filesOpen());
}

// A day folder whose data files are not in its archive stays, whatever the
// disk: here one whose file zip cannot archive and one whose archive cannot
// be read; the next oldest folder goes instead.
TEST_F(DiskRule, NeverErasesAFolderWithUnarchivedData) {
    makeDays({"01Jan2007", "02Jan2007", "03Jan2007"});
    writeFile(root + "/01Jan2007/flow/x01Jan2007_f0000.txt", "Time\n1,2\n");
    fs::create_directories(root + "/02Jan2007/batch");
    writeFile(root + "/02Jan2007/batch/x02Jan2007_b0000.txt", "Time\n3,4\n");
    fs::create_directories(root + "/archive");
    writeFile(root + "/archive/02Jan2007.zip", "not a zip");
    const auto old = fs::file_time_type::clock::now() - std::chrono::hours(24 * 800);
    fs::last_write_time(root + "/01Jan2007", old);
    fs::last_write_time(root + "/02Jan2007", old + std::chrono::hours(1));

    auto m = make(settingsText({{"ERASE_OLD_FILES", "Y"}, {"MIN_DISK_SPACE", "10"}}));
    m->setTools({"/nonexistent/zip", "/usr/bin/gpg", ""});
    m->setFreeSpaceProvider(answers({5}));
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    m->openFiles(false);
    const std::string err = testing::internal::GetCapturedStderr();
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(err.find("Keeping " + root + "/01Jan2007: it holds data files not archived yet."), std::string::npos)
        << err;
    EXPECT_NE(err.find("Can't read " + root + "/archive/02Jan2007.zip"), std::string::npos) << err;
    EXPECT_EQ(out.find("Erasing old data " + root + "/0"), out.rfind("Erasing old data ")) << out;
    EXPECT_NE(out.find("Erasing old data " + root + "/03Jan2007"), std::string::npos) << out;
    EXPECT_EQ(readFile(root + "/01Jan2007/flow/x01Jan2007_f0000.txt"), "Time\n1,2\n");
    EXPECT_EQ(readFile(root + "/02Jan2007/batch/x02Jan2007_b0000.txt"), "Time\n3,4\n");
    EXPECT_FALSE(fs::exists(root + "/03Jan2007"));
}

// A day's archive removed (as on the file-transfer screen) on a disk short
// of space, where it cannot be made again from the day's own zips: the
// failure is said once and the rebuild is not tried again at every opening
// (the next start tries). The own zips are then the only copies of the
// day's rows: the disk rule keeps the folder and goes on to the days after it.
TEST_F(DiskRule, ARemovedArchiveThatCannotBeRebuiltIsSaidOnceAndItsDayKept) {
    const std::string settings =
        settingsText({{"ERASE_OLD_FILES", "Y"}, {"MIN_DISK_SPACE", "10"}, {"SAVE_INI_FILES", "N"}});
    clock.setWall(k05Mar2007 - 86400.0);
    {
        auto earlier = make(settings);
        earlier->openFiles(false);
        earlier->writeDataToFlowFile("1,2\n");
        earlier->closeFiles();
    }
    const std::string day = root + "/04Mar2007";
    fs::last_write_time(day, fs::file_time_type::clock::now() - std::chrono::hours(48));
    clock.setWall(k05Mar2007);
    auto m = make(settings);
    m->setBackgroundArchiving(true);
    int free = 50;
    m->setFreeSpaceProvider([&free] { return free; });
    m->openFiles(false);

    fs::remove(root + "/archive/04Mar2007.zip");
    // unzip fails, as on a full disk, once the test lets it run.
    m->setTools({"/usr/bin/zip", "/usr/bin/gpg", "", "/nonexistent/unzip"});
    HeldRunner held;
    vrel::process::setRunner(&held);
    RealRunnerAtEnd restore;
    free = 0;
    m->closeAndDeleteFiles();
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    m->openFiles(false);
    std::string err = testing::internal::GetCapturedStderr();
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("Adding x04Mar2007_f0000.txt from "), std::string::npos) << out;
    EXPECT_NE(err.find("Keeping " + day + ": it holds data files not archived yet."), std::string::npos) << err;
    held.release();
    testing::internal::CaptureStderr();
    m->finishArchiving();
    err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("Can't put the files of " + day + " back into " + root + "/archive/04Mar2007.zip"),
              std::string::npos) << err;
    EXPECT_TRUE(fs::exists(day + "/flow/x04Mar2007_f0000.txt.zip"));

    m->closeAndDeleteFiles();
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    m->openFiles(false);
    err = testing::internal::GetCapturedStderr();
    out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out.find("Erasing old data"), std::string::npos) << out;
    EXPECT_NE(err.find("Keeping " + day + ": it holds data files not archived yet."), std::string::npos) << err;
    EXPECT_EQ(err.find("Can't put the files"), std::string::npos) << err;
    EXPECT_TRUE(fs::exists(day + "/flow/x04Mar2007_f0000.txt.zip"));
    EXPECT_EQ(held.starts.size(), 1u);  // the one unzip
}

TEST_F(DiskRule, AtMostTenFoldersPerOpening) {
    std::vector<std::string> days;
    for (int d = 1; d <= 12; ++d) days.push_back((d < 10 ? "0" : "") + std::to_string(d) + "Feb2007");
    makeDays(days);
    auto m = make(settingsText({{"ERASE_OLD_FILES", "Y"}, {"MIN_DISK_SPACE", "10"}}));
    m->setFreeSpaceProvider(answers({0}));
    testing::internal::CaptureStdout();
    m->openFiles(false);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(queries, 10u);
    EXPECT_EQ(namesIn(root), (std::set<std::string>{"11Feb2007", "12Feb2007", "05Mar2007", "archive"}));
}

// A negative threshold is read as written (and written back so): with it
// even a full disk erases nothing.
TEST_F(DiskRule, ANegativeThresholdIsKeptAndErasesNothing) {
    makeDays({"01Jan2007", "02Jan2007"});
    testing::internal::CaptureStderr();
    auto m = make(settingsText({{"ERASE_OLD_FILES", "Y"}, {"MIN_DISK_SPACE", "-5"}}));
    EXPECT_EQ(testing::internal::GetCapturedStderr().find("MIN_DISK_SPACE"), std::string::npos);
    EXPECT_EQ(m->MIN_DISK_SPACE, -5);
    m->setFreeSpaceProvider(answers({0}));
    testing::internal::CaptureStdout();
    m->openFiles(false);
    testing::internal::GetCapturedStdout();
    EXPECT_TRUE(fs::exists(root + "/01Jan2007"));
}

TEST_F(DiskRule, FailedQueryOrRuleOffErasesNothing) {
    makeDays({"01Jan2007", "02Jan2007"});
    auto m = make(settingsText({{"ERASE_OLD_FILES", "Y"}, {"MIN_DISK_SPACE", "100"}}));
    m->setFreeSpaceProvider(answers({-99}));
    testing::internal::CaptureStderr();
    m->openFiles(false);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("unknown; no old data erased"), std::string::npos);
    EXPECT_TRUE(fs::exists(root + "/01Jan2007"));

    auto off = make(settingsText({{"ERASE_OLD_FILES", "N"}, {"MIN_DISK_SPACE", "100"}}));
    queries = 0;
    off->setFreeSpaceProvider(answers({0}));
    off->openFiles(false);
    EXPECT_EQ(queries, 0u);
    EXPECT_TRUE(fs::exists(root + "/01Jan2007"));
}

// A data file system that fills up: the file keeps every row written before,
// ends at a complete row, and the run goes on. The file-size limit of a
// child process stands in for a full disk.
TEST_F(DataFiles, FullDiskKeepsEveryRowWrittenBefore) {
    auto m = make();
    m->openFiles(false);
    const std::string row = "2007 Mar 05 09:04:03,1.00000e+00,2.00000e+00\n";  // 45 characters
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        std::signal(SIGXFSZ, SIG_IGN);
        struct rlimit limit{1000, 1000};
        ::setrlimit(RLIMIT_FSIZE, &limit);
        for (int i = 0; i < 40; ++i) m->writeDataToFlowFile(row);  // 1800 characters wanted
        ::_exit(m->flowDataWritten ? 0 : 3);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    std::string expected;
    for (int i = 0; i < 1000 / 45; ++i) expected += row;
    EXPECT_EQ(readFile(m->flowFilePath), expected);  // 22 whole rows, no half row
}

}  // namespace
