// The main window: holds both shared records for the whole run, builds every
// component from the bootstrap file at start-up and owns them.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "core/vreltypes.h"
#include "cycle/prompts.h"
#include "lines/physicalconsts.h"
#include "platform/clx/clx.h"
#include "screens/mainactions.h"

class Bootstrap;
class RateManager;
class PressureTemperatureSensors;
class MultiRMM416;
class LineLock;
class DataAO;
class DetectorLock;
class FileHandleManager;
class SpectraIO;
class DataLoggerManager;
class GasManifold;
class massFlowController;
class PeltierDryer;
class valveController;
class MeasurementCycle;
class SpectrumSource;
class FitDriver;
class DisplayManager;
class TNumForm;
class TSpectForm;
class TTimeChartForm;
class TXYPlotForm;
class TWaitForm;
class TDashboard;
class TSetupDashboardForm;
class TGStringForm;
class isoCalTable;
class DisplayManager;
class NumericFormController;
class SpectraFormController;
class TimeChartFormController;
class XYPlotFormController;
class SpectraAbstractClass;
class fitFactoryAbstractClass;
class DataLogger;

class TMainForm : public clx::TForm, public MainWindowActions {
    Q_OBJECT
public:
    explicit TMainForm(QWidget* owner = nullptr);
    ~TMainForm() override;
    TMainForm(const TMainForm&) = delete;
    TMainForm& operator=(const TMainForm&) = delete;

    // Keeps the first argument as the bootstrap file path. False (with a
    // usage message) when no argument was given.
    bool getArgs(int argc, char** argv);
    // The start-up routine: builds the components in their start-up order,
    // the pages and the dashboard, and starts acquisition.
    void init();
    // Start-up step: the data-file manager and the two spectra record files;
    // in play-back the recordings are opened for reading.
    void initIOObjects();
    // Start-up step: per laser the spectrum model the fitter fits, its
    // simulation copy (built without slave ties) and the fitter, chosen by
    // the fit type and the number of lasers; then the parameter loggers. A
    // fit type and laser count that name no model end the program.
    void initFitObjects();
    // One line per setting read at start-up, for the console.
    std::string describe() const;
    // Builds the valve sequencer, selects the rate table's flow and starts it.
    void initValveController();

    // The timer tick: one acquisition step, the once-a-second refresh of the
    // dashboard and the pages, the prompts, the valve sequencer, the
    // manifold, the dryer and the loggers' averaging count; ends the program
    // when quitting was asked for. The timer and the guard are restored on
    // every path, a failure inside the tick included.
    void DoTimer1();
    // Pressure, temperature, ring-down time, data file, disk space and inlet
    // status on the dashboard.
    void updateDashboardPanel();

    // ---- operator actions ----
    // Ends the run: hides the dashboard, halts, switches the manifold and the
    // output boards off, closes the board, ends the event loop and, unless
    // the computer is to stay on, switches it off.
    void Exit();
    void NumericButtonClick(QObject* sender) override;
    void SetupButtonClick(QObject* sender) override;
    void FileTransferButtonClick(QObject* sender) override;
    // Brings the named page to the front ("NUMERIC", "TIMECHART", "SPECTRA", "XYPLOT").
    void ChangeDisplay(std::string name);
    // The main window's own geometry and its notices, by (window, action);
    // the numbers are the pairs the window has always been called with.
    enum class Window { main = 0, haltingNotice = 5, strip = 8, safeToRemoveNotice = 9, transferErrorNotice = 10 };
    enum class WindowAction { place = 1, close = 2, open = 4, timedNotice = 5 };
    int WindowHandler(Window type, WindowAction kind);
    // Shows the halting notice, waits (bounded) for the board transfer in
    // progress, stops the timer and acquisition.
    void HaltAcquisition();
    // New buffers, cleared curves, the current page, acquisition started
    // with new files, the timer running.
    void RestartAcquisition();
    // A Yes/No question without count-down; true for Yes.
    bool showYesNoQuery(std::string question);

    // ---- run control for tests and the demo ----
    // Ends the run after this many ticks (0: no bound).
    void setTickLimit(long ticks) { tickLimit_ = ticks; }
    long ticks() const { return ticks_; }
    MeasurementCycle& cycle() { return *cycle_; }
    // The source of the spectra, chosen from the run mode at start-up (or at
    // the first use by a window that was not started).
    SpectrumSource& spectrumSource();
    bool timerActive() const;
    // Number of once-a-second refreshes so far.
    long refreshes() const { return refreshes_; }
    // What start-up built and what the operator actions did, in order (one
    // short name per step), for the console and the tests.
    const std::vector<std::string>& trace() const { return trace_; }

    clx::TTimer* Timer1;

    VRELDAQType daqRecord{};
    VRELDataType dataRecord{};

