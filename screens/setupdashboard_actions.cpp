// The setup screen's settings actions: flux mode, data-file settings, serial
// settings, service mode, dilution, laser offset, the opening of the manifold
// panel and the analog-output and Peltier panels that no bar button opens.
#include <QCheckBox>
#include <QAbstractItemView>
#include <QComboBox>
#include <QLineEdit>
#include <QRadioButton>
#include <QSpinBox>

#include "core/instrumentmodels.h"
#include "core/ratemanager.h"
#include "core/servicepassword.h"
#include "core/vreltypes.h"
#include "gas/massflowcontroller.h"
#include "gas/peltierdryer.h"
#include "gas/valvecontroller.h"
#include "io/dataao.h"
#include "io/linelock.h"
#include "logging/filehandlemanager.h"
#include "screens/setupdashboard.h"
#include "screens/setupdashboard_widgets.h"

namespace {

// The analog-output panel's text tables.
const char* const SData_Out_Ranges[2] = {"5.0", "10.0"};
// Indexed by the value of Data_Out_Exp_Spin, whose range of 0 to 4 matches these five entries; the
// two-entry table above likewise matches Data_Out_Spin's range of 0 to 1.
const char* const SData_Out_ExpStrings[5] = {"0.010", "0.100", "1.000", "10.000", "100.000"};

// Each entry's position is the number stored as the file manager's TIME_STAMP_FORMAT, so
// reordering these strings changes which format a saved index selects.
const char* const kTimeStampItems[6] = {
    "Absolute Local American: mm/dd/yyyy, hh:mm:ss.sss", "Absolute Local European: dd/mm/yyyy, hh:mm:ss.sss",
    "Absolute GMT  American: mm/dd/yyyy, hh:mm:ss.sss",  "Absolute GMT  European: dd/mm/yyyy, hh:mm:ss.sss",
    "Relative Seconds After Power On: ssssss.sss",       "Relative Seconds in Hours:Minutes:Seconds"};

// Per flux state: the rate table's flow and the sequencer's cycle.
const RateManager::flowRate kFluxFlows[4] = {RateManager::SLOW, RateManager::FAST, RateManager::BATCH0,
                                             RateManager::BATCH1};
// Both tables are indexed by the flux state held in buttonState[1]: 0 slow, 1 fast, 2 first batch,
// 3 second batch. Their order must stay in step with each other and with the step tables in
// stepFluxState_.
const valveSeq::flowRate kFluxCycles[4] = {valveSeq::SLOW, valveSeq::FAST, valveSeq::BATCH0, valveSeq::BATCH1};

// Shared OK and Cancel positions for the 450 by 217 panels built below.
constexpr int kOkLeft = 295;
constexpr int kCancelLeft = 367;
constexpr int kButtonTop = 141;

}  // namespace

// ---- panels ---------------------------------------------------------------------------------

void TSetupDashboardForm::buildFileSettingsPanel_() {
    FileSettingsPanel = makePanel_("Data FileSettings", 450, 217);
    setupui::label(FileSettingsPanel, "Time Stamp Format", 32, 68);
    FileSettingsTimeStamp = setupui::combo(FileSettingsPanel, 144, 64, 273);
    for (const char* item : kTimeStampItems) FileSettingsTimeStamp->addItem(item);
    // The list opens wide enough for the whole of each format.
    FileSettingsTimeStamp->view()->setMinimumWidth(FileSettingsTimeStamp->view()->sizeHintForColumn(0) + 24);
    setupui::label(FileSettingsPanel, "New File Interval [minutes]", 32, 108);
    // QSpinBox clamps to 10..1440, so a manager interval outside that range is shown, and written
    // back on OK, as the nearest bound.
    NewFileIntervalSpinEdit = setupui::spin(FileSettingsPanel, 184, 104, 76, 24, 10, 1440);
    NewFileIntervalSpinEdit->setValue(10);
    OKButtonFileSettings = makePanelButton_(FileSettingsPanel, kOkLeft, kButtonTop, "OK", 21, true);
    CancelButtonFileSettings = makePanelButton_(FileSettingsPanel, kCancelLeft, kButtonTop, "Cancel", 38, false);
}

