#include "app/vrelwin.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QPushButton>
#include <QTimer>

#include <time.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <iostream>
#include <sstream>

#include "core/bootstrap.h"
#include "cycle/acquisitionloop.h"
#include "core/inifileio.h"
#include "core/instrumentmodels.h"
#include "cycle/loopcontrol.h"
#include "core/ratemanager.h"
#include "cycle/nrfit.h"
#include "cycle/spectrumsource.h"
#include "cycle/tickpolicy.h"
#include "gas/gasmanifold.h"
#include "gas/massflowcontroller.h"
#include "gas/peltierdryer.h"
#include "gas/valvecontroller.h"
#include "fit/isocaltable.h"
#include "fit/nrfitfactoryt.h"
#include "fit/sweepcheck.h"
#include "io/dataao.h"
#include "lines/physicalconsts.h"
#include "io/detectorlock.h"
#include "io/linelock.h"
#include "io/multirmm416.h"
#include "io/pressuretemperaturesensors.h"
#include "io/rtdacquisition.h"
#include "io/rtddma.h"
#include "io/serial_setup.h"
#include "logging/dataloggermanager.h"
#include "logging/filehandlemanager.h"
#include "logging/spectraio.h"
#include "core/shutdown.h"
#include "core/vrelutils.h"
#include "displays/displaymanager.h"
#include "displays/numericformcontroller.h"
#include "displays/spectraformcontroller.h"
#include "displays/timechartformcontroller.h"
#include "displays/vrelchart.h"
#include "displays/vrelnum.h"
#include "displays/vrelspect.h"
#include "displays/xyplot.h"
#include "displays/xyplotformcontroller.h"
#include "platform/paths/paths.h"
#include "platform/system/clock.h"
#include "platform/system/power.h"
#include "platform/system/usb.h"
#include "screens/filetransfer.h"
#include "screens/gstring.h"
#include "screens/maindashboard.h"
#include "screens/setupdashboard.h"
#include "screens/wait_msg.h"
#include "screens/yesnoquery_c.h"
#include "spectra/basiswindow.h"
#include "spectra/spectrat.h"

TMainForm::TMainForm(QWidget* owner)
    : clx::TForm(owner),
      Timer1(new clx::TTimer(this, 30)),
      fitDriver_(std::make_unique<FitDriver>()),
      cycle_(std::make_unique<MeasurementCycle>()) {
    SetCaption("main form");
    // Plain geometry, not a fixed size: the window's size changes once at
    // start-up, after its page windows exist.
    setGeometry(14, 600, 800, 39);
    SetColor(clx::clWhite());
    Timer1->OnTimer = [this] { DoTimer1(); };
    daqRecord.mainForm = this;
    FitDriver* driver = fitDriver_.get();
    cycle_->setFitStep([driver](VRELDAQType* pS, VRELDataType* pD) { driver->nrFit(pS, pD); });
    // The demo's simulated detector noise (counts per sweep point), off
    // unless the environment asks for it.
    if (const char* noise = std::getenv("VREL_SIM_NOISE")) cycle_->simulator().setDetectorNoise(std::atof(noise));
}

TMainForm::~TMainForm() {
    // The screens go first, while the records and components they point to
    // are still there (the window's own children would otherwise outlive them).
    Timer1->SetEnabled(false);
    dashboardShowGUI = nullptr;
    // The page controllers before their forms.
    daqRecord.numericFormController = nullptr;
    daqRecord.spectraFormController = nullptr;
    daqRecord.timeChartFormController = nullptr;
    daqRecord.xyPlotFormController = nullptr;
    numericFormController_.reset();
    spectraFormController_.reset();
    timeChartFormController_.reset();
    xyPlotFormController_.reset();
    const QList<QWidget*> screens = findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly);
    for (QWidget* screen : screens) delete screen;
    numForm = nullptr;
    spectForm = nullptr;
    timeChartForm = nullptr;
    xyPlotForm = nullptr;
    waitForm = nullptr;
    dashboard = nullptr;
    setupForm = nullptr;
    stripForm = nullptr;
    if (fileHandleManager_) {
        // The run hooks point into this window: they end with it.
        AcquisitionHooks hooks = GetAcquisitionHooks();
        hooks.openDataFiles = nullptr;
        hooks.saveSpectra = nullptr;
        hooks.dataFilePath = nullptr;
        hooks.archivePath = nullptr;
        hooks.openSpectraFile = nullptr;
        hooks.closeSpectraFile = nullptr;
        hooks.closeDataFiles = nullptr;
        hooks.writeDataFileSettings = nullptr;
        SetAcquisitionHooks(std::move(hooks));
    }
}

bool TMainForm::getArgs(int argc, char** argv) {
    if (argc < 2 || argv[1] == nullptr || argv[1][0] == '\0') {
        std::cerr << "usage: vrel <bootstrap file>" << std::endl;
        return false;
    }
    bootstrapPath_ = argv[1];
    return true;
}

