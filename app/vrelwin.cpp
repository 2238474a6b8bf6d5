#include "app/vrelwin.h"

#include <QCoreApplication>
#include <QTimer>

#include <cstdlib>
#include <iostream>
#include <sstream>

#include "core/bootstrap.h"
#include "core/acquisitionloop.h"
#include "core/inifileio.h"
#include "core/loopcontrol.h"
#include "core/ratemanager.h"
#include "fit/nrfit.h"
#include "gas/gasmanifold.h"
#include "gas/massflowcontroller.h"
#include "gas/peltierdryer.h"
#include "gas/valvecontroller.h"
#include "fit/isocaltable.h"
#include "fit/nrfitfactoryt.h"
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
#include "platform/paths/paths.h"
#include "spectra/spectrat.h"

TMainForm::TMainForm() : fitDriver_(std::make_unique<FitDriver>()), cycle_(std::make_unique<MeasurementCycle>()) {
    daqRecord.mainForm = this;
    FitDriver* driver = fitDriver_.get();
    cycle_->setFitStep([driver](VRELDAQType* pS, VRELDataType* pD) { driver->nrFit(pS, pD); });
}

TMainForm::~TMainForm() {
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
    daqRecord.quitRequested = false;

    bootstrap_ = std::make_unique<Bootstrap>(bootstrapPath_);
    daqRecord.bootstrap = bootstrap_.get();

    DefaultSetup(&daqRecord, &dataRecord);

    const std::string iniDir = bootstrap_->get("IniDir");
    if (iniDir.empty()) {
        // Without it every configuration file would be looked for at the
        // root of the file system: an empty, damaged or wrong bootstrap file.
        std::cerr << bootstrapPath_ << " names no IniDir (the folder of the configuration files)."
                  << " SHUTTING DOWN" << std::endl;
        std::exit(EXIT_FAILURE);
    }
    rateManager_ = std::make_unique<RateManager>(iniDir, bootstrap_->get("RateManager"));
    daqRecord.rateManager = rateManager_.get();

    LoadSettings(&daqRecord, iniDir, bootstrap_->get("hardware"), bootstrap_->get("settings"),
                 bootstrap_->get("spectrum"));

    physicalConsts::readData(iniDir, bootstrap_->get("physicalConsts"));
    physicalConsts::readCorrData(iniDir, bootstrap_->get("physicalCorrection"));

    RTDSetup(&daqRecord, &dataRecord);
    if (OpenDM7520(&daqRecord)) {
        ConfigureDO(&daqRecord);
        std::cout << "RTD DM7520 initialized." << std::endl;
    } else {
        std::cout << "RTD DM7520 not installed. Shutting down." << std::endl;
        if (daqRecord.acquisitionMode == 0) std::exit(-1);
    }

    sensors_ = std::make_unique<PressureTemperatureSensors>(iniDir, bootstrap_->get("PressureTemperatureSensors"));
    daqRecord.pressureTemperatureSensors = sensors_.get();

    // Optional devices, each only when its bootstrap switch is on. The output
    // boards come first: every device after them drives its outputs through them.
    if (bootstrap_->isOn("RMM416_INSTALLED")) {
        rmm416_ = std::make_unique<MultiRMM416>(iniDir, bootstrap_->get("MultiRMM416"));
        daqRecord.multiRMM416 = rmm416_.get();
    }
    if (bootstrap_->isOn("LINE_LOCK")) {
        const int lasers = bootstrap_->getNumLasers();
        for (int laser = 0; laser < lasers; ++laser) {
            lineLocks_.push_back(std::make_unique<LineLock>(rmm416_.get(), iniDir,
                                                            bootstrap_->get("LineLock_" + std::to_string(laser))));
            daqRecord.lineLocks.push_back(lineLocks_.back().get());
        }
    }
    if (bootstrap_->isOn("DATA_AO")) {
        dataAO_ = std::make_unique<DataAO>(iniDir, bootstrap_->get("dataAO"), &daqRecord, rmm416_.get());
        daqRecord.dataAO = dataAO_.get();
        if (daqRecord.boardFile != nullptr) {
            // Gases routed to the acquisition board's second D/A channel.
            VRELDAQType* daq = &daqRecord;
            dataAO_->setDM7520Output([daq](double volts) { UpdateDA1(daq, nullptr, 0, 5, volts); });
        }
    }
    if (bootstrap_->isOn("GAS_MANIFOLD")) {
        gasManifold_ = std::make_unique<GasManifold>(iniDir, bootstrap_->get("gasManifold"), &daqRecord, rmm416_.get());
        daqRecord.gasManifold = gasManifold_.get();
    }
    if (bootstrap_->isOn("MASS_FLOW_CONTROL")) {
        massFlowController_ =
            std::make_unique<massFlowController>(rmm416_.get(), iniDir, bootstrap_->get("MassFlowController"));
        daqRecord.massFlowController = massFlowController_.get();
    }
    if (bootstrap_->isOn("PELTIER")) {
        peltierDryer_ = std::make_unique<PeltierDryer>(rmm416_.get(), iniDir, bootstrap_->get("PeltierDryer"));
        daqRecord.peltierDryer = peltierDryer_.get();
    }
    if (bootstrap_->isOn("DETECTOR_LOCK")) {
        detectorLock_ =
            std::make_unique<DetectorLock>(rmm416_.get(), iniDir, bootstrap_->get("DetectorLock"), &daqRecord);
        daqRecord.detectorLock = detectorLock_.get();
    }

    // The loggers, then the hooks their formulas call: the isotope delta and
    // the concentration correction of the physical constants.
    dataLoggerManager_ = std::make_unique<DataLoggerManager>(iniDir, bootstrap_->get("DataLoggerManager"));
    daqRecord.dataLoggerManager = dataLoggerManager_.get();
    dataLoggerManager_->initCarbonDelFunc(physicalConsts::isotopeConcsToDel);
    dataLoggerManager_->initPPMCorrectFunc(physicalConsts::isotopeConcsScale1);
    // The undiluted sample concentration; without a dilution controller the
    // hook hands the concentration back unchanged.
    dataLoggerManager_->initSamplePPMFunc(massFlowController_.get(), massFlowController::getSamplePPM);

    // The models that report isotope values correct them by concentration
    // through their isotope calibration table; other models have none.
    if (const int columns = isoCalTable::columnsForModel(bootstrap_->get("INST_NAME")); columns > 0) {
        isoCalTable_ = std::make_unique<isoCalTable>(iniDir, bootstrap_->get("isoCalCO2Table"), columns);
        daqRecord.isoCalTable = isoCalTable_.get();
        dataLoggerManager_->initIsoCalCO2(isoCalTable_.get(), &isoCalTable::getiCal);
    }

    initIOObjects();
    initFitObjects();
    initValveController();

    InitBuffers(&daqRecord, &dataRecord);
    InitSerialInterface(this, iniDir, bootstrap_->get("serial"));

    StartDAQ(&daqRecord, &dataRecord);
    if (rmm416_) rmm416_->update(0);
}

