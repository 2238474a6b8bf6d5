// The main window on the simulated instrument: the start-up order and its
// switch and laser tables, the tick's once-a-second refresh, exit, halt and
// restart, the USB transfer with recording stand-ins for the mount and the
// power-off, and the Yes/No question.
#include <QTimer>
#include <gtest/gtest.h>

#include <QLineSeries>
#include <QPushButton>
#include <QScatterSeries>
#include <QSpinBox>

#include <csignal>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/vrelwin.h"
#include "cycle/acquisitionloop.h"
#include "core/vrelutils.h"
#include "displays/numericformcontroller.h"
#include "displays/vrelnum.h"
#include "displays/vrelspect.h"
#include "io/linelock.h"
#include "io/rtdacquisition.h"
#include "platform/board/simulated_board.h"
#include "platform/board/driver.h"
#include "gas/gasmanifold.h"
#include "io/pressuretemperaturesensors.h"
#include "logging/filehandlemanager.h"
#include "screens/maindashboard.h"
#include "screens/setupdashboard.h"
#include "logging/dataloggermanager.h"
#include "platform/clx/filelistview.h"
#include "platform/system/clock.h"
#include "platform/system/power.h"
#include "platform/system/usb.h"
#include "screens/filetransfer.h"
#include "screens/gstring.h"
#include "screens/wait_msg.h"
#include "screens/yesnoquery_c.h"
#include "tests/app/scratchconfig.h"

namespace {

namespace fs = std::filesystem;
using scratchconfig::Options;
using scratchconfig::ScratchConfig;

// A clock that moves a little at every reading, so the main window's busy
// waits end after a bounded number of readings.
class SteppingClock final : public vrel::clock::Clock {
public:
    // Each reading moves the wall clock forward by step_ before returning it, so two readings in a
    // row differ by step_; with the default 0.01, a wait that reads the clock until two seconds
    // have passed ends after about 200 readings instead of spinning forever.
    double wallSeconds() override { return wall_ += step_; }
    // The monotonic clock is kept apart from the wall clock and also moves by step_ at each of its
    // own readings, so setWallBack can shift one without the other.
    double monotonicSeconds() override { return mono_ += step_; }
    // Moves both clocks by the same amount without a reading, as time passing between ticks; 1.5
    // here puts both readings 1.5 s later.
    void advance(double seconds) { wall_ += seconds, mono_ += seconds; }
    // Only the wall clock goes back, so the monotonic reading keeps rising; a refresh that goes by
    // the monotonic clock is not held up by it.
    void setWallBack(double seconds) { wall_ -= seconds; }
    // Public so a test can set it to 0.0, which makes every reading during a tick equal the one
    // the test took before it.
    double step_ = 0.01;

private:
    // The two clocks start at different values, so a test can tell from a stored time which of
    // them it came from.
    double wall_ = 1.7e9;
    double mono_ = 1000.0;
};

// Everything after a given step name in the trace, and whether a name occurs.
std::vector<std::string> after(const std::vector<std::string>& trace, std::size_t from) {
    // The start index is clamped to the trace's size, so an index past the end gives an empty
    // vector rather than an iterator beyond end(); for a trace of 5 names and from 7 the result is
    // empty.
    return std::vector<std::string>(trace.begin() + static_cast<long>(std::min(from, trace.size())), trace.end());
}
// An exact, case-sensitive match against whole step names; "Restart" does not match
// "RestartAcquisition".
bool has(const std::vector<std::string>& trace, const std::string& name) {
    return std::find(trace.begin(), trace.end(), name) != trace.end();
}

// Each test gets the stepping clock, the recording power and the recording USB installed as the
// process-wide ones before any form is built.
class MainWindow : public ::testing::Test {
protected:
    // Installed before start() runs, so the start-up already reads this clock and reaches these
    // recorders.
    void SetUp() override {
        vrel::clock::set(&clock_);
        vrel::power::set(&power_);
        vrel::usb::set(&usb_);
    }
    // The modal handler is cleared and the form destroyed before the clock, power and USB are
    // unset, so whatever the form does while it is destroyed still reaches the test's objects.
    void TearDown() override {
        clx::TForm::SetModalHandler(nullptr);
        form_.reset();
        vrel::usb::set(nullptr);
        vrel::power::set(nullptr);
        vrel::clock::set(nullptr);
    }
    // Starts the main window on a scratch copy of config/sim.
    TMainForm& start(const Options& options = Options()) {
        // Each call builds a fresh scratch configuration and a fresh form, so tests that loop over
        // cases call start() once per case; the returned reference lives until the next start() or
        // TearDown.
        config_ = std::make_unique<ScratchConfig>(options);
        form_ = std::make_unique<TMainForm>();
        // Standard output and error of the start-up are kept in captured_ for tests that look for
        // its messages.
        captured_ = scratchconfig::startUp(*form_, config_->bootPath());
        return *form_;
    }