void TMainForm::init() {
    numForm = nullptr;
    spectForm = nullptr;
    timeChartForm = nullptr;
    xyPlotForm = nullptr;
    daqRecord.mainForm = this;
    daqRecord.quitRequested = false;

    bootstrap_ = std::make_unique<Bootstrap>(bootstrapPath_);
    daqRecord.bootstrap = bootstrap_.get();
    step_("Bootstrap");

    DefaultSetup(&daqRecord, &dataRecord);
    step_("DefaultSetup");

    const std::string iniDir = bootstrap_->get("IniDir");
    if (iniDir.empty()) {
        // Without it every configuration file would be looked for at the
        // root of the file system: an empty, damaged or wrong bootstrap file.
        std::cerr << bootstrapPath_ << " names no IniDir (the folder of the configuration files)."
                  << " SHUTTING DOWN" << std::endl;
        throw vrel::ShutDown(EXIT_FAILURE);
    }
    rateManager_ = std::make_unique<RateManager>(iniDir, bootstrap_->get("RateManager"));
    daqRecord.rateManager = rateManager_.get();
    step_("RateManager");

    displayManager_ = std::make_unique<DisplayManager>(iniDir, bootstrap_->get("DisplayManager"), bootstrap_.get());
    daqRecord.displayManager = displayManager_.get();
    step_("DisplayManager");

    AxisSource axisSource;
    LoadSettings(&daqRecord, iniDir, bootstrap_->get("hardware"), bootstrap_->get("settings"),
                 bootstrap_->get("spectrum"), &axisSource, bootstrap_->get("NUM_LASERS") == "1" ? 1 : 2);
    step_("LoadSettings");

    physicalConsts::readData(iniDir, bootstrap_->get("physicalConsts"));
    isotopeCorrection_.readCorrData(iniDir, bootstrap_->get("physicalCorrection"));
    step_("physicalConsts");

    RTDSetup(&daqRecord, &dataRecord);
    step_("RTDSetup");
    // The sweep is known now: each laser's axis must run one way over it
    // (reported, and the run goes on, as for the file's other values).
    checkFrequencyAxes(&daqRecord, axisSource, bootstrap_->get("NUM_LASERS") == "2" ? 2 : 1);
    if (OpenDM7520(&daqRecord)) {
        if (daqRecord.acquisitionMode == 0 && !BoardReachesBigBuffer()) {
            // Every block transfer would be refused and the acquisition
            // re-armed for ever without a spectrum.
            std::cerr << "The acquisition buffer could not be placed below 4 GiB, where the DM7520's DMA reaches it:"
                      << " board mode cannot acquire. Shutting down." << std::endl;
            throw vrel::ShutDown(-1);
        }
        ConfigureDO(&daqRecord);
        std::cout << "RTD DM7520 initialized." << std::endl;
        step_("OpenDM7520");
    } else {
        std::cout << "RTD DM7520 not installed. Shutting down." << std::endl;
        if (daqRecord.acquisitionMode == 0) throw vrel::ShutDown(-1);
        step_("OpenDM7520 absent");
    }
    // The spectra come from the source of the run mode, chosen once.
    spectrumSource();

    sensors_ = std::make_unique<PressureTemperatureSensors>(iniDir, bootstrap_->get("PressureTemperatureSensors"));
    daqRecord.pressureTemperatureSensors = sensors_.get();
    if (daqRecord.acquisitionMode == 0) {
        // Board mode converts the cell pressure and temperature from the
        // board's voltages; the other run modes impose both, so the file
        // serves there only the general inputs, which read not a number
        // without it.
        const std::vector<std::string> faults = sensors_->cellConditionFaults();
        if (!faults.empty()) {
            for (const std::string& fault : faults) std::cerr << fault << std::endl;
            std::cerr << iniDir << "/" << bootstrap_->get("PressureTemperatureSensors")
                      << ": board mode cannot measure the cell pressure and temperature without these conversions."
                      << " SHUTTING DOWN" << std::endl;
            throw vrel::ShutDown(EXIT_FAILURE);
        }
    }
    step_("PressureTemperatureSensors");

    // Optional devices, each only when its bootstrap switch is on. The output
    // boards come first: every device after them drives its outputs through them.
    if (bootstrap_->isOn("RMM416_INSTALLED")) {
        rmm416_ = std::make_unique<MultiRMM416>(iniDir, bootstrap_->get("MultiRMM416"));
        daqRecord.multiRMM416 = rmm416_.get();
        step_("MultiRMM416");
    }
    if (bootstrap_->isOn("LINE_LOCK")) {
        // The first lock always; the second one with two lasers.
        const int lasers = bootstrap_->getNumLasers() == 2 ? 2 : 1;
        bool usable = true;
        for (int laser = 0; laser < lasers; ++laser) {
            const std::string file = bootstrap_->get("LineLock_" + std::to_string(laser));
            lineLocks_.push_back(std::make_unique<LineLock>(rmm416_.get(), iniDir, file));
            daqRecord.lineLocks.push_back(lineLocks_.back().get());
            if (!lineLocks_.back()->usable()) {
                // A lock that lacks what it rests on would step its laser
                // away from its line, or hold it nowhere in particular.
                std::cerr << iniDir << "/" << file << ": the line lock of laser " << laser
                          << " cannot hold its laser on its line with this file. SHUTTING DOWN" << std::endl;
                usable = false;
            }
            step_("LineLock_" + std::to_string(laser));
        }
        if (!usable) throw vrel::ShutDown(EXIT_FAILURE);
    }
    if (bootstrap_->isOn("DATA_AO")) {
        dataAO_ = std::make_unique<DataAO>(iniDir, bootstrap_->get("dataAO"), &daqRecord, rmm416_.get());
        daqRecord.dataAO = dataAO_.get();
        if (daqRecord.boardFile != nullptr) {
            // Gases routed to the acquisition board's second D/A channel.
            VRELDAQType* daq = &daqRecord;
            dataAO_->setDM7520Output([daq](double volts) { UpdateDA1(daq, nullptr, 0, 5, volts); });
        }
        step_("DataAO");
    }
    if (bootstrap_->isOn("GAS_MANIFOLD")) {
        gasManifold_ = std::make_unique<GasManifold>(iniDir, bootstrap_->get("gasManifold"), &daqRecord, rmm416_.get());
        daqRecord.gasManifold = gasManifold_.get();
        step_("GasManifold");
    }
    if (bootstrap_->isOn("MASS_FLOW_CONTROL")) {
        massFlowController_ =
            std::make_unique<massFlowController>(rmm416_.get(), iniDir, bootstrap_->get("MassFlowController"));
        daqRecord.massFlowController = massFlowController_.get();
        step_("massFlowController");
    }
    if (bootstrap_->isOn("PELTIER")) {
        peltierDryer_ = std::make_unique<PeltierDryer>(rmm416_.get(), iniDir, bootstrap_->get("PeltierDryer"));
        daqRecord.peltierDryer = peltierDryer_.get();
        step_("PeltierDryer");
    }
    if (bootstrap_->isOn("DETECTOR_LOCK")) {
        detectorLock_ =
            std::make_unique<DetectorLock>(rmm416_.get(), iniDir, bootstrap_->get("DetectorLock"), &daqRecord);
        daqRecord.detectorLock = detectorLock_.get();
        step_("DetectorLock");
    }

    // The loggers, then the hooks their formulas call: the isotope delta, the
    // undiluted sample concentration (without a dilution controller the hook
    // hands the concentration back unchanged) and the concentration correction.
    const std::string loggerFile = bootstrap_->get("DataLoggerManager");
    if (loggerFile.empty()) {
        // A cut bootstrap file: the folder alone would not say which key is
        // missing where.
        std::cerr << bootstrapPath_ << " names no DataLoggerManager file, the logger definitions: no data row could "
                  << "be written. SHUTTING DOWN" << std::endl;
        throw vrel::ShutDown(EXIT_FAILURE);
    }
    dataLoggerManager_ = std::make_unique<DataLoggerManager>(iniDir, loggerFile);
    daqRecord.dataLoggerManager = dataLoggerManager_.get();
    if (!dataLoggerManager_->unusable().empty()) {
        // An instrument that runs and writes no row, or rows of a cut
        // definition, would look like one that measures.
        std::cerr << dataLoggerManager_->unusable() << " SHUTTING DOWN" << std::endl;
        throw vrel::ShutDown(EXIT_FAILURE);
    }
    dataLoggerManager_->initCarbonDelFunc(physicalConsts::isotopeConcsToDel);
    dataLoggerManager_->initSamplePPMFunc(massFlowController_.get(), massFlowController::getSamplePPM);
    dataLoggerManager_->initPPMCorrectFunc([this](std::string name, double total, double amount) {
        return isotopeCorrection_.isotopeConcsScale1(std::move(name), total, amount);
    });
    step_("DataLoggerManager");

    // The models that report isotope values correct them by concentration
    // through their isotope calibration table; other models have none.
    if (const int columns = isoCalTable::columnsForModel(bootstrap_->get("INST_NAME")); columns > 0) {
        const std::string table = bootstrap_->get("isoCalCO2Table");
        if (table.empty()) {
            // A cut bootstrap file: the table cannot be opened, and the
            // folder alone would not say which key is missing where.
            std::cerr << bootstrapPath_ << " names no isoCalCO2Table file, the isotope calibration table that model "
                      << bootstrap_->get("INST_NAME") << " needs. SHUTTING DOWN" << std::endl;
            throw vrel::ShutDown(EXIT_FAILURE);
        }
        isoCalTable_ = std::make_unique<isoCalTable>(iniDir, table, columns);
        daqRecord.isoCalTable = isoCalTable_.get();
        dataLoggerManager_->initIsoCalCO2(isoCalTable_.get(), &isoCalTable::getiCal);
        step_("isoCalTable " + std::to_string(columns));
    }

    initIOObjects();
    step_("initIOObjects");
    initFitObjects();
    step_("initFitObjects");
    // The spectrum models are built: every KEY the fit cycle hands in is
    // known, and a measured quantity that none of them feeds is named.
    dataLoggerManager_->expectPrimaryKeys(FitDriver::primaryKeys(&daqRecord));
    // What the cycle reads back from the loggers must be there: without it
    // a fitter would be fed 0, or a line lock would never step.
    bool readBackMissing = false;
    for (const FitDriver::ReadBack& r : FitDriver::loggersReadBack(&daqRecord)) {
        if (dataLoggerManager_->dlfr(r.key) != nullptr) continue;
        std::cerr << dataLoggerManager_->path() << ": no logger " << r.key << ", which " << r.use
                  << ", is defined." << std::endl;
        readBackMissing = true;
    }
    if (readBackMissing) {
        std::cerr << dataLoggerManager_->path()
                  << ": the measurement cannot go on without the loggers it reads back. SHUTTING DOWN" << std::endl;
        throw vrel::ShutDown(EXIT_FAILURE);
    }
    initValveController();
    step_("initValveController");

    InitBuffers(&daqRecord, &dataRecord);
    step_("InitBuffers");
    serialInterface_ = std::make_unique<SerialInterface>();
    daqRecord.serialInterface = serialInterface_.get();
    serialInterface_->InitSerialInterface(this, iniDir, bootstrap_->get("serial"));
    step_("InitSerialInterface");

    Timer1->SetInterval(daqRecord.timerInterval > 0 ? daqRecord.timerInterval : 80);
    Timer1->SetEnabled(true);
    daqRecord.timerBusy = 0;
    step_("Timer1");

    buildPages_();

    // The page to show first; a selector without pages leaves none (it has
    // said so itself).
    const std::string page = displayManager_->currentDisplay();
    if (!page.empty()) ChangeDisplay(page);
    step_("ChangeDisplay " + page);
    WindowHandler(Window::main, WindowAction::place);
    WindowHandler(Window::strip, WindowAction::open);
    step_("WindowHandler");

    buildDashboard_();

    StartDAQ(&daqRecord, &dataRecord);
    spectrumSource().start(&daqRecord);
    acquisitionStopped_ = false;
    step_("StartDAQ");
    dashboardText_(4, "Opening File...");
    dashboardRates_();
    if (dashboard != nullptr) dashboard->Update();

    if (rmm416_) {
        rmm416_->update(0);
        step_("MultiRMM416 update");
    }
}

