// Spectra record files closed at a rotation or a halt are moved into their
// own zips the way the data files are archived: beside the caller, one
// program at a time, the wait bounded at a halt, and completed by the next
// opening or start whatever cut them short; a spectra zip is never left
// half-written and no record is lost.
#include <gtest/gtest.h>

#include <csignal>
#include <map>
#include <sys/wait.h>
#include <unistd.h>

#include "logging/filehandlemanager.h"
#include "logging/spectraio.h"
#include "platform/process/process.h"
#include "platform/system/clock.h"
#include "test_filehandlemanager_util.h"

namespace {

using namespace dftest;

constexpr double k05Mar2007 = 1173085443.0;  // 2007-03-05 09:04:03 UTC

// Record `number` of one laser's file.
void writeRecord(SpectraIO& file, int number) {
    file.setTimeStamp(number + 0.5);
    file.setSpectra({1.0 * number, 2.0, 3.0, 4.0});
    file.writeData();
}

// The data files and both lasers' spectra record files of a run, opened,
// rotated and closed in the measurement cycle's order: the data files first,
// then the record files.
class Recording {
public:
    explicit Recording(FileHandleManager& files) : files_(files) {
        for (SpectraIO* f : {&a_, &b_}) f->setArchiver(&files_);
    }
    void open() {
        openData_();
        openSpectra_();
    }
    // A fit: a row and a record of each laser.
    void fit() {
        files_.writeDataToFlowFile(std::to_string(fits_) + ",1.5\n");
        writeRecord(a_, fits_);
        writeRecord(b_, fits_);
        ++fits_;
    }
    void rotate() {
        files_.closeFiles();
        openData_();
        closeSpectra_();
        openSpectra_();
    }
    void close() {
        files_.closeFiles();
        closeSpectra_();
    }
    // Every spectra file closed, with its text when it was closed.
    const std::map<std::string, std::string>& spectra() const { return spectra_; }
    const std::vector<std::string>& dataFiles() const { return dataFiles_; }

private:
    void openData_() {
        files_.openFiles(false);
        files_.writeHeaderToFlowFile("Time,CH4\n");
        dataFiles_.push_back(files_.flowFilePath);
    }
    void openSpectra_() {
        a_.open(files_.flowFilePath + ".spa", files_.archiveZipPath, std::ios::out);
        b_.open(files_.flowFilePath + ".spb", files_.archiveZipPath, std::ios::out);
    }
    void closeSpectra_() {
        for (SpectraIO* f : {&a_, &b_}) {
            spectra_[f->getPath()] = readFile(f->getPath());
            f->close();
        }
    }
    FileHandleManager& files_;
    SpectraIO a_, b_;
    int fits_ = 0;
    std::map<std::string, std::string> spectra_;
    std::vector<std::string> dataFiles_;
};

class SpectraFiles : public ::testing::Test {
protected:
    void SetUp() override {
        root = scratch.sub("data");
        ini = scratch.sub("ini");
        clock.setWall(k05Mar2007);
        vrel::clock::set(&clock);
    }
    void TearDown() override { vrel::clock::set(nullptr); }
    std::unique_ptr<FileHandleManager> make() {
        writeFile(ini + "/datafiles.ini", settingsText({{"SAVE_INI_FILES", "N"}, {"SAVE_SPECTRA", "Y"}}));
        return std::make_unique<FileHandleManager>(ini, "datafiles.ini", root, "x");
    }
    // Every spectra file is gone as text and whole in its zip.
    void expectZippedWhole(const std::map<std::string, std::string>& spectra) {
        int n = 0;
        for (const auto& [path, text] : spectra) {
            EXPECT_FALSE(fs::exists(path)) << path;
            ASSERT_TRUE(fs::exists(path + ".zip")) << path;
            const std::string dir = unzipInto(path + ".zip", scratch.path() + "/unzipped/" + std::to_string(n++));
            EXPECT_EQ(namesIn(dir), std::set<std::string>{fs::path(path).filename().string()});
            EXPECT_EQ(readFile(dir + "/" + fs::path(path).filename().string()), text) << path;
        }
    }