    // The clock is a member so its state carries over between ticks within one test.
    SteppingClock clock_;
    // power_.calls counts power-off requests; tests reset it before the step they check.
    vrel::power::RecordingPower power_;
    // usb_.number picks the mount number the transfer sees, releaseResult what a release reports,
    // and log records each mount and release in order.
    vrel::usb::RecordingUsb usb_;
    std::unique_ptr<ScratchConfig> config_;
    std::unique_ptr<TMainForm> form_;
    scratchconfig::Captured captured_;
};

TEST_F(MainWindow, StartUpBuildsInOrderAndEndsRunning) {
    // Three devices are switched on so that MultiRMM416, GasManifold and PeltierDryer appear among
    // the start-up steps.
    TMainForm& form = start(Options().switchesOn({"RMM416_INSTALLED", "GAS_MANIFOLD", "PELTIER"}));
    // The first entries of the trace must equal this list exactly and in order; everything after
    // it is checked only by relative position below.
    const std::vector<std::string> expected{
        "Bootstrap", "DefaultSetup", "RateManager", "DisplayManager", "LoadSettings", "physicalConsts", "RTDSetup",
        "OpenDM7520 absent", "PressureTemperatureSensors", "MultiRMM416", "GasManifold", "PeltierDryer",
        "DataLoggerManager", "initIOObjects", "initFitObjects", "initValveController", "InitBuffers",
        "InitSerialInterface", "Timer1"};
    const std::vector<std::string>& trace = form.trace();
    ASSERT_GE(trace.size(), expected.size());
    EXPECT_EQ(std::vector<std::string>(trace.begin(), trace.begin() + static_cast<long>(expected.size())), expected);
    // The pages, the strip and the dashboard come after the timer, the start
    // of acquisition and the board write last.
    const auto pos = [&](const std::string& name) { return std::find(trace.begin(), trace.end(), name) - trace.begin(); };
    // pos gives the trace's size for a name that never occurs, so a missing step makes the
    // comparison with its neighbour fail rather than pass silently.
    EXPECT_LT(pos("Timer1"), pos("page forms"));
    EXPECT_LT(pos("page forms"), pos("NumericFormController"));
    EXPECT_LT(pos("NumericFormController"), pos("SpectraFormController"));
    EXPECT_LT(pos("SpectraFormController"), pos("TimeChartFormController"));
    EXPECT_LT(pos("TimeChartFormController"), pos("XYPlotFormController"));
    EXPECT_LT(pos("XYPlotFormController"), pos("ChangeDisplay NUMERIC"));
    EXPECT_LT(pos("ChangeDisplay NUMERIC"), pos("WindowHandler"));
    EXPECT_LT(pos("WindowHandler"), pos("TDashboard"));
    EXPECT_LT(pos("TDashboard"), pos("StartDAQ"));
    // The board write is the very last step of the start-up, after StartDAQ.
    EXPECT_EQ(trace.back(), "MultiRMM416 update");
    // The board is absent in simulation: said, and start-up goes on.
    EXPECT_NE(captured_.out.find("RTD DM7520 not installed. Shutting down.\n"), std::string::npos);
    // The start-up ends with the timer armed at the configured interval and the re-entry guard
    // clear.
    EXPECT_TRUE(form.timerActive());
    EXPECT_EQ(form.Timer1->Interval(), form.daqRecord.timerInterval);
    EXPECT_EQ(form.daqRecord.timerBusy, 0);
    // The window lies below the screen; the strip along its top.
    EXPECT_EQ(form.Top(), 600);
    EXPECT_EQ(form.Height(), 50);
    EXPECT_EQ(form.Width(), 200);
    ASSERT_NE(form.dashboard, nullptr);
    EXPECT_EQ(form.dashboard->Top(), 520);
    EXPECT_TRUE(form.dashboard->Visible());
    EXPECT_TRUE(form.numForm->Visible());  // the selector's first page
    ASSERT_NE(form.stripForm, nullptr);
    EXPECT_EQ(form.stripForm->geometry(), QRect(0, 0, 800, 23));
    EXPECT_TRUE(form.stripForm->Visible());
}

TEST_F(MainWindow, OnlyYAndLowerYSwitchADeviceOn) {
    // Only "Y" and "y" create the dryer; "YES", "1" and "N" leave it null and its step out of the
    // trace.
    for (const std::string value : {"Y", "y", "YES", "1", "N"}) {
        SCOPED_TRACE(value);
        // The pattern replaces the configuration's default "PELTIER N" line with the value under
        // test.
        TMainForm& form = start(Options().bootEdits({{"PELTIER +N", "PELTIER " + value}}));
        EXPECT_EQ(form.daqRecord.peltierDryer != nullptr, value == "Y" || value == "y");
        EXPECT_EQ(has(form.trace(), "PeltierDryer"), value == "Y" || value == "y");
    }
}

TEST_F(MainWindow, LineLocksFollowTheNumberOfLasers) {
    for (const std::size_t lasers : {1u, 2u}) {
        SCOPED_TRACE(lasers);
        // The appended lines give a second laser the same peak and calibration files as the first,
        // so a two-laser start-up has files for both.
        TMainForm& form = start(Options()
                                    .switchesOn({"LINE_LOCK"})
                                    .bootEdits({{"NUM_LASERS +1", "NUM_LASERS " + std::to_string(lasers)}})
                                    .bootAppend("peaks_1 peaks0.ini\ncalibration_1 cal0.ini\n"));
        // One line lock per laser; the step LineLock_1 appears only for the second laser.
        EXPECT_EQ(form.daqRecord.lineLocks.size(), lasers);
        EXPECT_EQ(has(form.trace(), "LineLock_1"), lasers == 2);
    }
}

// With the clock frozen, "now" read here equals every reading inside the tick, so since is exactly
// the gap the tick sees.
TEST_F(MainWindow, RefreshComesOnlyWhenMoreThanOneSecondHasPassed) {
    TMainForm& form = start();
    clock_.step_ = 0.0;  // the clock stands still during a tick
    VRELDAQType& d = form.daqRecord;
    const double now = vrel::clock::current().monotonicSeconds();
    struct Case {
        double since;
        bool refreshed;
    };
    // The rule is strictly more than one second: 1.0 and 0.5 give no refresh, 1.000001 and 30.0
    // give one.
    for (const Case& c : std::vector<Case>{{1.0, false}, {0.5, false}, {1.000001, true}, {30.0, true}}) {
        SCOPED_TRACE(c.since);
        d.lastDisplayUpdate = now - c.since;
        const long before = form.refreshes();
        form.DoTimer1();
        EXPECT_EQ(form.refreshes() - before, c.refreshed ? 1 : 0);
        // Only a refresh stores the tick's time; otherwise the old value is kept, so a skipped
        // tick does not push the next refresh further away.
        EXPECT_DOUBLE_EQ(d.lastDisplayUpdate, c.refreshed ? now : now - c.since);
        EXPECT_EQ(d.timerBusy, 0);
        EXPECT_TRUE(form.timerActive());
    }
}

TEST_F(MainWindow, TheWallClockSetBackDoesNotStallTheRefresh) {
    TMainForm& form = start();
    clock_.step_ = 0.0;
    // A time far in the past makes the first tick refresh, which stores the current reading as the
    // baseline.
    form.daqRecord.lastDisplayUpdate = -1e12;
    form.DoTimer1();
    const long before = form.refreshes();
    // The wall clock goes back an hour and then both clocks go 1.5 s forward, so the wall clock
    // reads 3598.5 s earlier while the monotonic one reads 1.5 s later; one refresh shows the gap
    // is taken from the monotonic clock.
    clock_.setWallBack(3600.0);
    clock_.advance(1.5);
    form.DoTimer1();
    EXPECT_EQ(form.refreshes() - before, 1);
}

// The refresh hands every page its data, but only the page on screen lays
// its charts out; a page brought to the front draws what it kept, and the
// page it replaces is hidden.
TEST_F(MainWindow, HiddenPagesDrawWhatTheyKeptWhenShown) {
    TMainForm& form = start();
    ASSERT_TRUE(form.numForm->Visible());
    for (int tick = 0; tick < 3; ++tick) {
        // Setting the last refresh two seconds back forces a refresh on each of the three ticks.
        form.daqRecord.lastDisplayUpdate = vrel::clock::current().monotonicSeconds() - 2.0;
        form.DoTimer1();
    }
    ASSERT_GE(form.refreshes(), 3);
    // The hidden spectra page has been handed data three times but holds no points in its series
    // until it is shown.
    EXPECT_FALSE(form.spectForm->isVisible());
    EXPECT_EQ(form.spectForm->DataPeaks->count(), 0);
    EXPECT_EQ(form.spectForm->RawVoltage->count(), 0);
    form.ChangeDisplay("SPECTRA");
    EXPECT_TRUE(form.spectForm->isVisible());
    EXPECT_FALSE(form.numForm->isVisible());
    // Bringing the page to the front draws the kept data at once, without another tick.
    EXPECT_GT(form.spectForm->DataPeaks->count(), 10);
    EXPECT_GT(form.spectForm->RawVoltage->count(), 10);
    form.ChangeDisplay("NUMERIC");
    EXPECT_FALSE(form.spectForm->isVisible());
    EXPECT_TRUE(form.numForm->isVisible());
}

TEST_F(MainWindow, ATickThatFailsKeepsTheMeasurementRunning) {
    TMainForm& form = start();
    // Every fit step throws, so both ticks fail inside the cycle.
    form.cycle().setFitStep([](VRELDAQType*, VRELDataType*) { throw std::runtime_error("fit blew up"); });
    testing::internal::CaptureStderr();
    form.DoTimer1();
    form.DoTimer1();
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("Timer tick failed: fit blew up"), std::string::npos) << err;
    // Two ticks counted means the first failure cleared the busy guard; a guard left set would
    // have skipped the second tick.
    EXPECT_EQ(form.ticks(), 2);  // the second tick ran: the guard was cleared
    EXPECT_EQ(form.daqRecord.timerBusy, 0);
    EXPECT_TRUE(form.timerActive());
}