void TMainForm::initIOObjects() {
    std::cout << "Initializing I/O system." << std::endl;
    fileHandleManager_ = std::make_unique<FileHandleManager>(bootstrap_->get("IniDir"), bootstrap_->get("FileHandleManager"),
                                                             vrel::paths::dataRoot(), bootstrap_->get("dataFilePrefix"));
    daqRecord.fileHandleManager = fileHandleManager_.get();
    // zip and gpg of a rotation run beside the tick; each tick moves them on.
    fileHandleManager_->setBackgroundArchiving(true);

    // Two records whatever the number of lasers; a recorded file is zipped
    // beside the tick with the data files.
    for (int laser = 0; laser < 2; ++laser) {
        spectraFiles_.push_back(std::make_unique<SpectraIO>());
        spectraFiles_.back()->setArchiver(fileHandleManager_.get());
        daqRecord.spectraFiles.push_back(spectraFiles_.back().get());
    }
    if (daqRecord.acquisitionMode == 2) {
        const std::string specDir = bootstrap_->get("SpecDir");
        spectraFiles_[0]->open(specDir + "/" + bootstrap_->get("spectra0"), std::ios::in);
        if (bootstrap_->getNumLasers() == 2) {
            spectraFiles_[1]->open(specDir + "/" + bootstrap_->get("spectra1"), std::ios::in);
        }
    }

    // Starting and stopping a run open, close and archive these files.
    FileHandleManager* files = fileHandleManager_.get();
    std::vector<SpectraIO*>* records = &daqRecord.spectraFiles;
    AcquisitionHooks hooks = GetAcquisitionHooks();
    hooks.openDataFiles = [files](bool batch) { if (!files->openFiles(batch)) throw vrel::ShutDown(EXIT_FAILURE); };
    hooks.writeHeaders = [](VRELDAQType* daq, VRELDataType* data) { writeHeaders(daq, data); };
    hooks.saveSpectra = [files] { return files->SAVE_SPECTRA; };
    hooks.dataFilePath = [files](bool batch) { return batch ? files->batchFilePath : files->flowFilePath; };
    hooks.archivePath = [files] { return files->archiveZipPath; };
    hooks.openSpectraFile = [records](int model, const std::string& path, const std::string& name) {
        if (model >= 0 && model < static_cast<int>(records->size())) (*records)[model]->open(path, name, std::ios::out);
    };
    hooks.closeSpectraFile = [records](int model) {
        if (model >= 0 && model < static_cast<int>(records->size())) (*records)[model]->close();
    };
    hooks.closeDataFiles = [files] { files->closeFiles(); };
    hooks.writeDataFileSettings = [files] { files->writeIni(); };
    SetAcquisitionHooks(std::move(hooks));
}