    TNumForm* numForm = nullptr;
    TSpectForm* spectForm = nullptr;
    TTimeChartForm* timeChartForm = nullptr;
    TXYPlotForm* xyPlotForm = nullptr;
    TWaitForm* waitForm = nullptr;
    TDashboard* dashboard = nullptr;
    TSetupDashboardForm* setupForm = nullptr;
    TGStringForm* stripForm = nullptr;

private:
    void step_(const std::string& name) { trace_.push_back(name); }
    // Waits until `seconds` have passed on the clock since t0 while the event
    // loop draws and runs its timers (operator input is held until the end).
    // Bounded also in real time, so a clock set back cannot hold the program.
    static void waitSince_(double t0, double seconds);
    void refresh_(double now);
    // The once-a-second refresh of every page controller that exists.
    void refreshPages_();
    void wireSpectrumPage_(SpectraFormController* spectra);
    // Start-up: the four page forms and the controllers of the listed pages.
    void buildPages_();
    // The numeric page's value panels hidden (before the setup screen).
    void hideNumericPanels_();
    // Start-up: the dashboard strip.
    void buildDashboard_();
    // The setup screen, shown modally; its result (1 Return, 2 service mode).
    int runSetupScreen_();
    // The dashboard's parts the main window uses (nothing without a dashboard).
    void dashboardHide_();
    void dashboardShow_();
    void dashboardText_(int slot, const std::string& text);
    void dashboardDiskSpace_(int percent);
    void dashboardKezStatus_(const std::string& status);
    void dashboardRates_();
    // The page form of a page, from the controller when the window has none.
    clx::TForm* pageForm_(const std::string& name);

    std::string bootstrapPath_;
    std::unique_ptr<FitDriver> fitDriver_;
    std::unique_ptr<MeasurementCycle> cycle_;
    std::unique_ptr<SpectrumSource> source_;
    long tickLimit_ = 0;
    long ticks_ = 0;
    long refreshes_ = 0;
    bool acquisitionStopped_ = false;
    // The dashboard's status text says that a detector is over range.
    bool overRangeShown_ = false;
    std::vector<std::string> trace_;
    std::unique_ptr<Bootstrap> bootstrap_;
    std::unique_ptr<RateManager> rateManager_;
    IsotopeCorrectionTable isotopeCorrection_;  // read at start-up, used by the loggers' formulas
    std::unique_ptr<PressureTemperatureSensors> sensors_;
    std::unique_ptr<MultiRMM416> rmm416_;
    std::vector<std::unique_ptr<LineLock>> lineLocks_;
    std::unique_ptr<DataAO> dataAO_;
    std::unique_ptr<DetectorLock> detectorLock_;
    std::unique_ptr<FileHandleManager> fileHandleManager_;
    std::vector<std::unique_ptr<SpectraIO>> spectraFiles_;
    std::unique_ptr<DataLoggerManager> dataLoggerManager_;
    // Declared after the output boards, so they go before the boards do.
    std::unique_ptr<GasManifold> gasManifold_;
    std::unique_ptr<massFlowController> massFlowController_;
    std::unique_ptr<PeltierDryer> peltierDryer_;
    std::unique_ptr<valveController> valveController_;
    std::unique_ptr<isoCalTable> isoCalTable_;
    std::unique_ptr<SerialInterface> serialInterface_;
    std::unique_ptr<DisplayManager> displayManager_;
    std::unique_ptr<NumericFormController> numericFormController_;
    std::unique_ptr<SpectraFormController> spectraFormController_;
    std::unique_ptr<TimeChartFormController> timeChartFormController_;
    std::unique_ptr<XYPlotFormController> xyPlotFormController_;
    std::vector<std::unique_ptr<SpectraAbstractClass>> spectrumModels_;  // fit and simulation models
    std::vector<std::unique_ptr<fitFactoryAbstractClass>> fitFactories_;
    // The laser's two models and its fitter over one element type.
    template <class T>
    void buildLaser_(int laser, const std::string& definitionKey, const std::string& calibrationKey);

    // ---- Valve prompts and calibration (vrelwin_prompts.cpp, vrelwin_calentry.cpp,
    // vrelwin_batch.cpp, vrelwin_calfinish.cpp) ----
public:
    // Answers the operator prompt of the sequencer's current step, testing
    // the codes in the order 1, 2, 5, 3, 6, 4: a step that an answer leads to
    // is answered in the same call when its code comes later in that order.
    void checkVCPrompt(valveController* vc, double pressure, std::string instName);
    void checkVCPrompt(PromptSequencer& seq, double pressure, std::string instName);
    // Applies the averages of an ended calibration run for the model, and
    // shows the dashboard again once the cal sequence of an accepted
    // calibration has ended.
    void checkCalFinished(std::map<std::string, DataLogger*> loggers, std::string instName);
    void checkCalFinished(PromptSequencer& seq, std::map<std::string, DataLogger*> loggers, std::string instName);

    // The gases whose calibration values the running calibration was given.
    CalFlags calFlags;
    // 1 while a manifold batch opened by a prompt 5 has not been closed.
    int manifoldInBatch = 0;
    // Shows (true) or hides the dashboard's contents; empty until the
    // dashboard exists.
    std::function<void(bool)> dashboardShowGUI;

private:
    // The calibration-gas entry of the model: the form until every value
    // read is a number, then the values to the flags, table and fitters.
    void runCalEntry_(const std::string& instName);
    // Prompt codes 4 and 6: close the manifold's batch inlet, report, save
    // or discard the batch files, open the next ones.
    void batchReport_(PromptSequencer& seq, int code, const std::string& instName);
    void showDashboardGUI_(bool on);
    // The cell pressure now, or `fallback` without sensors.
    double cellPressure_(double fallback);
    bool dashboardHiddenForCal_ = false;
    std::set<std::string> calFinishReported_;
};