TEST_F(MainWindow, ExitHaltsOnceAndPowersOffOnlyWhenAsked) {
    // Staying in the system comes first, then powering off; the fixture's power recorder is
    // shared, so its count is reset for each case.
    for (int stay : {1, 0}) {
        SCOPED_TRACE(stay);
        TMainForm& form = start(Options().switchesOn({"RMM416_INSTALLED", "GAS_MANIFOLD"}));
        power_.calls = 0;
        form.daqRecord.stayInOS = stay;
        form.daqRecord.quitRequested = true;
        const std::size_t from = form.trace().size();
        // The quit request is only read by the tick, which runs the exit steps at its end.
        form.DoTimer1();  // the quit request ends the run at the end of the tick
        std::vector<std::string> expected{"Exit", "Halt", "StopDAQ", "GasManifold stop", "MultiRMM416 update",
                                          "Terminate"};
        if (stay == 0) expected.push_back("poweroff");
        // Simulation: no board steps.
        EXPECT_EQ(after(form.trace(), from), expected);
        EXPECT_EQ(power_.calls, stay == 0 ? 1 : 0);
        EXPECT_FALSE(form.timerActive());
        // After exit the busy guard stays set, so any later tick does nothing.
        EXPECT_EQ(form.daqRecord.timerBusy, 1);
    }
}