void TMainForm::initValveController() {
    std::cout << "Initializing valve control system." << std::endl;
    valveController_ = std::make_unique<valveController>(&daqRecord, bootstrap_->get("IniDir"),
                                                         bootstrap_->get("ValveInterface"),
                                                         bootstrap_->get("ValveStateDef"),
                                                         bootstrap_->get("ValveController"), valveSeq::SLOW);
    daqRecord.valveController = valveController_.get();
    // The rate table numbers its flows FAST 0, SLOW 1, BATCH0 2, BATCH1 3.
    switch (rateManager_->getFlowRate()) {
        case RateManager::SLOW: valveController_->setFlowRate(valveSeq::SLOW); break;
        case RateManager::FAST: valveController_->setFlowRate(valveSeq::FAST); break;
        case RateManager::BATCH0: valveController_->setFlowRate(valveSeq::BATCH0); break;
        case RateManager::BATCH1: valveController_->setFlowRate(valveSeq::BATCH1); break;
    }
    // Rows are written only in a recorded valve state: valve files that
    // never bring the cycle there would run an instrument that writes
    // nothing.
    const InstrumentModel& model = InstrumentModels::of(bootstrap_->get("INST_NAME"));
    valveController_->setCalibrationAcknowledges(model.calAcknowledges && !model.calTrigger.empty());
    const std::string whyNoRow = valveController_->whyNoRow();
    if (!whyNoRow.empty()) {
        std::cerr << whyNoRow << " SHUTTING DOWN" << std::endl;
        throw vrel::ShutDown(EXIT_FAILURE);
    }
    // A cycle that will stall after it has measured starts (its first rows
    // are good), but the operator hears now where it will stop.
    const std::string stops = valveController_->whereCycleStops();
    if (!stops.empty()) std::cerr << stops << std::endl;
    valveController_->begin();
}

template <class T>
void TMainForm::buildLaser_(int laser, const std::string& definitionKey, const std::string& calibrationKey) {
    const std::string dir = bootstrap_->get("IniDir");
    const std::string definition = bootstrap_->get(definitionKey);
    const std::string calibration = bootstrap_->get(calibrationKey);
    // A key without its file (a cut bootstrap file) leaves only the folder:
    // say which key is missing where, not only that the folder is no file.
    for (const auto& [key, value] : {std::pair{definitionKey, definition}, std::pair{calibrationKey, calibration}}) {
        if (value.empty()) std::cerr << bootstrapPath_ << " names no " << key << " file." << std::endl;
    }
    auto fitModel = vrel::loadSpectraOrShutDown<T>(false, dir, definition, calibration);
    auto simulationModel = vrel::loadSpectraOrShutDown<T>(true, dir, definition, calibration);
    daqRecord.spectrumModels.push_back(fitModel.get());
    daqRecord.simulationModels.push_back(simulationModel.get());
    spectrumModels_.push_back(std::move(fitModel));
    spectrumModels_.push_back(std::move(simulationModel));
    fitFactories_.push_back(
        std::make_unique<nrFitFactoryT<T>>(&daqRecord, &dataRecord, daqRecord.spectrumModels[laser], laser));
    daqRecord.fitFactories.push_back(fitFactories_.back().get());
    // A reported line the sweep does not reach (an axis of the wrong sign
    // or offset) would give rows of a far wing's fit: the start-up ends.
    if (static_cast<std::size_t>(laser) < daqRecord.axisCoefficients.size()) {
        fitFactoryAbstractClass& fitter = *fitFactories_.back();
        const std::string axisPath = dir + "/" + bootstrap_->get("hardware");
        if (reportElementsOutsideSweep(*daqRecord.spectrumModels[laser], daqRecord.axisCoefficients[laser],
                                       fitter.getSpectraStart(), fitter.getSpectraLength(), laser,
                                       dir + "/" + definition, axisPath) > 0) {
            std::cerr << axisPath << ": the measurement cannot go on with a reported concentration of laser " << laser
                      << " outside its sweep. SHUTTING DOWN" << std::endl;
            throw vrel::ShutDown(EXIT_FAILURE);
        }
    }
    // A basis without absorption over the fit window (zeros, a negated
    // spectrum) or a smoothing basis without light there ends the start-up.
    refuseBasesWithoutAbsorption(*daqRecord.spectrumModels[static_cast<std::size_t>(laser)],
                                 daqRecord.axisCoefficients, daqRecord.spectrumPoints, laser,
                                 dir + "/" + bootstrap_->get("hardware"));
}

void TMainForm::initFitObjects() {
    std::cout << "Initializing spectra fitting system." << std::endl;
    const int lasers = bootstrap_->getNumLasers();
    const std::string fitType = bootstrap_->get("FIT_TYPE");
    if (lasers == 1 && fitType == "PEAK") {
        buildLaser_<peak>(0, "peaks_0", "calibration_0");
    } else if (lasers == 2 && fitType == "PEAK") {
        buildLaser_<peak>(0, "peaks_0", "calibration_0");
        buildLaser_<peak>(1, "peaks_1", "calibration_1");
    } else if (lasers == 1 && fitType == "CHEMOMETRIC") {
        buildLaser_<basis>(0, "basis_0", "calibration_0");
    } else {
        // Nothing would be fitted and no concentration reported: a run that
        // measures nothing is refused rather than started.
        std::cerr << bootstrapPath_ << ": FIT_TYPE \"" << fitType << "\" with " << lasers
                  << " lasers names no spectrum model. SHUTTING DOWN" << std::endl;
        throw vrel::ShutDown(EXIT_FAILURE);
    }

    // One spectra-parameter logger per printed parameter of each fit model.
    const int models = static_cast<int>(daqRecord.spectrumModels.size());
    for (int i = 0; i < models; ++i) {
        SpectraAbstractClass* model = daqRecord.spectrumModels[static_cast<std::size_t>(i)];
        dataLoggerManager_->createSpectraParameterLoggers(models, i, model->getParamNames(), model->getPrintFlag());
    }
}