void TSetupDashboardForm::buildServicePanel_() {
    ServicePanel = makePanel_("Service Mode", 450, 217);
    auto* prompt = new clx::TLabel(ServicePanel, "Please Enter Password");
    prompt->SetBounds(0, 62, 450, 18);
    prompt->SetAlignment(clx::Align::Center);
    PasswordEdit = setupui::edit(ServicePanel, 144, 88, 161, 23);
    // The field refuses more characters than the password check takes.
    PasswordEdit->setMaxLength(static_cast<int>(vrel::ServicePassword::kMaxEntry));
    PasswordEdit->setEchoMode(QLineEdit::Password);
    // After "Incorrect Password" has been shown, typing is masked again.
    QObject::connect(PasswordEdit, &QLineEdit::textEdited, this, [this] {
        // textEdited fires only on typing, not on the setText calls that show the error, so the
        // error stays readable until the operator types.
        if (PasswordEdit->echoMode() != QLineEdit::Password) PasswordEdit->setEchoMode(QLineEdit::Password);
    });
    OKButtonService = makePanelButton_(ServicePanel, kOkLeft, kButtonTop, "OK", 19, true);
    CancelButtonService = makePanelButton_(ServicePanel, kCancelLeft, kButtonTop, "Cancel", 36, false);
}

void TSetupDashboardForm::buildMassFlowControllerPanel_() {
    MassFlowControllerPanel = makePanel_("Dilution Control", 450, 217);
    MFCDilutionEnableRB = setupui::radio(MassFlowControllerPanel, "ENABLE active dilution", 181, 66);
    MFCDilutionDisableRB = setupui::radio(MassFlowControllerPanel, "DISABLE active dilution", 181, 84);
    MFCDilutionCmbB = setupui::combo(MassFlowControllerPanel, 125, 112, 70);
    setupui::label(MassFlowControllerPanel, "Maximum cell concentration [ppm]", 200, 116);
    MassFlowControllerMessage = setupui::message(MassFlowControllerPanel, 16, 146, 270);
    MassFlowControllerMessage->setFixedHeight(36);
    // clicked is emitted by the operator's click, not by the setChecked calls in
    // MassFlowControllerButtonHandler, so these handlers follow only the operator's choice.
    QObject::connect(MFCDilutionEnableRB, &QRadioButton::clicked, this,
                     [this] { MFCDilutionEnableRBClick(MFCDilutionEnableRB); });
    QObject::connect(MFCDilutionDisableRB, &QRadioButton::clicked, this,
                     [this] { MFCDilutionDisableRBClick(MFCDilutionDisableRB); });
    OKButtonMassFlowController = makePanelButton_(MassFlowControllerPanel, kOkLeft, kButtonTop, "OK", 24, true);
    CancelButtonMassFlowController =
        makePanelButton_(MassFlowControllerPanel, kCancelLeft, kButtonTop, "Cancel", 41, false);
}

void TSetupDashboardForm::buildLaserOffsetPanel_() {
    LaserOffsetPanel = makePanel_("Laser Offset", 450, 217);
    ManualLaserOffsetEnableCB = setupui::check(LaserOffsetPanel, "Enable manual control of laser offset", 112, 80);
    LaserOffsetMessage = setupui::message(LaserOffsetPanel, 16, 146, 270);
    LaserOffsetMessage->setFixedHeight(36);
    OKButtonLaserOffset = makePanelButton_(LaserOffsetPanel, kOkLeft, kButtonTop, "OK", 15, true);
    CancelButtonLaserOffset = makePanelButton_(LaserOffsetPanel, kCancelLeft, kButtonTop, "Cancel", 32, false);
}