TEST_F(MainWindow, ExitInBoardModeZeroesTheRampAndClosesTheBoard) {
    // A simulated board is installed as the driver before the form is built, so run mode "0" opens
    // a board file.
    vrel::board::SimulatedBoard board;
    vrel::board::setDriver(&board);
    {
        TMainForm& form = start(Options().runMode("0"));
        ASSERT_NE(form.daqRecord.boardFile, nullptr);
        const std::size_t from = form.trace().size();
        form.Exit();
        EXPECT_EQ(after(form.trace(), from),
                  (std::vector<std::string>{"Exit", "Halt", "StopDAQ", "SetAO 0 0.0", "CloseDM7520", "Terminate"}));
        EXPECT_EQ(form.daqRecord.boardFile, nullptr);
        // The form is destroyed inside the block while the simulated board is still the driver.
        form_.reset();
    }
    // SIGIO is ignored before the driver is cleared, so a late signal after the board closes ends
    // nowhere.
    std::signal(SIGIO, SIG_IGN);
    vrel::board::setDriver(nullptr);
}

TEST_F(MainWindow, ManualLaserOffsetFollowsTheSpinnerWhileTheLockIsDisabled) {
    TMainForm& form = start(Options().switchesOn({"LINE_LOCK"}));
    ASSERT_EQ(form.daqRecord.lineLocks.size(), 1u);
    LineLock& lock = *form.daqRecord.lineLocks[0];
    QSpinBox& spinner = *form.spectForm->LineLockSE;
    // Forcing a refresh each time and discarding its standard output; the spinner is only updated
    // by a refresh.
    auto refresh = [&] {
        form.daqRecord.lastDisplayUpdate = -1e12;
        testing::internal::CaptureStdout();
        form.DoTimer1();
        testing::internal::GetCapturedStdout();
    };
    refresh();
    EXPECT_TRUE(spinner.isHidden());  // an enabled lock: no manual offset
    lock.setV0(0.25);
    lock.setDisable(true);
    refresh();
    EXPECT_FALSE(spinner.isHidden());
    // The spinner works in millivolts: a rest voltage of 0.25 V loads as 250.
    EXPECT_EQ(spinner.value(), 250);  // loaded with the lock's rest voltage, in millivolts
    EXPECT_DOUBLE_EQ(lock.getV0(), 0.25);
    spinner.setValue(-1500);
    refresh();
    // Setting the spinner to -1500 mV gives the lock -1.5 V at the next refresh, and the value is
    // written to the lock's settings file.
    EXPECT_DOUBLE_EQ(lock.getV0(), -1.5);  // the lock follows the spinner
    EXPECT_NE(scratchconfig::readText(config_->dir() / "linelock0.ini").find("-1.5"), std::string::npos);
    lock.setDisable(false);
    refresh();
    EXPECT_TRUE(spinner.isHidden());
    // Re-enabling the lock hides the spinner and zeroes it, but leaves the lock's rest voltage at
    // -1.5.
    EXPECT_EQ(spinner.value(), 0);
    EXPECT_DOUBLE_EQ(lock.getV0(), -1.5);
}