std::string TMainForm::describe() const {
    const VRELDAQType& d = daqRecord;
    static const char* const modes[] = {"acquisition from the DM7520 board", "simulation", "play-back"};
    static const char* const flows[] = {"FAST", "SLOW", "BATCH0", "BATCH1"};
    std::ostringstream out;
    out << "Instrument model:      " << bootstrap_->get("INST_NAME") << "\n"
        << "Fit type:              " << bootstrap_->get("FIT_TYPE") << "\n"
        << "Configuration folder:  " << bootstrap_->get("IniDir") << "\n"
        << "Run mode:              " << d.acquisitionMode << " ("
        << (d.acquisitionMode >= 0 && d.acquisitionMode <= 2 ? modes[d.acquisitionMode] : "unknown") << ")";
    if (d.acquisitionMode == 2) out << ", " << d.playbackAverageCount << " spectra averaged per cycle";
    out << "\n"
        << "Acquisition board:     " << (d.boardFile != nullptr ? "open" : "not installed") << "\n"
        << "Spectral fit:          " << (d.fitEnabled ? "on" : "off") << "\n"
        << "At exit:               " << (d.stayInOS ? "end the program" : "switch the computer off") << "\n"
        << "Timer interval:        " << d.timerInterval << " ms\n"
        << "Scan:                  " << d.AI_SpectrumScanLength << " samples at " << d.aiSampleRate << " Hz, "
        << d.spectraPerScan << " spectra per scan, " << d.NSparse << " samples per point\n"
        << "Ramp:                  samples " << d.rampStart << " to " << d.rampEnd << ", laser 0 "
        << d.rampStartVoltage[0] << " V to " << d.rampEndVoltage[0] << " V, laser 1 " << d.rampStartVoltage[1]
        << " V to " << d.rampEndVoltage[1] << " V, off level " << d.laserOffVoltage << " V, span " << d.aoSpan
        << " V\n"
        << "Ring-down control:     " << d.ringDownControl << ", " << d.ringDownGroupScans << " scans per group\n"
        << "Serial output:         " << (d.serialOutputEnabled ? "on" : "off") << "\n"
        << "Axis coefficients:     laser 0";
    for (double c : d.axisCoefficients[0]) out << " " << c;
    out << "\n"
        << "Regions of laser 0:    ";
    for (auto* r : {&d.region1Start, &d.region1Length, &d.region2Start, &d.region2Length, &d.region3Start,
                    &d.region3Length, &d.region4Start, &d.region4Length}) {
        out << (*r)[0] << " ";
    }
    out << "\n"
        << "Flow mode and rate:    " << flows[rateManager_->getFlowRate()] << ", rate " << rateManager_->getRateIndex()
        << " (" << rateManager_->getNAvg() << " spectra, " << rateManager_->getNFits() << " fits per point)\n";
    const DataLoggerManager& loggers = *dataLoggerManager_;
    out << "Loggers:               ";
    if (loggers.isRead()) {
        out << loggers.size() << " quantities (" << loggers.getResultsLoggers().size() << " results, "
            << loggers.getConditionsLoggers().size() << " conditions, " << loggers.getHardwareLoggers().size()
            << " hardware), histories of " << loggers.getFixedRateSize() << " cycles and "
            << loggers.getVariableRateSize() << " averages\n";
    } else {
        out << "none: " << loggers.path() << " not read\n";
    }
    // The cell's conditions as the run will take them. Before the first
    // spectrum the sensors hold no reading (their getters give a stand-in
    // value that no row ever shows); in simulation every simulated spectrum
    // imposes its model's conditions, and the last laser's are those the fits
    // and the rows take.
    SpectraAbstractClass* simulated =
        d.acquisitionMode == 1 && !d.simulationModels.empty() ? d.simulationModels.back() : nullptr;
    if (simulated != nullptr) {
        out << "Cell pressure:         " << simulated->getSimTorr() << " Torr (simulated)\n"
            << "Cell temperature:      " << simulated->getSimCelsius() << " C (simulated)\n";
    } else {
        const char* source = d.acquisitionMode == 2 ? "not read yet: it comes with the first recorded spectrum"
                                                    : "not read yet: it comes with the first spectrum";
        out << "Cell pressure:         " << source << "\n"
            << "Cell temperature:      " << source << "\n";
    }
    // With the serial output off no row goes to the port: naming one would
    // read as if the rows went there.
    if (d.serialOutputEnabled == 0) {
        out << "Serial port:           not used (serial output off)\n";
    } else {
        out << "Serial port:           " << (serialInterface_ ? serialInterface_->outputDevicePath() : "")
            << (serialInterface_ && serialInterface_->ready() ? "" : " (not ready)") << "\n";
    }
    for (std::size_t laser = 0; laser < d.spectrumModels.size(); ++laser) {
        SpectraAbstractClass* model = d.spectrumModels[laser];
        std::vector<peak*> lines;
        model->getAllPeaks(lines);
        std::vector<peak*> movable;
        model->getPeaksWithRange(movable);
        std::vector<basis*> bases, movableBases;
        model->getAllPeaks(bases);
        model->getPeaksWithRange(movableBases);
        int first = 0, count = 0;
        model->getFitWindow(first, count, 0);
        out << "Spectrum model " << laser << ":      ";
        if (bases.empty())
            out << lines.size() << " lines (" << movable.size();
        else
            out << bases.size() << " bases (" << movableBases.size();
        out << " movable), fit window " << first << " + " << count << (model->twoFit() ? " (two windows)" : "")
            << ", simulation copy without ties\n";
        fitFactoryAbstractClass* fitter = d.fitFactories[laser];
        out << "Fitter " << laser << ":              fit region " << fitter->getSpectraStart() << " + "
            << fitter->getSpectraLength() << "\n";
    }
    if (d.spectrumModels.empty()) out << "Spectrum models:       none built\n";
    return out.str();
}

bool TMainForm::timerActive() const { return Timer1->Enabled(); }

SpectrumSource& TMainForm::spectrumSource() {
    if (!source_) source_ = makeSpectrumSource(daqRecord.acquisitionMode, cycle_->simulator());
    return *source_;
}

void TMainForm::waitSince_(double t0, double seconds) {
    // The event loop runs meanwhile, so a notice shown before the wait is
    // mapped and painted, stays up its time and the dashboard clock goes on;
    // operator input waits until the pause is over (no action may start
    // inside another). One look at the clock per millisecond; the count of
    // looks bounds the wait should the clock be set back meanwhile.
    const long bound = static_cast<long>(seconds * 1000.0) + 1000;
    if (VRELclock() - t0 >= seconds) return;
    if (QCoreApplication::instance() == nullptr) {
        for (long look = 0; look < bound && VRELclock() - t0 < seconds; ++look) {
            timespec pause{0, 1000000};
            nanosleep(&pause, nullptr);
        }
        return;
    }
    QEventLoop loop;
    QTimer look;
    look.setInterval(1);
    long looks = 0;
    QObject::connect(&look, &QTimer::timeout, &loop, [&] {
        if (++looks >= bound || VRELclock() - t0 >= seconds) loop.quit();
    });
    look.start();
    loop.exec(QEventLoop::ExcludeUserInputEvents);
}

void TMainForm::DoTimer1() {
    VRELDAQType* pS = &daqRecord;
    VRELDataType* pD = &dataRecord;
    if (pS->timerBusy != 0) return;
    pS->timerBusy = 1;
    Timer1->SetEnabled(false);
    if (pS->fileHandleManager != nullptr) pS->fileHandleManager->pollArchiving();

    bool exiting = false;
    try {
        // Acquisition step: the source runs the cycle as its spectra call for.
        spectrumSource().tick(*cycle_, pS, pD);

        // Once a second (on the monotonic clock: setting the date must not
        // stall the pages): the dashboard and every page that exists.
        const double now = vrel::clock::current().monotonicSeconds();
        if (now - pS->lastDisplayUpdate > 1.0) refresh_(now);

        // The valve sequencer's operator prompts, then the completion of an
        // ended calibration run, then the gas handling.
        const std::string instName = pS->bootstrap != nullptr ? pS->bootstrap->get("INST_NAME") : std::string();
        checkVCPrompt(pS->valveController, tickCellPressure(pS), instName);
        if (pS->dataLoggerManager != nullptr) checkCalFinished(pS->dataLoggerManager->dlmfr(), instName);
        runTickPolicy(pS, spectrumSource().onBoard());
    } catch (const std::exception& e) {
        // A failure inside one tick must not stop the measurement for good.
        std::cerr << "Timer tick failed: " << e.what() << std::endl;
    } catch (...) {
        std::cerr << "Timer tick failed." << std::endl;
    }

    ++ticks_;
    if (tickLimit_ > 0 && ticks_ >= tickLimit_) pS->quitRequested = true;
    if (pS->quitRequested) exiting = true;
    if (exiting) {
        try {
            Exit();
        } catch (const std::exception& e) {
            std::cerr << "Exit failed: " << e.what() << std::endl;
            QCoreApplication::quit();
        }
        return;
    }
    Timer1->SetEnabled(true);
    pS->timerBusy = 0;
}

