// A process that writes rows and rotates its data files is killed (SIGKILL)
// at arbitrary moments, zip included, and started again on the same folders
// on the next day, with the disk rule erasing every old day folder it may;
// every row it had written before stays intact in a readable file (a text
// file, its own zip or the daily archive), and after a last start every data
// file of the earlier runs is in its day's archive and no temporary of ours
// is left.
//
// The kill moment is chosen by the number of rows the writer has reported,
// not by time, so the outcome does not depend on the machine's speed.
#include <gtest/gtest.h>

#include <csignal>
#include <map>
#include <random>
#include <regex>
#include <sstream>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include "logging/filehandlemanager.h"
#include "platform/system/clock.h"
#include "test_filehandlemanager_util.h"

namespace {

using namespace dftest;

std::string rowText(int round, int n) {
    return "row " + std::to_string(round) + " " + std::to_string(n) + " 1.23456e+00,2.34567e+00,3.45678e+00\n";
}

// The writer: rows, a summary line per batch, a rotation every few rows;
// each row number is reported once its write has returned.
[[noreturn]] void writer(const std::string& ini, const std::string& root, int round, bool batch, int rotateEvery,
                         int reportFd) {
    ::setpgid(0, 0);  // zip runs in this group and dies with it
    FileHandleManager m(ini, "datafiles.ini", root, "k");
    m.setFreeSpaceProvider([] { return 0; });  // a disk always short of space
    m.setBackgroundArchiving(round % 2 == 1);
    auto open = [&] {
        m.openFiles(batch);
        if (batch) m.writeHeaderToBatchFile("Time,A,B,C\n"); else m.writeHeaderToFlowFile("Time,A,B,C\n");
    };
    open();
    for (int n = 1; n < 200000; ++n) {
        if (batch) {
            m.writeDataToBatchFile(rowText(round, n));
            m.writeDataToBatchFiletmp("summary " + std::to_string(n) + "\n");
        } else {
            m.writeDataToFlowFile(rowText(round, n));
        }
        m.pollArchiving();
        const std::string report = std::to_string(n) + "\n";
        if (::write(reportFd, report.data(), report.size()) < 0) ::_exit(4);
        if (n % rotateEvery == 0) {
            m.closeFiles();
            open();
        }
    }
    ::_exit(2);
}

// Every line of every data file, zipped or not, the batch temporary files
// left out.
std::vector<std::string> allDataLines(const std::string& root, const std::string& extractDir) {
    std::vector<std::string> files;
    int zipNumber = 0;
    for (const auto& e : fs::recursive_directory_iterator(root)) {
        if (!e.is_regular_file()) continue;
        const std::string path = e.path().string();
        const std::string name = e.path().filename().string();
        if (name.find("_b_tmp") != std::string::npos) continue;
        if (name.size() > 4 && name.substr(name.size() - 4) == ".zip") {
            const std::string dir = extractDir + "/" + std::to_string(zipNumber++);
            unzipInto(path, dir);
            for (const auto& z : fs::directory_iterator(dir)) files.push_back(z.path().string());
        } else if (name.size() > 4 && name.substr(name.size() - 4) == ".txt") {
            files.push_back(path);
        }
    }
    std::vector<std::string> lines;
    for (const auto& f : files) {
        std::istringstream in(readFile(f));
        for (std::string line; std::getline(in, line);) lines.push_back(line);
    }
    return lines;
}

// Our temporaries anywhere under the data root.
std::vector<std::string> temporariesUnder(const std::string& root) {
    std::vector<std::string> found;
    for (const auto& e : fs::recursive_directory_iterator(root)) {
        const std::string name = e.path().filename().string();
        if (name.rfind(".vrel_snapshot", 0) == 0 || name.rfind(".vrel_work_", 0) == 0 ||
            (name.size() == 8 && name.rfind("zi", 0) == 0) ||
            name.find(".txt.tmp") != std::string::npos) {
            found.push_back(e.path().string());
        }
    }
    return found;
}

TEST(DataFilesKilled, EveryRowWrittenBeforeTheKillSurvives) {
    Scratch s;
    const std::string ini = s.sub("ini");
    const std::string root = s.sub("data");
    writeFile(ini + "/datafiles.ini",
              "SAVE_INI_FILES Y\nENCRYPT_INI_FILES N\nERASE_OLD_FILES Y\nTIME_STAMP_FORMAT 0\n"
              "NEW_FILE_INTERVAL 60\nPRINT_ALL_PARAMS N\nDELIMITER 0\nSAVE_SPECTRA N\nSAVE_SPECTRA_N_FITS 1\n"
              "MIN_DISK_SPACE 10\n");
    writeFile(ini + "/rates.ini", "RATE 1\n");
    vrel::clock::VirtualClock clock(1173085443.0);  // a day for every round
    vrel::clock::set(&clock);
    // Orphaned zip processes of a killed writer come to us, to be reaped.
    ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);