TEST_F(MainWindow, HaltIsBoundedWhenTheTransferNeverEnds) {
    TMainForm& form = start();
    // The running flag is set and nothing ever clears it, so the halt must give up waiting.
    form.daqRecord.acquisitionRunning = 1;  // a transfer whose notice never comes
    testing::internal::CaptureStderr();
    const auto t0 = std::chrono::steady_clock::now();
    form.HaltAcquisition();
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    const std::string err = testing::internal::GetCapturedStderr();
    // A generous bound so that a slow machine does not fail the test; the point is that the halt
    // returns at all.
    EXPECT_LT(seconds, 120.0);  // bounded (generously: a loaded machine)
    EXPECT_NE(err.find("did not end"), std::string::npos) << err;
    // Giving up reports "did not end" and clears the running flag itself, leaving the timer
    // stopped and the guard set until the restart.
    EXPECT_EQ(form.daqRecord.acquisitionRunning.load(), 0);
    EXPECT_FALSE(form.timerActive());
    EXPECT_EQ(form.daqRecord.timerBusy, 1);
    EXPECT_EQ(form.waitForm, nullptr);  // the halting notice is gone
    form.RestartAcquisition();
    EXPECT_TRUE(form.timerActive());
    EXPECT_EQ(form.daqRecord.timerBusy, 0);
    // The restart re-arms the timer, clears the guard and puts the acquisition state back to zero.
    EXPECT_EQ(form.daqRecord.acquisitionState.load(), 0);
}