void TSetupDashboardForm::buildAnalogOutPanel_() {
    AnalogOutPanel = makePanel_("Data Analog Output Menu", 450, 217);
    // Range 0 to 1 selects the max voltage text from SData_Out_Ranges.
    Data_Out_Spin = setupui::spin(AnalogOutPanel, 80, 72, 40, 24, 0, 1);
    AO_Data_Scale = setupui::edit(AnalogOutPanel, 124, 72, 70, 24);
    setupui::label(AnalogOutPanel, "Max Voltage", 200, 76);
    Data_Out_Exp_Spin = setupui::spin(AnalogOutPanel, 80, 104, 40, 24, 0, 4);
    AO_Data_Exp = setupui::edit(AnalogOutPanel, 124, 104, 70, 24);
    setupui::label(AnalogOutPanel, "Max CO ppm reported at max voltage", 200, 108);
    // Connected before the initial values are set, so that setting them fills the text boxes.
    QObject::connect(Data_Out_Spin, &QSpinBox::valueChanged, this, [this](int v) { Data_Out_SpinChanged(v); });
    QObject::connect(Data_Out_Exp_Spin, &QSpinBox::valueChanged, this, [this](int v) { Data_Out_Exp_SpinChanged(v); });
    // The spin starts at its minimum of 0, so setting 1 is a change: valueChanged fires and writes
    // "10.0" into AO_Data_Scale.
    Data_Out_Spin->setValue(1);
    // The exponent spin already holds 0, and setValue(0) would emit nothing, so the handler is
    // called directly to write "0.010".
    Data_Out_Exp_SpinChanged(0);
    OKButtonAnalog = makePanelButton_(AnalogOutPanel, kOkLeft, kButtonTop, "OK", 14, true);
    CancelButtonAnalog = makePanelButton_(AnalogOutPanel, kCancelLeft, kButtonTop, "Cancel", 31, false);
}

void TSetupDashboardForm::buildMultiAOPanel_() {
    MultiAOPanel = makePanel_("Data Analog Output", 450, 217);
    const char* captions[3] = {"[CH4] ppm at 5 volts", "[H2O] ppm at 5 volts", "[CO2] ppm at 5 volts"};
    for (int i = 0; i < 3; ++i) {
        // Spin i is the field index that multiAOOK_ reads through the model's analogOutputRanges.
        MultiAOSpinEdit[i] = setupui::spin(MultiAOPanel, 60, 50 + 30 * i, 100, 24, 0, 1000000);
        setupui::label(MultiAOPanel, captions[i], 168, 54 + 30 * i);
    }
    OKButtonMultiAO = makePanelButton_(MultiAOPanel, kOkLeft, kButtonTop, "OK", 22, true);
    CancelButtonMultiAO = makePanelButton_(MultiAOPanel, kCancelLeft, kButtonTop, "Cancel", 39, false);
}

void TSetupDashboardForm::buildPeltierCoolerPanel_() {
    PeltierCoolerPanel = makePanel_("Peltier Temperature", 450, 217);
    PeltierCoolerTempSpinEdit = setupui::spin(PeltierCoolerPanel, 40, 60, 60, 24, 0, 25);
    setupui::label(PeltierCoolerPanel, "Target Peltier Temperature [Celsius]", 108, 64);
    PeltierCoolerSpargeSpinEdit = setupui::spin(PeltierCoolerPanel, 40, 96, 60, 24, 0, 1000);
    // The arrows move the interval in steps of 5 minutes; typed values need not be multiples of 5.
    PeltierCoolerSpargeSpinEdit->setSingleStep(5);
    setupui::label(PeltierCoolerPanel, "Sparge inteval [minutes]", 108, 100);
    OKButtonPeltierCooler = makePanelButton_(PeltierCoolerPanel, kOkLeft, kButtonTop, "OK", 16, true);
    CancelButtonPeltierCooler = makePanelButton_(PeltierCoolerPanel, kCancelLeft, kButtonTop, "Cancel", 33, false);
}

// ---- flux mode ------------------------------------------------------------------------------------