void TMainForm::initIOObjects() {
    std::cout << "Initializing I/O system." << std::endl;
    fileHandleManager_ = std::make_unique<FileHandleManager>(bootstrap_->get("IniDir"), bootstrap_->get("FileHandleManager"),
                                                             vrel::paths::dataRoot(), bootstrap_->get("dataFilePrefix"));
    daqRecord.fileHandleManager = fileHandleManager_.get();

    // Two records whatever the number of lasers.
    for (int laser = 0; laser < 2; ++laser) {
        spectraFiles_.push_back(std::make_unique<SpectraIO>());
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
    hooks.openDataFiles = [files](bool batch) { files->openFiles(batch); };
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
    valveController_->begin();
}

template <class T>
void TMainForm::buildLaser_(int laser, const std::string& definitionKey, const std::string& calibrationKey) {
    const std::string dir = bootstrap_->get("IniDir");
    const std::string definition = bootstrap_->get(definitionKey);
    const std::string calibration = bootstrap_->get(calibrationKey);
    auto fitModel = vrel::loadSpectraOrExit<T>(false, dir, definition, calibration);
    auto simulationModel = vrel::loadSpectraOrExit<T>(true, dir, definition, calibration);
    daqRecord.spectrumModels.push_back(fitModel.get());
    daqRecord.simulationModels.push_back(simulationModel.get());
    spectrumModels_.push_back(std::move(fitModel));
    spectrumModels_.push_back(std::move(simulationModel));
    fitFactories_.push_back(
        std::make_unique<nrFitFactoryT<T>>(&daqRecord, &dataRecord, daqRecord.spectrumModels[laser], laser));
    daqRecord.fitFactories.push_back(fitFactories_.back().get());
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
        std::cerr << "FIT_TYPE \"" << fitType << "\" with " << lasers
                  << " lasers names no spectrum model; no spectrum is fitted." << std::endl;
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
    out << "Cell pressure:         " << sensors_->getPressure(0) << " Torr\n"
        << "Cell temperature:      " << sensors_->getTemperature(1) << " C\n"
        << "Serial port:           " << serialOutputDevicePath() << (serialInterfaceReady() ? "" : " (not ready)")
        << "\n";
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

void TMainForm::startTimer() {
    if (!timer1_) {
        timer1_ = std::make_unique<QTimer>();
        QObject::connect(timer1_.get(), &QTimer::timeout, [this] { DoTimer1(); });
    }
    timer1_->setInterval(daqRecord.timerInterval > 0 ? daqRecord.timerInterval : 80);
    timer1_->start();
    daqRecord.timerBusy = 0;
}

bool TMainForm::timerActive() const { return timer1_ && timer1_->isActive(); }

void TMainForm::DoTimer1() {
    VRELDAQType* pS = &daqRecord;
    VRELDataType* pD = &dataRecord;
    if (pS->timerBusy != 0) return;
    pS->timerBusy = 1;
    if (timer1_) timer1_->stop();

    // Acquisition step: every tick in simulation and play-back; on the board
    // by the state the transfer has reached.
    if (pS->acquisitionMode != 0) {
        cycle_->AcquisitionLoop(pS, pD);
    } else {
        switch (pS->acquisitionState) {
            case 0: StartupAI(pS, pD); break;
            case 1:
                // A block whose notice never came (a failed or lost transfer)
                // would hold the run in this state for good: once overdue it
                // is reported and the next tick arms again.
                CheckDMATimeout(pS);
                break;
            case 2:
                cycle_->AcquisitionLoop(pS, pD);
                pS->acquisitionState = 0;
                break;
            case 3: cycle_->AcquisitionLoop(pS, pD); break;
            case 4:
                cycle_->AcquisitionLoop(pS, pD);
                HandleOverflow(pS, pD);
                cycle_->AcquisitionLoop(pS, pD);
                pS->acquisitionState = 0;
                break;
            default: pS->acquisitionState = 0; break;
        }
    }

    // The valve sequencer's operator prompts, then the completion of an
    // ended calibration run.
    PressureTemperatureSensors* sensors = pS->pressureTemperatureSensors;
    const std::string instName = pS->bootstrap != nullptr ? pS->bootstrap->get("INST_NAME") : std::string();
    checkVCPrompt(pS->valveController, sensors != nullptr ? sensors->getPressure(0) : 0.0, instName);
    if (pS->dataLoggerManager != nullptr) checkCalFinished(pS->dataLoggerManager->dlmfr(), instName);

    // The sequencer, the manifold (continuous flows only), the dryer and the
    // loggers' averaging count.
    if (pS->valveController != nullptr) {
        pS->valveController->update(sensors != nullptr ? sensors->getPressure(0) : 0.0, 100.0, false, -1);
    }
    if (pS->rateManager != nullptr && pS->gasManifold != nullptr &&
        (pS->rateManager->getFlowRate() == RateManager::SLOW || pS->rateManager->getFlowRate() == RateManager::FAST)) {
        pS->gasManifold->update();
    }
    if (pS->peltierDryer != nullptr) pS->peltierDryer->update();
    if (pS->dataLoggerManager != nullptr && pS->rateManager != nullptr) {
        pS->dataLoggerManager->setNumToAvg(pS->rateManager->getNFits());
    }
    if (pS->acquisitionMode != 0 && pS->valveController != nullptr && sensors != nullptr) {
        // The sequencer's simulated pressure for the current step; nothing
        // reads it yet.
        double pressure = sensors->getPressure(0);
        pS->valveController->simNewPress(pressure);
    }

    ++ticks_;
    if (tickLimit_ > 0 && ticks_ >= tickLimit_) pS->quitRequested = true;
    if (pS->quitRequested) {
        Exit();
        return;
    }
    if (timer1_) timer1_->start();
    pS->timerBusy = 0;
}

void TMainForm::Exit() {
    if (timer1_) timer1_->stop();
    daqRecord.timerBusy = 1;
    StopDAQ(&daqRecord);
    if (QCoreApplication::instance() != nullptr) QCoreApplication::quit();
}