void TMainForm::refresh_(double now) {
    VRELDAQType* pS = &daqRecord;
    ++refreshes_;
    valveController* vc = pS->valveController;
    pS->batchActive = vc != nullptr && vc->currFlowRate != valveSeq::SLOW && vc->currFlowRate != valveSeq::FAST;
    updateDashboardPanel();
    refreshPages_();
    pS->lastDisplayUpdate = now;
}

void TMainForm::updateDashboardPanel() {
    VRELDAQType* pS = &daqRecord;
    valveController* vc = pS->valveController;
    const bool batch = vc != nullptr && vc->currFlowRate != valveSeq::SLOW && vc->currFlowRate != valveSeq::FAST;
    pS->batchActive = batch;
    if (dashboard == nullptr) return;
    char text[256];
    dashboardText_(batch ? 5 : 4, "Update Filename...");
    PressureTemperatureSensors* sensors = pS->pressureTemperatureSensors;
    std::snprintf(text, sizeof text, "%7.2f", sensors != nullptr ? sensors->getPressure(0) : 0.0);
    dashboardText_(0, text);
    std::snprintf(text, sizeof text, "%7.2f", sensors != nullptr ? sensors->getTemperature(1) : 0.0);
    dashboardText_(1, text);
    const VRELDataType& d = dataRecord;
    auto at = [](const std::vector<double>& v, std::size_t i) { return i < v.size() ? v[i] : 0.0; };
    if (pS->bootstrap != nullptr && pS->bootstrap->getNumLasers() == 2) {
        std::snprintf(text, sizeof text, "A:%5.2fus B:%5.2fus", at(d.ringDownTime, 0), at(d.ringDownTime, 1));
    } else {
        std::snprintf(text, sizeof text, "%6.2f us", at(d.avgRingDownTime, 0));
    }
    dashboardText_(2, text);
    dashboardDiskSpace_(getDiskSpaceAvailable());
    // The status text: the inlet manifold's port, or, while a laser's
    // detector is over range (when no row is written), that. Without a
    // manifold it is touched only to say so and to clear it again.
    const bool overRange = fitDriver_ != nullptr && fitDriver_->detectorOverRange();
    if (overRange) {
        dashboardKezStatus_("Detector over range");
    } else if (pS->gasManifold != nullptr) {
        dashboardKezStatus_(pS->gasManifold->enabled ? pS->gasManifold->getStatus() : "");
    } else if (overRangeShown_) {
        dashboardKezStatus_("");
    }
    overRangeShown_ = overRange;
}

void TMainForm::Exit() {
    VRELDAQType* pS = &daqRecord;
    step_("Exit");
    dashboardHide_();
    HaltAcquisition();
    if (pS->gasManifold != nullptr) {
        pS->gasManifold->stop();
        step_("GasManifold stop");
    }
    if (pS->multiRMM416 != nullptr) {
        pS->multiRMM416->update(0);
        step_("MultiRMM416 update");
    }
    // The outputs settle for 0.1 s before the board is released.
    const double t0 = VRELclock();
    spectrumSource().stop(pS, [t0] { waitSince_(t0, 0.1); }, [this](const std::string& name) { step_(name); });
    QCoreApplication::quit();
    step_("Terminate");
    if (pS->stayInOS == 0) {
        vrel::power::current().powerOff();
        step_("poweroff");
    }
}

void TMainForm::NumericButtonClick(QObject*) {
    if (displayManager_) ChangeDisplay(displayManager_->currentDisplay());
}

void TMainForm::FileTransferButtonClick(QObject*) {
    VRELDAQType* pS = &daqRecord;
    step_("FileTransfer");
    dashboardHide_();
    HaltAcquisition();
    if (pS->gasManifold != nullptr) pS->gasManifold->stop();
    if (pS->multiRMM416 != nullptr) pS->multiRMM416->update(0);

    vrel::usb::UsbDevice& usb = vrel::usb::current();
    const vrel::usb::Mount mount = usb.mount();
    step_("mount " + std::to_string(mount.number));
    if (!mount.mounted()) {
        WindowHandler(Window::transferErrorNotice, WindowAction::timedNotice);
        dashboardShow_();
        RestartAcquisition();
        if (pS->gasManifold != nullptr) pS->gasManifold->restart();
        return;
    }

    auto* dialog = new TTransferDialog(this);
    int result = 1;
    if (dialog->FView2->SetDirectory(mount.mountPoint)) {
        dialog->RefreshRemoteDir();
        // Its designed size, shifted left as the caller of the design shifts
        // it, so that the right pane ends inside the 800-pixel screen; a
        // window without a frame needs no allowance for a title bar.
        dialog->SetBounds(-7, 0, 837, 491);
        dialog->SetStayOnTop(true);
        dialog->SetColor(clx::clMidlight());
        try {
            result = dialog->ShowModal();
        } catch (const std::exception& e) {
            std::cerr << "File transfer failed: " << e.what() << std::endl;
            result = 1;
        } catch (...) {
            result = 1;
        }
    } else {
        std::cerr << "The USB device's folder " << mount.mountPoint << " cannot be shown." << std::endl;
    }
    step_("transfer " + std::to_string(result));

    // "Safe to remove" only when the device was written out and unmounted.
    const bool released = usb.release(mount);
    step_(released ? "released" : "not released");
    waitSince_(VRELclock(), 3.0);
    WindowHandler(result == 2 && released ? Window::safeToRemoveNotice : Window::transferErrorNotice,
                  WindowAction::timedNotice);

    pS->startTime = VRELclock();
    if (pS->dataLoggerManager != nullptr) pS->dataLoggerManager->resetLoggers(pS->startTime);
    step_("resetLoggers");
    dashboardShow_();
    RestartAcquisition();
    if (pS->gasManifold != nullptr) pS->gasManifold->restart();
}

void TMainForm::ChangeDisplay(std::string name) {
    if (name != "NUMERIC" && name != "TIMECHART" && name != "SPECTRA" && name != "XYPLOT") {
        std::cerr << "Attempting to show an undefined display mode." << std::endl;
        return;
    }
    clx::TForm* form = pageForm_(name);
    if (form == nullptr) return;
    form->Show();
    form->Update();
    // The pages share one place: the others are hidden, not merely covered,
    // so they put off their drawing until they are shown again.
    for (const char* other : {"NUMERIC", "TIMECHART", "SPECTRA", "XYPLOT"}) {
        clx::TForm* page = pageForm_(other);
        if (page != nullptr && page != form && page->isVisible()) page->Hide();
    }
}

