// The program itself on the simulated instrument: it measures, refreshes its
// pages once a second and ends after the ticks it was given; and the whole
// screen (page, strip and dashboard) rendered for each page, the setup
// screen and the transfer dialog.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QLineSeries>
#include <QPainter>
#include <QPixmap>
#include <QTimer>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "app/vrelwin.h"
#include "displays/displaymanager.h"
#include "displays/vrelchart.h"
#include "displays/vrelnum.h"
#include "displays/vrelspect.h"
#include "displays/xyplot.h"
#include "logging/filehandlemanager.h"
#include "platform/system/clock.h"
#include "screens/filetransfer.h"
#include "screens/gstring.h"
#include "screens/maindashboard.h"
#include "screens/setupdashboard.h"
#include "tests/app/scratchconfig.h"
#include "tests/screenshot.h"

namespace {

namespace fs = std::filesystem;
using scratchconfig::ScratchConfig;

struct RunResult {
    int status = -1;
    std::string out;
};

// Runs the program with the given environment additions; standard output and
// error go to a file in the scratch folder.
RunResult runProgram(const ScratchConfig& config, const std::vector<std::string>& env) {
    const std::string log = (config.root() / "run.log").string();
    const pid_t pid = ::fork();
    if (pid == 0) {
        const int fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ::dup2(fd, 1);
        ::dup2(fd, 2);
        for (const std::string& e : env) ::putenv(const_cast<char*>(e.c_str()));
        ::execl(VREL_PROGRAM, VREL_PROGRAM, config.bootPath().c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    RunResult r;
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    r.out = scratchconfig::readText(log);
    return r;
}

TEST(ProgramRun, MeasuresAndRefreshesItsPagesUntilItsTicksAreDone) {
    ScratchConfig config;
    const RunResult r = runProgram(config, {"VREL_TICKS=40", "QT_QPA_PLATFORM=offscreen"});
    EXPECT_EQ(r.status, 0) << r.out.substr(0, 4000);
    std::smatch m;
    ASSERT_TRUE(std::regex_search(r.out, m, std::regex("Ran (\\d+) timer ticks; the pages were refreshed (\\d+) times")))
        << r.out.substr(0, 4000);
    EXPECT_EQ(std::stol(m[1]), 40);
    EXPECT_GE(std::stol(m[2]), 1);  // 40 ticks of at least 80 ms: more than a second
    EXPECT_NE(r.out.find("Initializing numeric display controller."), std::string::npos);
    EXPECT_NE(r.out.find("Initializing XY Plot display controller."), std::string::npos);
    // The run wrote its data file and, at exit, did not switch the computer off.
    EXPECT_EQ(r.out.find("would run: /sbin/poweroff"), std::string::npos);
}

// Under the user's comma locale (the application object takes it from the
// environment) the rows keep a point in every number: as many fields as the
// header names, and the seconds-since-start time column reads "3.928".
TEST(ProgramRun, RowsKeepTheirFieldsUnderACommaLocale) {
    ScratchConfig config;
    std::string settings = scratchconfig::readText(config.dir() / "datafiles.ini");
    settings = std::regex_replace(settings, std::regex("TIME_STAMP_FORMAT\\s+0"), "TIME_STAMP_FORMAT\t4");
    std::ofstream(config.dir() / "datafiles.ini") << settings;
    // Past the five-second flush and a few averaging periods of two seconds.
    const RunResult r =
        runProgram(config, {"VREL_TICKS=400", "QT_QPA_PLATFORM=offscreen", "LC_ALL=de_DE.UTF-8", "LANG=de_DE.UTF-8"});
    EXPECT_EQ(r.status, 0) << r.out.substr(0, 4000);
    std::vector<fs::path> flowFiles;
    for (const auto& e : fs::recursive_directory_iterator(config.root() / "data")) {
        if (e.is_regular_file() && e.path().parent_path().filename() == "flow") flowFiles.push_back(e.path());
    }
    ASSERT_EQ(flowFiles.size(), 1u);
    // At the end of the run the data file is archived: its rows are read
    // back out of the zip.
    std::string rowsText = scratchconfig::readText(flowFiles[0]);
    if (flowFiles[0].extension() == ".zip") {
        const std::string out = (config.root() / "unzipped.txt").string();
        const pid_t pid = ::fork();
        if (pid == 0) {
            const int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            ::dup2(fd, 1);
            ::execl("/usr/bin/unzip", "unzip", "-p", flowFiles[0].c_str(), static_cast<char*>(nullptr));
            ::_exit(127);
        }
        int status = 0;
        ::waitpid(pid, &status, 0);
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        rowsText = scratchconfig::readText(out);
    }
    std::istringstream in(rowsText);
    std::string line;
    std::getline(in, line);  // the date
    std::getline(in, line);
    const auto fields = [](const std::string& text) { return std::count(text.begin(), text.end(), ',') + 1; };
    const long names = fields(line);
    ASSERT_GT(names, 5) << "no header: " << rowsText.substr(0, 2000) << "\n" << r.out.substr(0, 4000);
    int rows = 0;
    while (std::getline(in, line)) {
        if (line.empty()) continue;
        if (line[0] == '#') break;  // the configuration snapshot after the rows
        ++rows;
        EXPECT_EQ(fields(line), names) << line;
        EXPECT_TRUE(std::regex_search(line, std::regex("^ *\\d+\\.\\d{3} *,"))) << line;
    }
    EXPECT_GE(rows, 1) << r.out.substr(0, 4000);
}

// ---- screenshots ------------------------------------------------------------------

// A clock the test moves: half a second per tick, so the pages refresh.
class TickClock final : public vrel::clock::Clock {
public:
    double wallSeconds() override { return wall_ += 1e-4; }
    double monotonicSeconds() override { return mono_ += 1e-4; }
    void advance(double s) {
        wall_ += s;
        mono_ += s;
    }

private:
    double wall_ = 1.7e9;
    double mono_ = 1000.0;
};

// Time that passes while the program waits in its event loop: every
// millisecond of the loop moves the clock on by a tenth of a second, so a
// notice that stays up for its seconds ends when they have passed on the
// clock, as it would in real time, and not on the wait's bound of looks.
class TimePasses {
public:
    explicit TimePasses(TickClock& clock) {
        timer_.setInterval(1);
        QObject::connect(&timer_, &QTimer::timeout, [&clock] { clock.advance(0.1); });
        timer_.start();
    }

private:
    QTimer timer_;
};

// The 800 x 600 screen: every visible form at its place, in the given order.
void saveScreen(const std::vector<QWidget*>& forms, const std::string& name) {
    QPixmap screen(800, 600);
    screen.fill(Qt::black);
    QPainter painter(&screen);
    for (QWidget* w : forms) {
        if (w != nullptr && w->isVisible()) painter.drawPixmap(w->geometry().topLeft(), w->grab());
    }
    painter.end();
    fs::create_directories(vrel::test::screenshotDir());
    EXPECT_TRUE(screen.save(QString::fromStdString(vrel::test::screenshotDir() + "/" + name + ".png"), "PNG"));
}

// The absorption chart as the spectrum page drew it: the fitted curve lies on
// the measured absorption, and the residual trace (twice its size, around
// the middle of the fitted curve's range) stays within the measured range.
void expectFitOverMeasuredAbsorption(const TSpectForm& spect) {
    const QList<QPointF> data = spect.DataPeaks->points();
    const QList<QPointF> fit = spect.PeakFits->points();
    const QList<QPointF> residual = spect.Residual->points();
    ASSERT_GT(data.size(), 10);
    ASSERT_GT(fit.size(), 10);
    ASSERT_FALSE(residual.isEmpty());
    double lo = data.front().y(), hi = lo;
    std::map<double, double> measured;
    for (const QPointF& p : data) {
        lo = std::min(lo, p.y());
        hi = std::max(hi, p.y());
        measured[p.x()] = p.y();
    }
    ASSERT_GT(hi - lo, 0.01);  // the simulated line absorbs a few per cent
    const double tolerance = 0.2 * (hi - lo);
    int worst = 0;
    for (const QPointF& p : fit) {
        const auto m = measured.find(p.x());
        ASSERT_NE(m, measured.end()) << "fitted point at x " << p.x() << " has no measured point";
        if (std::fabs(p.y() - m->second) > tolerance && worst++ < 3)
            ADD_FAILURE() << "at x " << p.x() << " the fit shows " << p.y() << ", the measurement " << m->second;
    }
    for (const QPointF& p : residual) {
        if ((p.y() < lo - tolerance || p.y() > hi + tolerance) && worst++ < 6)
            ADD_FAILURE() << "residual at x " << p.x() << " is " << p.y() << ", outside " << lo << " .. " << hi;
    }
}

TEST(ProgramScreens, EachPageWithTheDashboardTheSetupScreenAndTheTransferDialog) {
    TickClock clock;
    vrel::clock::set(&clock);
    ScratchConfig config;
    {
        TMainForm form;
        scratchconfig::startUp(form, config.bootPath());
        testing::internal::CaptureStdout();
        for (int tick = 0; tick < 60; ++tick) {
            clock.advance(0.5);
            form.DoTimer1();
        }
        testing::internal::GetCapturedStdout();
        EXPECT_GT(form.refreshes(), 10);
        const std::vector<std::pair<std::string, clx::TForm*>> pages{{"NUMERIC", form.numForm},
                                                                     {"SPECTRA", form.spectForm},
                                                                     {"TIMECHART", form.timeChartForm},
                                                                     {"XYPLOT", form.xyPlotForm}};
        for (const auto& [name, page] : pages) {
            // The operator's way to a page: the Display button steps the
            // selector to it, and the button's response shows it.
            DisplayManager* selector = form.daqRecord.displayManager;
            ASSERT_NE(selector, nullptr);
            for (int press = 0; press < 4 && selector->currentDisplay() != name; ++press) {
                form.dashboard->DisplayButtonMouseUp(1, 1);
                form.dashboard->ButtonTimer->Fire();
            }
            ASSERT_EQ(selector->currentDisplay(), name);
            // What the operator sees: the page on screen through a few refreshes.
            testing::internal::CaptureStdout();
            for (int tick = 0; tick < 6; ++tick) {
                clock.advance(0.5);
                form.DoTimer1();
                QCoreApplication::processEvents();
            }
            testing::internal::GetCapturedStdout();
            if (name == "SPECTRA") expectFitOverMeasuredAbsorption(*form.spectForm);
            saveScreen({page, form.stripForm, form.dashboard}, "screen_" + name);
        }

        // The setup screen and the transfer dialog as the operator sees them.
        clx::TForm::SetModalHandler([&](clx::TForm& f) {
            if (auto* setup = dynamic_cast<TSetupDashboardForm*>(&f)) {
                saveScreen({form.numForm, form.stripForm, setup}, "screen_setup");
                f.SetModalResult(1);
            }
        });
        testing::internal::CaptureStdout();
        form.SetupButtonClick(nullptr);
        testing::internal::GetCapturedStdout();

        const fs::path stick = config.root() / "usb" / "qyrflash1";
        fs::create_directories(stick / "old run");
        ::setenv("VREL_USB_ROOT", (config.root() / "usb").c_str(), 1);
        clx::TForm::SetModalHandler([&](clx::TForm& f) {
            if (auto* t = dynamic_cast<TTransferDialog*>(&f)) {
                saveScreen({form.numForm, form.stripForm, form.dashboard, t}, "screen_transfer");
                t->ExitClick();
            }
        });
        testing::internal::CaptureStdout();
        {
            TimePasses passes(clock);
            form.FileTransferButtonClick(nullptr);
        }
        testing::internal::GetCapturedStdout();
        clx::TForm::SetModalHandler(nullptr);
        ::unsetenv("VREL_USB_ROOT");
    }
    vrel::clock::set(nullptr);
}

// A detector over range (config/sim and config/sim2 with A/D channel 0 on
// range code 1, value line 30 of settings.ini at 0: twice the volts per count,
// so the simulated light of 2000 counts and more reads beyond 9.99 V; sim2's
// laser 1, at 1800 counts and below 9.99 V even so, given 2100) writes no row. The program says
// so once per laser and shows it on the dashboard's status text while it
// lasts; with the range set back the status text clears and rows are written
// again at once, and once the detector has stayed in range for a minute the
// program says once per laser that it is back in range.
TEST(ProgramScreens, ADetectorOverRangeIsSaidOncePerLaserAndShownOnTheDashboard) {
    for (const int lasers : {1, 2}) {
        const std::string example = lasers == 1 ? "config/sim" : "config/sim2";
        SCOPED_TRACE(example);
        TickClock clock;
        vrel::clock::set(&clock);
        ScratchConfig config(scratchconfig::Options().example(example));
        const fs::path settingsFile = config.dir() / "settings.ini";
        const std::string settings = scratchconfig::readText(settingsFile);
        const std::string changed =
            std::regex_replace(settings, std::regex("\n1( +range of A/D channel 0:)"), "\n0$1");
        ASSERT_NE(changed, settings);
        std::ofstream(settingsFile) << changed;
        if (lasers == 2) {
            const fs::path peaks1 = config.dir() / "peaks1.ini";
            const std::string text = scratchconfig::readText(peaks1);
            const std::string brighter = std::regex_replace(text, std::regex("\\nBASELINE +0 +1800\\.0 "),
                                                            "\nBASELINE    0   2100.0 ");
            ASSERT_NE(brighter, text);
            std::ofstream(peaks1) << brighter;
        }
        {
            TMainForm form;
            scratchconfig::startUp(form, config.bootPath());
            ASSERT_EQ(form.daqRecord.aiRange[0], 1);
            auto run = [&](int ticks) {
                testing::internal::CaptureStdout();
                testing::internal::CaptureStderr();
                for (int tick = 0; tick < ticks; ++tick) {
                    clock.advance(0.5);
                    form.DoTimer1();
                }
                QCoreApplication::processEvents();
                testing::internal::GetCapturedStdout();
                return testing::internal::GetCapturedStderr();
            };
            auto rows = [&form] {
                std::istringstream in(scratchconfig::readText(form.daqRecord.fileHandleManager->flowFilePath));
                int n = 0;
                for (std::string line; std::getline(in, line);) n += line.empty() ? 0 : 1;
                return std::max(n - 2, 0);  // the date and the column names
            };
            auto count = [](const std::string& text, const std::string& what) {
                std::size_t n = 0;
                for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
                return n;
            };

            // Past the five-second flush and several averaging periods.
            const std::string over = run(40);
            EXPECT_EQ(count(over, "over range"), static_cast<std::size_t>(lasers)) << over;
            for (int l = 0; l < lasers; ++l) {
                EXPECT_EQ(count(over, "Laser " + std::to_string(l) + ": detector over range: its spectrum reaches "),
                          1u)
                    << over;
            }
            EXPECT_EQ(count(over, "beyond the +-9.99 V the converter reads (A/D channel 0 on gain code 0 and range "
                                  "code 1, set by value lines 22 and 30 of " +
                                      settingsFile.string() + "). No row is written while it lasts"),
                      static_cast<std::size_t>(lasers))
                << over;
            EXPECT_EQ(rows(), 0);
            EXPECT_EQ(form.dashboard->KezStatusText->Caption(), "Detector over range");
            if (lasers == 1) saveScreen({form.numForm, form.stripForm, form.dashboard}, "screen_over_range");

            // The range as value line 30 at 1 sets it.
            form.daqRecord.aiRange[0] = 2;
            const std::string inRange = run(40);
            EXPECT_EQ(count(inRange, "over range"), 0u) << inRange;
            EXPECT_EQ(count(inRange, "back in range"), 0u) << inRange;
            EXPECT_GE(rows(), 1);
            EXPECT_EQ(form.dashboard->KezStatusText->Caption(), "");
            const std::string back = run(100);
            EXPECT_EQ(count(back, "over range"), 0u) << back;
            EXPECT_EQ(count(back, "back in range"), static_cast<std::size_t>(lasers)) << back;
            for (int l = 0; l < lasers; ++l)
                EXPECT_EQ(count(back, "Laser " + std::to_string(l) + ": detector back in range"), 1u) << back;
        }
        vrel::clock::set(nullptr);
    }
}

}  // namespace