void TSetupDashboardForm::stepFluxState_() {
    // Without a rate manager there is no allowed-flow information, so the button keeps its picture
    // and its state.
    if (daq_ == nullptr || daq_->rateManager == nullptr) return;
    const RateManager& rates = *daq_->rateManager;
    const bool slow = rates.isFlowAllowed(RateManager::SLOW);
    const bool fast = rates.isFlowAllowed(RateManager::FAST);
    const bool batch0 = rates.isFlowAllowed(RateManager::BATCH0);
    const bool batch1 = rates.isFlowAllowed(RateManager::BATCH1);
    // The next state from each state; -1 where the row has no step.
    const int* next = nullptr;
    // Each array maps a state to the next one. With all four flows allowed, 0 goes to 1, 1 to 2, 2
    // to 3 and 3 back to 0. Without the second batch flow, 2 wraps to 0. Without fast, 0 skips to
    // 2. With only slow and fast, the button toggles between 0 and 1.
    static constexpr int kAll[4] = {1, 2, 3, 0};
    static constexpr int kNoBatch1[4] = {1, 2, 0, -1};
    static constexpr int kNoFast[4] = {2, -1, 3, 0};
    static constexpr int kSlowFast[4] = {1, 0, -1, -1};
    // Only these four sets of allowed flows have a cycle; any other set, such as one without slow,
    // leaves the button untouched.
    if (slow && fast && batch0 && batch1) next = kAll;
    else if (slow && fast && batch0 && !batch1) next = kNoBatch1;
    else if (slow && !fast && batch0 && batch1) next = kNoFast;
    else if (slow && fast && !batch0 && !batch1) next = kSlowFast;
    if (next == nullptr) return;
    int& state = buttonState[1];
    // A state outside 0..3 would index past the step tables and the flux tables, so it is reset to
    // slow first.
    if (state < 0 || state > 3) state = 0;
    // The pressed picture shows the state before the step; fluxButtonHandler later loads the "Up"
    // picture of whatever buttonState[1] then holds.
    Button[1]->LoadPicture(fluxPicture_(state, "Dn.bmp"));
    Button[1]->Repaint();
    // A -1 entry leaves the state unchanged: for example, with fast not allowed and the state at
    // 1, the button stays on fast.
    if (next[state] >= 0) state = next[state];
}

void TSetupDashboardForm::fluxButtonHandler(QObject*) {
    // Same 0..3 guard as in stepFluxState_, since the value indexes kFluxCycles and kFluxFlows.
    const int state = buttonState[1] >= 0 && buttonState[1] <= 3 ? buttonState[1] : 0;
    Button[1]->LoadPicture(fluxPicture_(state, "Up.bmp"));
    Button[1]->Repaint();
    if (daq_ == nullptr) return;
    // The valve sequencer and the rate manager are each told of the new flow separately, so either
    // may be absent without blocking the other.
    if (daq_->valveController != nullptr) daq_->valveController->setFlowRate(kFluxCycles[state]);
    if (daq_->rateManager != nullptr) daq_->rateManager->changeFlow(kFluxFlows[state]);
}

// ---- file settings ----------------------------------------------------------------------------------

void TSetupDashboardForm::fileSettingsButtonHandler(QObject*) {
    FileHandleManager* files = daq_ != nullptr ? daq_->fileHandleManager : nullptr;
    // Without a file manager the controls are disabled and keep whatever they last showed; the
    // panel still opens.
    FileSettingsTimeStamp->setEnabled(files != nullptr);
    NewFileIntervalSpinEdit->setEnabled(files != nullptr);
    if (files != nullptr) {
        NewFileIntervalSpinEdit->setValue(files->NEW_FILE_INTERVAL);
        // An index past the six formats leaves the combo with no current item, and fileSettingsOK_
        // then writes nothing.
        FileSettingsTimeStamp->setCurrentIndex(files->TIME_STAMP_FORMAT);
    }
    open_(FileSettingsPanel);
}