    Scratch scratch;
    std::string root, ini;
    vrel::clock::VirtualClock clock;
};

// zip as slow as the test wants (it waits at a gate): a new file and two
// spectra files every few fits, rows and records go on, no program is
// waited for, and once zip goes on every spectra file is whole in its zip,
// zipped exactly once (never while it was open).
TEST_F(SpectraFiles, ZipsOfRotationsRunBesideTheCallerAndEndWhole) {
    auto m = make();
    m->setBackgroundArchiving(true);
    HeldRunner held;
    vrel::process::setRunner(&held);
    RealRunnerAtEnd restore;
    Recording run(*m);
    run.open();
    for (int rotation = 0; rotation < 4; ++rotation) {
        for (int n = 0; n < 5; ++n) {
            run.fit();
            m->pollArchiving();  // a tick
        }
        run.rotate();
    }
    run.fit();
    run.close();

    EXPECT_EQ(held.waited, std::vector<std::vector<std::string>>{});
    EXPECT_EQ(held.starts.size(), 1u);  // the first program waits, the rest are queued behind it
    ASSERT_EQ(run.dataFiles().size(), 5u);
    for (std::size_t i = 0; i < run.dataFiles().size(); ++i) {
        EXPECT_EQ(readFile(run.dataFiles()[i]).rfind("Time,CH4\n" + std::to_string(5 * i) + ",1.5\n", 0), 0u);
    }
    ASSERT_EQ(run.spectra().size(), 10u);
    for (const auto& [path, text] : run.spectra()) EXPECT_EQ(readFile(path), text) << path;

    held.release();
    m->finishArchiving();
    vrel::process::setRunner(nullptr);
    EXPECT_FALSE(m->archivingPending());
    expectZippedWhole(run.spectra());
    for (const auto& [path, text] : run.spectra()) {
        int zips = 0;
        for (const auto& argv : held.starts) zips += argv.size() == 4 && argv[1] == "-jm" && argv[3] == path;
        EXPECT_EQ(zips, 1) << path;
    }
    EXPECT_EQ(namesIn(unzipInto(m->archiveZipPath, scratch.path() + "/daily")).size(), 5u);
}

// A halt while zip still runs: the wait is given up at its bound, and the
// next opening (the restart) zips every spectra file left, whole.
TEST_F(SpectraFiles, AHaltWithTheZipStillRunningLosesNoSpectraFile) {
    auto m = make();
    m->setBackgroundArchiving(true);
    m->setFinishTimeout(0.2);
    HeldRunner held;
    vrel::process::setRunner(&held);
    RealRunnerAtEnd restore;
    Recording run(*m);
    run.open();
    run.fit();
    run.rotate();
    run.fit();
    run.close();
    testing::internal::CaptureStderr();
    m->finishArchiving();  // the halt
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("Archiving did not end within 0.2 s"), std::string::npos) << err;
    EXPECT_EQ(held.waited, std::vector<std::vector<std::string>>{});
    for (const auto& [path, text] : run.spectra()) EXPECT_EQ(readFile(path), text) << path;

    vrel::process::setRunner(nullptr);
    m->setFinishTimeout(30.0);
    testing::internal::CaptureStdout();
    m->openFiles(false);  // the restart
    const std::string out = testing::internal::GetCapturedStdout();
    for (const auto& [path, text] : run.spectra()) {
        EXPECT_NE(out.find("Moving " + path + " into its own zip, which it had not reached."), std::string::npos)
            << out;
    }
    m->finishArchiving();
    expectZippedWhole(run.spectra());
    m->closeAndDeleteFiles();
}

// A program killed while it writes spectra records (cut before its files
// are closed), or while zip moves a closed spectra file into its zip, at
// each step of zip (the stand-in kills it there): the next start zips every
// spectra file that is still text, and every record written is in a whole
// zip; no temporary is left.
TEST_F(SpectraFiles, ACutAtAnyStepOfTheSpectraZipLosesNoRecord) {
    for (const std::string stage : {"whileOpen", "afterTemp", "afterRename", "afterRemove"}) {
        SCOPED_TRACE(stage);
        Scratch s;
        root = s.sub("data");
        const std::string zip = standInZip(s.path(), "-jm", stage, "*.spa|*.spb");
        int fds[2];
        ASSERT_EQ(::pipe(fds), 0);
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            ::close(fds[0]);
            if (::freopen("/dev/null", "w", stdout) == nullptr) ::_exit(3);
            auto m = make();
            m->setBackgroundArchiving(true);
            m->setTools({zip, "/usr/bin/gpg", ""});
            Recording run(*m);
            run.open();
            for (int n = 0; n < 3; ++n) run.fit();
            if (::write(fds[1], "r", 1) != 1) ::_exit(4);
            if (stage == "whileOpen") ::raise(SIGKILL);
            run.close();
            m->finishArchiving();  // the halt; the stand-in kills us here
            ::_exit(0);
        }
        ::close(fds[1]);
        char r = 0;
        EXPECT_EQ(::read(fds[0], &r, 1), 1);  // the records were written
        ::close(fds[0]);
        int status = 0;
        ::waitpid(pid, &status, 0);
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;

        // What the writer wrote: the same records through a record file of ours.
        std::map<std::string, std::string> spectra;
        for (const char* laser : {".spa", ".spb"}) {
            SpectraIO expected;
            const std::string path = s.path() + "/expected" + laser;
            expected.open(path, std::ios::out);
            for (int n = 0; n < 3; ++n) writeRecord(expected, n);
            spectra[root + "/05Mar2007/flow/x05Mar2007_f0000.txt" + laser] = readFile(path);
        }

        clock.setWall(k05Mar2007 + 86400.0);
        auto next = make();
        testing::internal::CaptureStdout();
        next->openFiles(false);
        next->finishArchiving();
        testing::internal::GetCapturedStdout();
        next->closeAndDeleteFiles();
        clock.setWall(k05Mar2007);
        expectZippedWhole(spectra);
        std::vector<std::string> temporaries;
        for (const auto& e : fs::recursive_directory_iterator(root)) {
            const std::string name = e.path().filename().string();
            if (name.rfind("zi", 0) == 0 || name.rfind(".vrel_", 0) == 0) temporaries.push_back(e.path().string());
        }
        EXPECT_EQ(temporaries, std::vector<std::string>{});
        EXPECT_EQ(namesIn(unzipInto(root + "/archive/05Mar2007.zip", s.path() + "/daily")),
                  std::set<std::string>{"x05Mar2007_f0000.txt"});
    }
}

}  // namespace
