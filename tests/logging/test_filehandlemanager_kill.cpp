// A process that writes rows and rotates its data files is killed (SIGKILL)
// at arbitrary moments, zip included; every row it had written before stays
// intact in a readable file: a text file, its own zip or the daily archive.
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

TEST(DataFilesKilled, EveryRowWrittenBeforeTheKillSurvives) {
    Scratch s;
    const std::string ini = s.sub("ini");
    const std::string root = s.sub("data");
    writeFile(ini + "/datafiles.ini",
              "SAVE_INI_FILES Y\nENCRYPT_INI_FILES N\nERASE_OLD_FILES N\nTIME_STAMP_FORMAT 0\n"
              "NEW_FILE_INTERVAL 60\nPRINT_ALL_PARAMS N\nDELIMITER 0\nSAVE_SPECTRA N\nSAVE_SPECTRA_N_FITS 1\n"
              "MIN_DISK_SPACE 10\n");
    writeFile(ini + "/rates.ini", "RATE 1\n");
    vrel::clock::VirtualClock clock(1173085443.0);  // one day for every round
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
    vrel::clock::set(nullptr);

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

}  // namespace