void TSetupDashboardForm::fileSettingsOK_() {
    FileHandleManager* files = daq_ != nullptr ? daq_->fileHandleManager : nullptr;
    // Written into the manager only; the main window saves its file after the screen.
    if (files != nullptr && FileSettingsTimeStamp->currentIndex() >= 0) {
        // Both settings are written together, so the interval is not stored either when the format
        // is unset.
        files->TIME_STAMP_FORMAT = FileSettingsTimeStamp->currentIndex();
        files->NEW_FILE_INTERVAL = NewFileIntervalSpinEdit->value();
    }
    close_();
}

// ---- serial ---------------------------------------------------------------------------------------------

void TSetupDashboardForm::serialButtonHandler(QObject*) {
    // Other panels are hidden before the dialog so that none stays over it; close_ runs after the
    // call returns.
    HidePanels(1);
    // serialDialog is optional; when it is empty, the button only closes the screen.
    if (serialDialog) serialDialog(owner_);
    close_();
}

// ---- service --------------------------------------------------------------------------------------------

void TSetupDashboardForm::serviceButtonHandler(QObject*) {
    HidePanels(1);
    // The echo mode is reset as well as the text, because a failed attempt leaves the field in
    // normal mode showing the error.
    PasswordEdit->setEchoMode(QLineEdit::Password);
    PasswordEdit->setText("");
    ServicePanel->show();
    ServicePanel->raise();
    PasswordEdit->setFocus();
}

void TSetupDashboardForm::passwordCheck_() {
    // The checker is built from configDir_ on each attempt rather than kept between attempts.
    const vrel::ServicePassword password(configDir_);
    if (password.accepts(PasswordEdit->text().toStdString())) {
        // Cleared before leaving, so the entered password does not stay in the field.
        PasswordEdit->setText("");
        showDashboard_();
        SetModalResult(kServiceResult);
        return;
    }
    // The error appears in the password field itself. The cursor goes to the start and the field
    // stays editable, so the operator can type again at once, which masks it again.
    PasswordEdit->setEchoMode(QLineEdit::Normal);
    PasswordEdit->setText("Incorrect Password");
    PasswordEdit->setCursorPosition(0);
    PasswordEdit->setEnabled(true);
    PasswordEdit->setReadOnly(false);
}

// ---- manifold ---------------------------------------------------------------------------------------------

void TSetupDashboardForm::GasManifoldButtonHandler(QObject*) { open_(GasManifoldPanel); }

// ---- dilution -----------------------------------------------------------------------------------------------

void TSetupDashboardForm::MassFlowControllerButtonHandler(QObject*) {
    HidePanels(1);
    massFlowController* mfc = daq_ != nullptr ? daq_->massFlowController : nullptr;
    // Cleared on each opening, so the target list is not appended to the previous one.
    MFCDilutionCmbB->clear();
    if (mfc == nullptr) {
        MassFlowControllerMessage->SetCaption("No dilution controller is installed: there is nothing to set here.");
        MFCDilutionEnableRB->setEnabled(false);
        MFCDilutionDisableRB->setEnabled(false);
        MFCDilutionCmbB->setEnabled(false);
    } else {
        MassFlowControllerMessage->SetCaption("");
        MFCDilutionEnableRB->setEnabled(true);
        MFCDilutionDisableRB->setEnabled(true);
        // The radios show the controller's current setting; the ppm choice is enabled only while
        // dilution is enabled.
        MFCDilutionEnableRB->setChecked(mfc->activeDilution);
        MFCDilutionDisableRB->setChecked(!mfc->activeDilution);
        MFCDilutionCmbB->setEnabled(MFCDilutionEnableRB->isChecked());
        for (const std::string& ppm : mfc->getTargetPPMStrVec()) MFCDilutionCmbB->addItem(QString::fromStdString(ppm));
        MFCDilutionCmbB->setCurrentIndex(mfc->getTargetIdx());
    }
    MassFlowControllerPanel->show();
    MassFlowControllerPanel->raise();
}