int TMainForm::WindowHandler(Window type, WindowAction kind) {
    if (type == Window::main && kind == WindowAction::place) {
        setGeometry(0, 600, 200, 50);
        SetColor(clx::clMidlight());
    } else if (type == Window::haltingNotice && kind == WindowAction::open) {
        delete waitForm;
        waitForm = new TWaitForm(this);
        waitForm->WhichWaitForm(TWaitForm::kHalting);
        waitForm->Show();
        waitForm->Update();
    } else if (type == Window::haltingNotice && kind == WindowAction::close) {
        delete waitForm;
        waitForm = nullptr;
    } else if ((type == Window::safeToRemoveNotice || type == Window::transferErrorNotice) &&
               kind == WindowAction::timedNotice) {
        delete waitForm;
        waitForm = new TWaitForm(this);
        waitForm->WhichWaitForm(type == Window::safeToRemoveNotice ? TWaitForm::kSafeToRemove
                                                                   : TWaitForm::kTransferError);
        waitForm->Show();
        waitForm->Update();
        step_(type == Window::safeToRemoveNotice ? "notice safe to remove" : "notice transfer error");
        waitSince_(VRELclock(), 3.0);
        delete waitForm;
        waitForm = nullptr;
    } else if (type == Window::strip && kind == WindowAction::open) {
        stripForm = new TGStringForm(this);
        stripForm->SetBounds(0, 0, 800, 23);
        stripForm->SetColor(clx::clMidlight());
        stripForm->Show();
    }
    return 0;
}

void TMainForm::HaltAcquisition() {
    VRELDAQType* pS = &daqRecord;
    step_("Halt");
    WindowHandler(Window::haltingNotice, WindowAction::open);
    // The halting notice is drawn and the clock goes on while the transfer
    // ends; operator input waits until the halt is over.
    spectrumSource().halt(pS, [] {
        if (QCoreApplication::instance() != nullptr) QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
    });
    Timer1->SetEnabled(false);
    pS->timerBusy = 1;
    // A second halt (the service-mode exit after setup) finds the files
    // closed already and leaves them as they are.
    if (!acquisitionStopped_) {
        StopDAQ(pS);
        acquisitionStopped_ = true;
        step_("StopDAQ");
    }
    // The archives are complete before the setup screen, a file transfer or
    // the end (and the power going off). The wait is bounded (the data-file
    // manager's bound, 30 s): a zip or gpg that never ends is stopped, and
    // the files it leaves are named on standard error and archived by the
    // next opening of data files.
    if (pS->fileHandleManager != nullptr) pS->fileHandleManager->finishArchiving();
    WindowHandler(Window::haltingNotice, WindowAction::close);
}

void TMainForm::RestartAcquisition() {
    VRELDAQType* pS = &daqRecord;
    VRELDataType* pD = &dataRecord;
    step_("Restart");
    InitBuffers(pS, pD);
    const std::size_t lasers = pS->spectrumModels.size();
    auto clear = [](std::vector<double>& v, std::size_t n) { std::fill_n(v.begin(), std::min(n, v.size()), 0.0); };
    const std::size_t points = static_cast<std::size_t>(std::max(pS->spectrumPoints, 0));
    for (std::size_t i = 0; i < lasers; ++i) {
        if (i < pD->fitCurve.size()) clear(pD->fitCurve[i], points);
        if (i < pD->baselineCurve.size()) clear(pD->baselineCurve[i], points);
        if (i < pD->ringDownAmplitude.size()) pD->ringDownAmplitude[i] = 0.0;
        if (i < pD->ringDownOffset.size()) pD->ringDownOffset[i] = 0.0;
    }
    if (displayManager_ && !displayManager_->currentDisplay().empty()) ChangeDisplay(displayManager_->currentDisplay());
    StartDAQ(pS, pD);
    acquisitionStopped_ = false;
    dashboardText_(4, "Opening File...");
    spectrumSource().start(pS);
    Timer1->SetEnabled(true);
    pS->timerBusy = 0;
}

bool TMainForm::showYesNoQuery(std::string question) {
    int answer = 0;
    {
        TYesNoQuery query(this, &answer, TYesNoQuery::kNoTimeout);
        query.Label1->SetCaption(question);
        query.OK->setText("Yes");
        query.Cancel->setText("No");
        query.ShowModal();
    }
    return answer == 1;
}

void TMainForm::SetupButtonClick(QObject*) {
    VRELDAQType* pS = &daqRecord;
    step_("Setup");
    hideNumericPanels_();
    HaltAcquisition();
    if (pS->gasManifold != nullptr) pS->gasManifold->stop();
    if (pS->multiRMM416 != nullptr) pS->multiRMM416->update(0);
    const int result = runSetupScreen_();
    step_("setup " + std::to_string(result));
    if (result == 2) {
        // Service mode: the program ends and the computer stays on.
        dashboardHide_();
        std::cout << "entering Service Mode...\n" << std::flush;
        waitSince_(VRELclock(), 5.0);
        pS->stayInOS = 1;
        Exit();
        return;
    }
    pS->startTime = VRELclock();
    if (pS->dataLoggerManager != nullptr) pS->dataLoggerManager->resetLoggers(pS->startTime);
    step_("resetLoggers");
    dashboardRates_();
    if (pS->fileHandleManager != nullptr) pS->fileHandleManager->writeIni();
    RestartAcquisition();
    if (pS->gasManifold != nullptr) pS->gasManifold->restart();
}

// ---- pages and dashboard -----------------------------------------------------------

void TMainForm::buildPages_() {
    VRELDAQType* pS = &daqRecord;
    VRELDataType* pD = &dataRecord;
    // The four page forms whatever the selector lists; they share one place.
    numForm = new TNumForm(this, pS);
    spectForm = new TSpectForm(this, pS, pD);
    timeChartForm = new TTimeChartForm(this, pS);
    xyPlotForm = new TXYPlotForm(this, pS);
    // The refresh hands every page its data; a page that is not on screen
    // keeps it and lays its charts out only when it is shown.
    spectForm->SetDrawWhenShown(true);
    timeChartForm->SetDrawWhenShown(true);
    xyPlotForm->SetDrawWhenShown(true);
    step_("page forms");

    // The controllers of the listed pages, in this order.
    const std::string dir = bootstrap_->get("IniDir");
    if (displayManager_->exists("NUMERIC")) {
        numericFormController_ =
            std::make_unique<NumericFormController>(dir, bootstrap_->get("numericFormController"), numForm, pS);
        pS->numericFormController = numericFormController_.get();
        step_("NumericFormController");
    }
    if (displayManager_->exists("SPECTRA")) {
        spectraFormController_ = std::make_unique<SpectraFormController>(
            dir, bootstrap_->get("spectraFormController"), spectForm, pS, pD);
        pS->spectraFormController = spectraFormController_.get();
        wireSpectrumPage_(spectraFormController_.get());
        step_("SpectraFormController");
    }
    if (displayManager_->exists("TIMECHART")) {
        timeChartFormController_ = std::make_unique<TimeChartFormController>(
            dir, bootstrap_->get("timeChartFormController"), timeChartForm, pS, pD);
        pS->timeChartFormController = timeChartFormController_.get();
        step_("TimeChartFormController");
    }
    if (displayManager_->exists("XYPLOT")) {
        xyPlotFormController_ =
            std::make_unique<XYPlotFormController>(dir, bootstrap_->get("xyPlotFormController"), xyPlotForm, pS, pD);
        pS->xyPlotFormController = xyPlotFormController_.get();
        step_("XYPlotFormController");
    }
}