    std::mt19937 random(20070305);
    std::map<int, int> reported;  // round -> highest row number reported
    const int rounds = 10;
    for (int round = 0; round < rounds; ++round) {
        const bool batch = round % 3 == 2;
        const int rotateEvery = std::uniform_int_distribution<int>(1, 5)(random);
        const int killAfter = std::uniform_int_distribution<int>(1, 40)(random);
        clock.setWall(1173085443.0 + 86400.0 * round);
        int fds[2];
        ASSERT_EQ(::pipe(fds), 0);
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            ::close(fds[0]);
            ::freopen("/dev/null", "w", stdout);  // zip's progress lines
            writer(ini, root, round, batch, rotateEvery, fds[1]);
        }
        ::close(fds[1]);
        ::setpgid(pid, pid);
        FILE* reports = ::fdopen(fds[0], "r");
        int seen = 0, n = 0;
        while (seen < killAfter && std::fscanf(reports, "%d", &n) == 1) ++seen;
        ASSERT_EQ(seen, killAfter) << "the writer stopped early in round " << round;
        ::kill(-pid, SIGKILL);
        while (std::fscanf(reports, "%d", &n) == 1) ++seen;  // rows reported before the kill landed
        std::fclose(reports);
        reported[round] = seen;
        int status = 0;
        while (::waitpid(-pid, &status, 0) > 0 || errno == EINTR) {
        }
    }

    // The last start, a day later: what the kills left is archived, the
    // temporaries go.
    clock.setWall(1173085443.0 + 86400.0 * rounds);
    {
        FileHandleManager m(ini, "datafiles.ini", root, "k");
        m.setFreeSpaceProvider([] { return 50; });
        testing::internal::CaptureStdout();
        m.openFiles(false);
        m.finishArchiving();
        testing::internal::GetCapturedStdout();
        EXPECT_EQ(temporariesUnder(root), std::vector<std::string>{});
        for (const auto& day : fs::directory_iterator(root)) {
            const std::string dayName = day.path().filename().string();
            if (!FileHandleManager::isDayFolderName(dayName)) continue;
            const auto archived = FileHandleManager::zipEntryNames(root + "/archive/" + dayName + ".zip");
            ASSERT_TRUE(archived.has_value()) << dayName;
            for (const auto& e : fs::recursive_directory_iterator(day.path())) {
                const std::string name = e.path().filename().string();
                if (!FileHandleManager::isDataFileName(name, dayName, 'f') &&
                    !FileHandleManager::isDataFileName(name, dayName, 'b')) {
                    continue;
                }
                if (e.path().string() == m.flowFilePath) continue;  // the one just opened
                // Left out only: a file cut before its first row (empty) or
                // closed without one (read-only).
                const bool holdsRows = fs::file_size(e.path()) > 0 &&
                                       (fs::status(e.path()).permissions() & fs::perms::owner_write) != fs::perms::none;
                EXPECT_TRUE(!holdsRows || archived->count(name) == 1) << "not archived: " << e.path();
                EXPECT_FALSE(FileHandleManager::isDataFileName(name, dayName, 'f') && holdsRows)
                    << "flow file not zipped: " << e.path();
            }
        }
        m.closeAndDeleteFiles();
    }
    vrel::clock::set(nullptr);

    // Every row written reached its day's archive, whichever day folders the
    // disk rule erased.
    std::set<std::string> archivedRows;
    int zipNumber = 0;
    for (const auto& e : fs::directory_iterator(root + "/archive")) {
        const std::string dir = unzipInto(e.path().string(), s.sub("archived/" + std::to_string(zipNumber++)));
        for (const auto& f : fs::directory_iterator(dir)) {
            std::istringstream in(readFile(f.path().string()));
            for (std::string line; std::getline(in, line);) archivedRows.insert(line + "\n");
        }
    }
    for (const auto& [round, count] : reported) {
        for (int n = 1; n <= count; ++n) {
            EXPECT_EQ(archivedRows.count(rowText(round, n)), 1u) << "not in the archive: " << rowText(round, n);
        }
    }

    const std::vector<std::string> lines = allDataLines(root, s.sub("extracted"));
    const std::regex wellFormed("row [0-9]+ [0-9]+ 1\\.23456e\\+00,2\\.34567e\\+00,3\\.45678e\\+00");
    std::set<std::string> rows;
    for (const auto& line : lines) {
        if (line.rfind("row ", 0) != 0) continue;
        EXPECT_TRUE(std::regex_match(line, wellFormed)) << "damaged row: " << line;
        rows.insert(line + "\n");
    }
    for (const auto& [round, count] : reported) {
        for (int n = 1; n <= count; ++n) {
            EXPECT_EQ(rows.count(rowText(round, n)), 1u) << "lost: " << rowText(round, n);
        }
    }
}