// While the halt waits for the transfer, the event loop runs: the halting
// notice is drawn, and timers (here one that stands in for the transfer's
// end) fire, so the halt ends with the transfer, without a report.
TEST_F(MainWindow, HaltKeepsTheEventLoopRunningWhileTheTransferEnds) {
    TMainForm& form = start();
    form.daqRecord.acquisitionRunning = 1;
    bool fired = false;
    // The timer fires only if the halt processes events while it waits; if it did not, the flag
    // would stay 1 and the halt would report it.
    QTimer::singleShot(20, [&] {
        fired = true;
        form.daqRecord.acquisitionRunning = 0;
    });
    testing::internal::CaptureStderr();
    form.HaltAcquisition();
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(fired);
    EXPECT_EQ(err.find("did not end"), std::string::npos) << err;
    form.RestartAcquisition();
}

TEST_F(MainWindow, RestartClearsTheCurvesOfEveryModel) {
    TMainForm& form = start();
    VRELDataType& data = form.dataRecord;
    // Only the first points samples of each curve are checked, since the restart is expected to
    // clear that many.
    const std::size_t points = static_cast<std::size_t>(form.daqRecord.spectrumPoints);
    ASSERT_EQ(form.daqRecord.spectrumModels.size(), 1u);
    for (auto* curves : {&data.fitCurve, &data.baselineCurve}) {
        for (auto& curve : *curves) std::fill(curve.begin(), curve.end(), 7.0);
    }
    // Every laser's ring-down amplitude is set to 7.0, so the check below can tell which lasers
    // the restart clears.
    std::fill(data.ringDownAmplitude.begin(), data.ringDownAmplitude.end(), 7.0);
    form.HaltAcquisition();
    form.RestartAcquisition();
    EXPECT_TRUE(std::all_of(data.fitCurve[0].begin(), data.fitCurve[0].begin() + static_cast<long>(points),
                            [](double v) { return v == 0.0; }));
    EXPECT_TRUE(std::all_of(data.baselineCurve[0].begin(), data.baselineCurve[0].begin() + static_cast<long>(points),
                            [](double v) { return v == 0.0; }));
    EXPECT_EQ(data.ringDownAmplitude[0], 0.0);
    // With one spectrum model only the first laser's amplitude is cleared; the second keeps 7.0.
    EXPECT_EQ(data.ringDownAmplitude[1], 7.0);  // the second laser has no model
}

TEST_F(MainWindow, DashboardTexts) {
    struct Case {
        int lasers;
        std::string tau;
    };
    // One laser shows the average ring-down time ("12.50" with a space before the unit); two
    // lasers show each laser's latest time, labelled A and B.
    for (const Case& c : std::vector<Case>{{1, " 12.50 us"}, {2, "A: 9.25us B:11.00us"}}) {
        SCOPED_TRACE(c.lasers);
        TMainForm& form = start(Options()
                                    .switchesOn({"GAS_MANIFOLD"})
                                    .bootEdits({{"NUM_LASERS +1", "NUM_LASERS " + std::to_string(c.lasers)}})
                                    .bootAppend("peaks_1 peaks0.ini\ncalibration_1 cal0.ini\n"));
        form.daqRecord.pressureTemperatureSensors->setSimPressure(0, 45.678);
        form.dataRecord.avgRingDownTime[0] = 12.5;
        form.dataRecord.ringDownTime[0] = 9.25;
        form.dataRecord.ringDownTime[1] = 11.0;
        form.daqRecord.gasManifold->enabled = false;
        form.dashboard->KezStatusText->SetCaption("stale");
        form.updateDashboardPanel();
        TDashboard& dash = *form.dashboard;
        // A pressure of 45.678 appears right-aligned in seven places with two decimals, as "
        // 45.68".
        EXPECT_EQ(dash.PressureText->Caption(), "  45.68");
        EXPECT_EQ(dash.TauText->Caption(), c.tau);
        EXPECT_EQ(dash.FilenameText->Caption(), form.daqRecord.fileHandleManager->flowFileName);
        EXPECT_NE(dash.DiskSpaceLabel->Caption().find("HD Free: "), std::string::npos);
        // With the manifold switched off the status text is emptied, whatever it held before.
        EXPECT_EQ(dash.KezStatusText->Caption(), "");  // KEZ_ENABLED off: an empty status
        form.daqRecord.gasManifold->enabled = true;
        form.updateDashboardPanel();
        EXPECT_EQ(dash.KezStatusText->Caption(), form.daqRecord.gasManifold->getStatus());
        EXPECT_FALSE(form.daqRecord.batchActive);
    }
}