void TSetupDashboardForm::MFCDilutionEnableRBClick(QObject*) {
    // Only enables and never disables; the disable radio's handler does the opposite, so the combo
    // follows whichever radio was last clicked and checked.
    if (MFCDilutionEnableRB->isChecked()) MFCDilutionCmbB->setEnabled(true);
}

void TSetupDashboardForm::MFCDilutionDisableRBClick(QObject*) {
    if (MFCDilutionDisableRB->isChecked()) MFCDilutionCmbB->setEnabled(false);
}

void TSetupDashboardForm::dilutionOK_() {
    massFlowController* mfc = daq_ != nullptr ? daq_->massFlowController : nullptr;
    if (mfc != nullptr) {
        // The radio state and the target index go into the controller before writeData is called.
        mfc->activeDilution = MFCDilutionEnableRB->isChecked();
        mfc->setTargetIdx(MFCDilutionCmbB->currentIndex());
        mfc->writeData();
    }
    close_();
}

// ---- laser offset ---------------------------------------------------------------------------------------------

void TSetupDashboardForm::laserOffsetButtonHandler(QObject*) {
    HidePanels(1);
    // Only the first line lock sets the checkbox, while OK applies the choice to every lock.
    const bool haveLock = daq_ != nullptr && !daq_->lineLocks.empty() && daq_->lineLocks[0] != nullptr;
    ManualLaserOffsetEnableCB->setEnabled(haveLock);
    if (haveLock) {
        LaserOffsetMessage->SetCaption("");
        // Checked means manual control: it mirrors the lock's disable flag.
        ManualLaserOffsetEnableCB->setChecked(daq_->lineLocks[0]->getDisable());
    } else {
        LaserOffsetMessage->SetCaption("No line lock is installed: the laser offset is not locked.");
        ManualLaserOffsetEnableCB->setChecked(false);
    }
    LaserOffsetPanel->show();
    LaserOffsetPanel->raise();
}

void TSetupDashboardForm::laserOffsetOK_() {
    HidePanels(0);
    // A disabled checkbox means no lock existed when the panel opened, so nothing is written.
    if (daq_ != nullptr && ManualLaserOffsetEnableCB->isEnabled()) {
        // Every non-null lock gets the same flag, so locks that differed before end up equal.
        for (LineLock* lock : daq_->lineLocks) {
            if (lock != nullptr) lock->setDisable(ManualLaserOffsetEnableCB->isChecked());
        }
    }
    SetupDash->show();
}

// ---- analog output and Peltier panels ----------------------------------------------------------------------------

void TSetupDashboardForm::Data_Out_SpinChanged(int value) {
    // Values outside the table leave the text as it was.
    if (value >= 0 && value < 2) AO_Data_Scale->setText(SData_Out_Ranges[value]);
}

void TSetupDashboardForm::Data_Out_Exp_SpinChanged(int value) {
    if (value >= 0 && value < 5) AO_Data_Exp->setText(SData_Out_ExpStrings[value]);
}

void TSetupDashboardForm::multiAOOK_() {
    DataAO* ao = daq_ != nullptr ? daq_->dataAO : nullptr;
    if (ao != nullptr) {
        // Each of the model's analog output ranges takes the spin named by its field index, as a
        // double, times its scale as the max ppm of its output. For example, a spin value of 2000
        // with a scale of 0.5 sets 1000.
        auto value = [this](int i) { return static_cast<double>(MultiAOSpinEdit[i]->value()); };
        for (const AnalogOutputRange& range : InstrumentModels::of(instName_).analogOutputRanges)
            ao->setMaxPPM(range.output, value(range.field) * range.scale);
    }
    close_();
}

void TSetupDashboardForm::peltierOK_() {
    PeltierDryer* dryer = daq_ != nullptr ? daq_->peltierDryer : nullptr;
    if (dryer != nullptr) {
        // The temperature (0 to 25) and the sparge interval pass straight from the spins with no
        // further checks.
        dryer->setTemp(static_cast<double>(PeltierCoolerTempSpinEdit->value()));
        dryer->setSpargeInterval(PeltierCoolerSpargeSpinEdit->value());
    }
    close_();
}