// A batch ends: its report lines are written, and the power goes before the
// close. The next start puts them at the head of the batch file in the
// archive.
TEST(DataFilesKilled, BatchReportSurvivesAKillAtTheEndOfABatch) {
    Scratch s;
    const std::string ini = s.sub("ini");
    const std::string root = s.sub("data");
    writeFile(ini + "/datafiles.ini",
              "SAVE_INI_FILES N\nENCRYPT_INI_FILES N\nERASE_OLD_FILES N\nTIME_STAMP_FORMAT 0\n"
              "NEW_FILE_INTERVAL 60\nPRINT_ALL_PARAMS N\nDELIMITER 0\nSAVE_SPECTRA N\nSAVE_SPECTRA_N_FITS 1\n"
              "MIN_DISK_SPACE 10\n");
    vrel::clock::VirtualClock clock(1173085443.0);
    vrel::clock::set(&clock);
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        ::close(fds[0]);
        FileHandleManager m(ini, "datafiles.ini", root, "k");
        m.openFiles(true);
        m.writeHeaderToBatchFile("Time,A,B,C\n");
        for (int n = 1; n <= 3; ++n) m.writeDataToBatchFile(rowText(0, n));
        m.writeDataToBatchFiletmp("Batch result 1: 1.5 ppm\n");
        m.writeDataToBatchFiletmp("Batch result 2: 2.5 ppm\n");
        if (::write(fds[1], "r", 1) != 1) ::_exit(4);
        for (;;) ::pause();  // the close never comes
    }
    ::close(fds[1]);
    char c = 0;
    ASSERT_EQ(::read(fds[0], &c, 1), 1);
    ::close(fds[0]);
    ::kill(pid, SIGKILL);
    int status = 0;
    ::waitpid(pid, &status, 0);

    clock.advance(60.0);
    {
        FileHandleManager m(ini, "datafiles.ini", root, "k");
        testing::internal::CaptureStdout();
        m.openFiles(true);
        m.finishArchiving();
        testing::internal::GetCapturedStdout();
        m.closeAndDeleteFiles();
    }
    vrel::clock::set(nullptr);
    const std::string dir = unzipInto(root + "/archive/05Mar2007.zip", s.sub("archived"));
    EXPECT_EQ(readFile(dir + "/k05Mar2007_b0000.txt"),
              "Batch result 1: 1.5 ppm\nBatch result 2: 2.5 ppm\nTime,A,B,C\n" + rowText(0, 1) + rowText(0, 2) +
                  rowText(0, 3));
}

}  // namespace