// The fitters' axis refit takes its ramp targets from the spectrum page, and
// the fit driver keeps the intermediate curves for plotting only while that
// page is the one on screen.
void TMainForm::wireSpectrumPage_(SpectraFormController* spectra) {
    auto targets = [spectra] { return spectra->getRampTargets(); };
    for (const auto& fitter : fitFactories_) {
        if (auto* lineFitter = dynamic_cast<nrFitFactoryT<peak>*>(fitter.get())) {
            lineFitter->setRampTargetSource(targets);
        } else if (auto* basisFitter = dynamic_cast<nrFitFactoryT<basis>*>(fitter.get())) {
            basisFitter->setRampTargetSource(targets);
        }
    }
    DisplayManager* pages = displayManager_.get();
    fitDriver_->setSnapshotSwitches([spectra, pages] {
        if (pages != nullptr && pages->currentDisplay() == "SPECTRA") return spectra->snapshotSwitches();
        return std::array<bool, 3>{false, false, false};
    });
}

void TMainForm::refreshPages_() {
    VRELDAQType* pS = &daqRecord;
    valveController* vc = pS->valveController;
    const bool batch = pS->batchActive;
    const int nFits = pS->rateManager != nullptr ? pS->rateManager->getNFits() : 1;
    // Recording and the description are asked afresh for each page.
    auto recording = [vc] { return vc != nullptr && vc->isRecSig(); };
    auto description = [vc] { return vc != nullptr ? vc->getDesc() : std::string(); };

    if (NumericFormController* numeric = pS->numericFormController) {
        const std::string sparge = pS->peltierDryer != nullptr ? pS->peltierDryer->minutesUntilSpargeStr() : "";
        numeric->updatePanel(batch, recording(), true, description(), pS->peltierDryer != nullptr, sparge, nFits);
    }
    if (SpectraFormController* spectra = pS->spectraFormController) {
        // The manual laser offset of the laser on the page, when it has a lock.
        const int k = spectra->getDisplayNum();
        if (!pS->lineLocks.empty() && k >= 0 && k < static_cast<int>(pS->lineLocks.size()) &&
            pS->lineLocks[static_cast<std::size_t>(k)] != nullptr) {
            LineLock* lock = pS->lineLocks[static_cast<std::size_t>(k)];
            if (lock->getDisable()) {
                spectra->setManualLaserOffset(true, lock->getV0());
                // Written to the lock (its output and its file) only when it changed.
                const double offset = spectra->getLaserOffset();
                if (offset != lock->getV0()) lock->setV0(offset);
            } else {
                spectra->setManualLaserOffset(false, 0.0);
            }
        }
        spectra->clearCharts();
        spectra->updatePanel(batch, recording(), true, description(), nFits);
        spectra->updateDetectorPlot();
        spectra->updateFitPlot(recording());
    }
    if (TimeChartFormController* chart = pS->timeChartFormController) {
        chart->clearCharts();
        chart->updatePanel(batch, recording(), true, description(), nFits);
        chart->updateCharts(batch);
    }
    if (XYPlotFormController* xy = pS->xyPlotFormController) {
        xy->clearPlots();
        xy->updateData(batch, recording(), true, description());
    }
}

clx::TForm* TMainForm::pageForm_(const std::string& name) {
    if (name == "NUMERIC") return numForm;
    if (name == "TIMECHART") return timeChartForm;
    if (name == "SPECTRA") return spectForm;
    if (name == "XYPLOT") return xyPlotForm;
    return nullptr;
}

void TMainForm::hideNumericPanels_() {
    if (numForm != nullptr) numForm->HidePanels();
}

void TMainForm::buildDashboard_() {
    dashboard = new TDashboard(this, &daqRecord, &dataRecord, this);
    dashboard->GUI_RefreshDisplayMode();
    dashboard->Show();
    dashboard->SetTop(520);
    dashboard->SetLeft(0);
    // The calibration entry hides and shows the dashboard's contents.
    TDashboard* strip = dashboard;
    dashboardShowGUI = [strip](bool on) { strip->ShowGUI(on); };
    step_("TDashboard");
}

int TMainForm::runSetupScreen_() {
    setupForm = new TSetupDashboardForm(this, &daqRecord, &dataRecord);
    setupForm->SetDashboardForm(dashboard);
    // Bounds of a framed window (-12, 0, 810, 578) whose client area is the
    // screen's width below the title bar: our form has no frame, so it takes
    // that client area itself, 800 x 578 from the top of the strip's second
    // row down to the screen's bottom, its bar of buttons over the dashboard.
    setupForm->SetBounds(0, clx::TForm::kFrameTop, 800, 578);
    setupForm->SetStayOnTop(true);
    if (dashboard != nullptr) dashboard->Hide();
    if (timeChartForm != nullptr) timeChartForm->ClearTimeCharts();
    const int result = setupForm->ShowModal();
    // Each visit builds a new screen; the old one is freed once read, so its
    // timers stop and visits do not pile up screens until the program ends.
    delete setupForm;
    setupForm = nullptr;
    return result;
}

void TMainForm::dashboardHide_() {
    if (dashboard != nullptr) dashboard->GUI_HideDashboard();
}
void TMainForm::dashboardShow_() {
    if (dashboard != nullptr) dashboard->GUI_ShowDashboard();
}
void TMainForm::dashboardText_(int slot, const std::string& text) {
    if (dashboard != nullptr) dashboard->GUI_ChangeText(slot, text);
}
void TMainForm::dashboardDiskSpace_(int percent) {
    if (dashboard != nullptr) dashboard->GUI_DiskSpace(percent);
}
void TMainForm::dashboardKezStatus_(const std::string& status) {
    if (dashboard != nullptr) dashboard->GUI_KezStatus(status);
}
void TMainForm::dashboardRates_() {
    if (dashboard != nullptr) dashboard->updateRateDisplay();
}
