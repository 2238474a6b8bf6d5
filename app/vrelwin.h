// The main window: holds both shared records for the whole run, builds every
// component from the bootstrap file at start-up and owns them.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "core/vreltypes.h"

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
class FitDriver;
class QTimer;
class isoCalTable;
class DisplayManager;
class NumericFormController;
class SpectraAbstractClass;
class fitFactoryAbstractClass;

class TMainForm {
public:
    TMainForm();
    ~TMainForm();
    TMainForm(const TMainForm&) = delete;
    TMainForm& operator=(const TMainForm&) = delete;

    // Keeps the first argument as the bootstrap file path. False (with a
    // usage message) when no argument was given.
    bool getArgs(int argc, char** argv);
    // The start-up routine: builds the components in their start-up order.
    void init();
    // Start-up step: the data-file manager and the two spectra record files;
    // in play-back the recordings are opened for reading.
    void initIOObjects();
    // Start-up step: per laser the spectrum model the fitter fits, its
    // simulation copy (built without slave ties) and the fitter, chosen by
    // the fit type and the number of lasers; then the parameter loggers.
    void initFitObjects();
    // One line per setting read at start-up, for the console.
    std::string describe() const;
    // Builds the valve sequencer, selects the rate table's flow and starts it.
    void initValveController();

    // Creates the timer that drives the measurement (interval `timerInterval`)
    // and enables it; needs the application object.
    void startTimer();
    // The timer tick: one acquisition step, then the valve sequencer, the
    // manifold, the dryer and the loggers' averaging count; ends the program
    // when quitting was asked for.
    void DoTimer1();
    // Ends the run: stops the timer and acquisition and leaves the event loop.
    void Exit();
    // Ends the run after this many ticks (0: no bound). For tests that run
    // the program over a fixed number of cycles.
    void setTickLimit(long ticks) { tickLimit_ = ticks; }
    long ticks() const { return ticks_; }
    MeasurementCycle& cycle() { return *cycle_; }
    bool timerActive() const;

    VRELDAQType daqRecord{};
    VRELDataType dataRecord{};

private:
    std::string bootstrapPath_;
    std::unique_ptr<FitDriver> fitDriver_;
    std::unique_ptr<MeasurementCycle> cycle_;
    std::unique_ptr<QTimer> timer1_;
    long tickLimit_ = 0;
    long ticks_ = 0;
    std::unique_ptr<Bootstrap> bootstrap_;
    std::unique_ptr<RateManager> rateManager_;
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
    std::unique_ptr<DisplayManager> displayManager_;
    std::unique_ptr<NumericFormController> numericFormController_;
    std::vector<std::unique_ptr<SpectraAbstractClass>> spectrumModels_;  // fit and simulation models
    std::vector<std::unique_ptr<fitFactoryAbstractClass>> fitFactories_;
    // The laser's two models and its fitter over one element type.
    template <class T>
    void buildLaser_(int laser, const std::string& definitionKey, const std::string& calibrationKey);
};