// The day's archive is replaced so that a cut at any moment leaves the old
// one or the new one whole. A writer closes a first file (archived as
// usual), then a second one and is killed in the middle of archiving it: by
// the stand-in zip between its own steps, or at one of our own steps. The
// next start, a day later, with a disk short of space, finds every row of
// both files in that day's archive, whatever it erased.
TEST(DataFilesKilled, ACutAtAnyStepOfTheArchiveReplacementLosesNoRow) {
    struct Case {
        std::string when;   // "-j": the day's archive; "-jm": the file's own zip
        std::string stage;  // the stand-in's stage, or one of our steps
        bool ours;
    };
    const Case cases[] = {
        {"-j", "afterTemp", false},    {"-j", "afterUnlink", false},  {"-j", "afterRename", false},
        {"-jm", "afterTemp", false},   {"-jm", "afterRename", false}, {"-jm", "afterRemove", false},
        {"", "archive written", true}, {"", "archive renamed", true}, {"", "archive synced", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.when + " " + c.stage);
        Scratch s;
        const std::string ini = s.sub("ini");
        const std::string root = s.sub("data");
        writeFile(ini + "/datafiles.ini",
                  "SAVE_INI_FILES N\nENCRYPT_INI_FILES N\nERASE_OLD_FILES Y\nTIME_STAMP_FORMAT 0\n"
                  "NEW_FILE_INTERVAL 60\nPRINT_ALL_PARAMS N\nDELIMITER 0\nSAVE_SPECTRA N\nSAVE_SPECTRA_N_FITS 1\n"
                  "MIN_DISK_SPACE 10\n");
        const std::string zip = c.ours ? std::string("/usr/bin/zip") : standInZip(s.path(), c.when, c.stage);
        vrel::clock::VirtualClock clock(1173085443.0);  // 05Mar2007
        vrel::clock::set(&clock);

        int fds[2];
        ASSERT_EQ(::pipe(fds), 0);
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            ::close(fds[0]);
            ::freopen("/dev/null", "w", stdout);
            FileHandleManager m(ini, "datafiles.ini", root, "k");
            m.setFreeSpaceProvider([] { return 50; });
            for (int file = 0; file < 2; ++file) {
                m.openFiles(false);
                m.writeHeaderToFlowFile("Time,A,B,C\n");
                for (int n = 1; n <= 3; ++n) m.writeDataToFlowFile(rowText(file, n));
                if (::write(fds[1], "r", 1) != 1) ::_exit(4);
                if (file == 1) {
                    m.setTools({zip, "/usr/bin/gpg", ""});
                    if (c.ours) {
                        const std::string stop = c.stage;
                        m.setStepHook([stop](const std::string& step) {
                            if (step == stop) ::raise(SIGKILL);
                        });
                    }
                }
                m.closeFiles();
            }
            ::_exit(0);
        }
        ::close(fds[1]);
        int reports = 0;
        for (char r = 0; ::read(fds[0], &r, 1) == 1;) ++reports;
        EXPECT_EQ(reports, 2);  // both files had their rows
        ::close(fds[0]);
        int status = 0;
        ::waitpid(pid, &status, 0);
        // Killed where asked; only a zip that writes its archive in place
        // removes the old one, and ours no longer does.
        EXPECT_TRUE((WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) || c.stage == "afterUnlink") << status;

        clock.setWall(1173085443.0 + 86400.0);
        {
            FileHandleManager m(ini, "datafiles.ini", root, "k");
            m.setFreeSpaceProvider([] { return 0; });  // every old folder the rule may erase
            testing::internal::CaptureStdout();
            testing::internal::CaptureStderr();
            m.openFiles(false);
            m.finishArchiving();
            testing::internal::GetCapturedStderr();
            testing::internal::GetCapturedStdout();
            m.closeAndDeleteFiles();
            EXPECT_EQ(temporariesUnder(root), std::vector<std::string>{});
        }
        vrel::clock::set(nullptr);

        const std::string dir = unzipInto(root + "/archive/05Mar2007.zip", s.sub("archived"));
        EXPECT_EQ(namesIn(dir), (std::set<std::string>{"k05Mar2007_f0000.txt", "k05Mar2007_f0001.txt"}));
        for (int file = 0; file < 2; ++file) {
            EXPECT_EQ(readFile(dir + "/k05Mar2007_f000" + std::to_string(file) + ".txt"),
                      "Time,A,B,C\n" + rowText(file, 1) + rowText(file, 2) + rowText(file, 3));
        }
    }
}