TEST_F(MainWindow, SetupReturnRestartsAndServiceModeEndsWithoutPowerOff) {
    for (const int result : {1, 2}) {
        SCOPED_TRACE(result);
        TMainForm& form = start(Options().switchesOn({"GAS_MANIFOLD"}));
        // Power-off is asked for, yet service mode must end without it and set stayInOS to 1.
        form.daqRecord.stayInOS = 0;  // service mode keeps the computer on even so
        power_.calls = 0;
        bool setupShown = false;
        // The handler runs while the setup screen is modal; result 1 returns to measuring, result
        // 2 enters service mode.
        clx::TForm::SetModalHandler([&](clx::TForm& f) {
            if (dynamic_cast<TSetupDashboardForm*>(&f) != nullptr) {
                setupShown = true;
                EXPECT_FALSE(form.timerActive());  // halted while the screen is up
                EXPECT_EQ(f.geometry(), QRect(0, 22, 800, 578));  // the whole width, down to the bottom
                f.SetModalResult(result);
            }
        });
        const std::size_t from = form.trace().size();
        testing::internal::CaptureStdout();
        form.SetupButtonClick(nullptr);
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_TRUE(setupShown);
        EXPECT_EQ(form.setupForm, nullptr);  // freed once its result was read
        const std::vector<std::string> steps = after(form.trace(), from);
        // The setup screen halts once and the path that follows halts again; only one of the two
        // stops the acquisition.
        EXPECT_EQ(std::count(steps.begin(), steps.end(), "StopDAQ"), 1);  // a second halt stops nothing
        if (result == 1) {
            EXPECT_TRUE(has(steps, "resetLoggers"));
            EXPECT_TRUE(has(steps, "Restart"));
            EXPECT_TRUE(form.timerActive());
            EXPECT_EQ(out.find("entering Service Mode..."), std::string::npos);
        } else {
            EXPECT_NE(out.find("entering Service Mode...\n"), std::string::npos);
            EXPECT_FALSE(has(steps, "resetLoggers"));
            EXPECT_FALSE(has(steps, "Restart"));
            EXPECT_TRUE(has(steps, "Terminate"));
            EXPECT_EQ(form.daqRecord.stayInOS, 1);
            EXPECT_EQ(power_.calls, 0);
            EXPECT_FALSE(form.timerActive());
        }
    }
}

class UsbTransfer : public MainWindow {
protected:
    // The fixture starts one form for all cases of a test, makes a folder under the scratch root
    // with the mount folder inside it, and points VREL_USB_ROOT at that folder.
    void SetUp() override {
        MainWindow::SetUp();
        start(Options().switchesOn({"GAS_MANIFOLD"}));
        stick_ = config_->root() / "usb";
        fs::create_directories(stick_ / "qyrflash3");
        ::setenv("VREL_USB_ROOT", stick_.c_str(), 1);
    }
    void TearDown() override {
        ::unsetenv("VREL_USB_ROOT");
        MainWindow::TearDown();
    }
    fs::path stick_;
};

TEST_F(UsbTransfer, NoDeviceShowsTheErrorAndRestartsWithoutResettingTheLoggers) {
    TMainForm& form = *form_;
    // Mount number 0 means no device: only a mount is tried, the dialog never opens, and measuring
    // restarts without the loggers being reset.
    usb_.number = 0;
    bool dialogShown = false;
    clx::TForm::SetModalHandler([&](clx::TForm& f) { dialogShown |= dynamic_cast<TTransferDialog*>(&f) != nullptr; });
    const std::size_t from = form.trace().size();
    form.FileTransferButtonClick(nullptr);
    EXPECT_FALSE(dialogShown);
    EXPECT_EQ(usb_.log, std::vector<std::string>{"mount"});
    const std::vector<std::string> steps = after(form.trace(), from);
    EXPECT_TRUE(has(steps, "notice transfer error"));
    EXPECT_FALSE(has(steps, "notice safe to remove"));
    EXPECT_FALSE(has(steps, "resetLoggers"));
    EXPECT_TRUE(has(steps, "Restart"));
    EXPECT_TRUE(form.timerActive());
}

TEST_F(UsbTransfer, MountNumberThreeOpensTheDialogThereAndTheResultPicksTheNotice) {
    struct Case {
        bool pressExit;
        bool released;
        std::string notice;
    };
    // A safe-to-remove notice needs both Exit pressed in the dialog and a successful release;
    // either missing gives the transfer-error notice.
    for (const Case& c : std::vector<Case>{{true, true, "notice safe to remove"},
                                           {false, true, "notice transfer error"},
                                           {true, false, "notice transfer error"}}) {
        SCOPED_TRACE(c.notice + (c.pressExit ? " after Exit" : " without Exit"));
        TMainForm& form = *form_;
        usb_.number = 3;
        usb_.releaseResult = c.released;
        // The form and the recorder are shared by the cases, so the log is cleared before each
        // one.
        usb_.log.clear();
        std::string remoteRoot;
        clx::TForm::SetModalHandler([&](clx::TForm& f) {
            if (auto* t = dynamic_cast<TTransferDialog*>(&f)) {
                remoteRoot = t->remoteRoot;
                if (c.pressExit) t->ExitClick();
            }
        });
        const std::size_t from = form.trace().size();
        form.FileTransferButtonClick(nullptr);
        const std::string mountPoint = (stick_ / "qyrflash3").string();
        // The dialog is given the mount point with a trailing slash, and the same mount point,
        // without the slash, is released afterwards.
        EXPECT_EQ(remoteRoot, mountPoint + "/");
        EXPECT_EQ(usb_.log, (std::vector<std::string>{"mount", "release " + mountPoint}));
        const std::vector<std::string> steps = after(form.trace(), from);
        EXPECT_TRUE(has(steps, c.notice));
        EXPECT_TRUE(has(steps, "resetLoggers"));
        // Exactly one notice per transfer, whichever it is.
        EXPECT_EQ(std::count_if(steps.begin(), steps.end(),
                                [](const std::string& s) { return s.rfind("notice", 0) == 0; }),
                  1);
        EXPECT_TRUE(form.timerActive());
        EXPECT_EQ(form.daqRecord.timerBusy, 0);
    }
}

TEST_F(MainWindow, YesNoQuestionAndUnknownPage) {
    TMainForm& form = start();
    for (const bool yes : {true, false}) {
        std::string question, yesCaption, noCaption;
        clx::TForm::SetModalHandler([&](clx::TForm& f) {
            auto* q = dynamic_cast<TYesNoQuery*>(&f);
            // The handler returns void, so the assertion only ends the handler, not the test.
            ASSERT_NE(q, nullptr);
            question = q->Label1->Caption();
            yesCaption = q->OK->text().toStdString();
            noCaption = q->Cancel->text().toStdString();
            if (yes) q->OKClick();
            else q->CancelClick();
        });
        testing::internal::CaptureStderr();
        EXPECT_EQ(form.showYesNoQuery("Calibrate now?"), yes);
        testing::internal::GetCapturedStderr();
        EXPECT_EQ(question, "Calibrate now?");
        EXPECT_EQ(yesCaption, "Yes");
        EXPECT_EQ(noCaption, "No");
    }
    testing::internal::CaptureStderr();
    // Page names are matched case by case: "NUMERIC" works elsewhere, while "numeric" is refused
    // with this one line on standard error.
    form.ChangeDisplay("numeric");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Attempting to show an undefined display mode.\n");
}

}  // namespace
