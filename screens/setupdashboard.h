// The setup screen: a modal form with a bar of picture buttons along the
// bottom (flux mode, file settings, calibrate, serial configuration, service,
// time, manifold, dilution, laser offset, Return) and the settings panels
// they open in the middle of the screen. Every press is carried out by one
// 200 ms one-shot button timer through a table of action codes; a press on
// another button before it fires replaces the pending action.
//
// The screen ends with modal result 1 on Return and 2 when the service
// password was accepted. It changes the instrument objects reached through
// the configuration record directly; a panel whose device is not fitted
// shows a message and keeps its controls disabled.
#pragma once

#include <QObject>

#include <array>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "platform/clx/clx.h"

class QCheckBox;
class QComboBox;
class QLineEdit;
class QRadioButton;
class QSpinBox;
struct VRELDAQType;
struct VRELDataType;

class TSetupDashboardForm : public clx::TForm {
    Q_OBJECT
public:
    // Result of a Return and of an accepted service password.
    static constexpr int kReturnResult = 1;
    static constexpr int kServiceResult = 2;
    static constexpr int kManifoldRows = 16;

    TSetupDashboardForm(QWidget* owner, VRELDAQType* daq, VRELDataType* data);
    ~TSetupDashboardForm() override;

    // The main window's dashboard form, shown again when the screen ends.
    void SetDashboardForm(clx::TForm* dashboard) { dashboardForm_ = dashboard; }
    // Runs the serial settings dialog modally with the owner as argument:
    // the serial settings entry point unless replaced (tests).
    std::function<int(QWidget* owner)> serialDialog;

    // ---- buttons and dispatch ----
    void genericButtonClick(QObject* sender);
    void genericMouseDown(QObject* sender);
    void genericButtonEnter(QObject* sender);
    void genericButtonLeave(QObject* sender);
    void DoButtonResponseTimer();
    // Hides every panel; mode 1 hides the menu bar first.
    void HidePanels(int mode);
    void emptyButtonHandler(QObject* sender);

    // ---- settings actions ----
    void fluxButtonHandler(QObject* sender);
    void fileSettingsButtonHandler(QObject* sender);
    void serialButtonHandler(QObject* sender);
    void serviceButtonHandler(QObject* sender);
    void GasManifoldButtonHandler(QObject* sender);
    void MassFlowControllerButtonHandler(QObject* sender);
    void laserOffsetButtonHandler(QObject* sender);
    void MFCDilutionEnableRBClick(QObject* sender);
    void MFCDilutionDisableRBClick(QObject* sender);
    void Data_Out_SpinChanged(int value);
    void Data_Out_Exp_SpinChanged(int value);

    // ---- calibration ----
    void calibrateButtonHandler(QObject* sender);

    // ---- time and date ----
    void timeDateButtonHandler(QObject* sender);
    void InitDateTimeMenu();
    void SaveTimeDate();
    void DoCurrentTimeTimer();
    void SetDateMax();
    void DSTCheckBoxClick(QObject* sender);

    // ---- manifold ----
    void preInitGasManifoldArrays_();
    void initGasManifoldArrays_();
    void saveGasManifoldArrays_();
    void hideShowGasManifoldSettings_(bool enable);
    void KezEnabledCBClick(QObject* sender);

    // ---- state ----
    int CurrentSetupButton = 0;             // pending action code, 0 none
    std::array<int, 9> buttonState{};       // element 1: flux state 0..3
    std::vector<std::string> TimeZoneLabels;
    std::vector<std::string> TimeZoneDir;
    const std::string& instrumentName() const { return instName_; }
    // Folder of the zone list files and the service password.
    const std::string& configDir() const { return configDir_; }

    // ---- components ----
    clx::TPanel* SetupDash = nullptr;
    clx::TPanel* SetupDashBlank = nullptr;
    std::array<clx::TImage*, 11> Button{};        // Button[1] .. Button[10]
    std::array<clx::TLabel*, 11> ButtonLabel{};   // Button1Label .. Button10Label
    clx::TImage* OKButton = nullptr;
    clx::TLabel* ExitSetupLabel = nullptr;
    clx::TImage* QyrButton = nullptr;
    clx::TLabel* QyrLabel = nullptr;
    clx::TTimer* ButtonTimer = nullptr;
    clx::TTimer* CurrentTimeTimer = nullptr;

    clx::TPanel* AnalogOutPanel = nullptr;
    clx::TPanel* MultiAOPanel = nullptr;
    clx::TPanel* ZantorCalPanel = nullptr;
    clx::TPanel* CalInstructionsPanel = nullptr;
    clx::TPanel* ServicePanel = nullptr;
    clx::TPanel* TimeDatePanel = nullptr;
    clx::TPanel* FileSettingsPanel = nullptr;
    clx::TPanel* PeltierCoolerPanel = nullptr;
    clx::TPanel* LaserOffsetPanel = nullptr;
    clx::TPanel* GasManifoldPanel = nullptr;
    clx::TPanel* MassFlowControllerPanel = nullptr;

    // Panel buttons (OK first, then Cancel, per panel).
    clx::TImage* OKButtonAnalog = nullptr;
    clx::TImage* CancelButtonAnalog = nullptr;
    clx::TImage* OKButtonMultiAO = nullptr;
    clx::TImage* CancelButtonMultiAO = nullptr;
    clx::TImage* ZantorCalOKButton = nullptr;
    clx::TImage* ZantorCalCancelButton = nullptr;
    clx::TImage* CalInstructionsOKButton = nullptr;
    clx::TImage* OKButtonService = nullptr;
    clx::TImage* CancelButtonService = nullptr;
    clx::TImage* OKButtonTimeDate = nullptr;
    clx::TImage* CancelButtonTimeDate = nullptr;
    clx::TImage* OKButtonFileSettings = nullptr;
    clx::TImage* CancelButtonFileSettings = nullptr;
    clx::TImage* OKButtonPeltierCooler = nullptr;
    clx::TImage* CancelButtonPeltierCooler = nullptr;
    clx::TImage* OKButtonLaserOffset = nullptr;
    clx::TImage* CancelButtonLaserOffset = nullptr;
    clx::TImage* OKButtonGasManifold = nullptr;
    clx::TImage* CancelButtonGasManifold = nullptr;
    clx::TImage* OKButtonMassFlowController = nullptr;
    clx::TImage* CancelButtonMassFlowController = nullptr;

    // File settings
    QComboBox* FileSettingsTimeStamp = nullptr;
    QSpinBox* NewFileIntervalSpinEdit = nullptr;
    // Service
    QLineEdit* PasswordEdit = nullptr;
    // Dilution
    QRadioButton* MFCDilutionEnableRB = nullptr;
    QRadioButton* MFCDilutionDisableRB = nullptr;
    QComboBox* MFCDilutionCmbB = nullptr;
    clx::TLabel* MassFlowControllerMessage = nullptr;
    // Laser offset
    QCheckBox* ManualLaserOffsetEnableCB = nullptr;
    clx::TLabel* LaserOffsetMessage = nullptr;
    // Analog output range and full scale
    QSpinBox* Data_Out_Spin = nullptr;
    QLineEdit* AO_Data_Scale = nullptr;
    QSpinBox* Data_Out_Exp_Spin = nullptr;
    QLineEdit* AO_Data_Exp = nullptr;
    std::array<QSpinBox*, 3> MultiAOSpinEdit{};
    // Peltier dryer
    QSpinBox* PeltierCoolerTempSpinEdit = nullptr;
    QSpinBox* PeltierCoolerSpargeSpinEdit = nullptr;
    // Calibration
    clx::TLabel* statusLabel = nullptr;
    // Time and date
    clx::TLabel* CurrentTime = nullptr;
    clx::TLabel* CurrentDate = nullptr;
    QSpinBox* HourSpinEdit = nullptr;
    QSpinBox* MinuteSpinEdit = nullptr;
    QSpinBox* SecondSpinEdit = nullptr;
    QSpinBox* MonthSpinEdit = nullptr;
    QSpinBox* DateSpinEdit = nullptr;
    QSpinBox* YearSpinEdit = nullptr;
    QComboBox* TimeZoneComboBox = nullptr;
    QCheckBox* DSTCheckBox = nullptr;
    clx::TLabel* TimeDateMessage = nullptr;
    // Manifold
    std::array<QSpinBox*, kManifoldRows> GM_UVSE{}, GM_UMSE{}, GM_RVSE{}, GM_RMSE{};
    std::array<QLineEdit*, kManifoldRows> GM_UDE{}, GM_RDE{};
    QCheckBox* KezEnabledCB = nullptr;
    QSpinBox* NumUnkLoopsSE = nullptr;
    QCheckBox* StartWithRefCB = nullptr;
    clx::TLabel* GasManifoldMessage = nullptr;
    std::vector<QSpinBox*> unkValveSpinEdits, unkSecondsSpinEdits, refValveSpinEdits, refSecondsSpinEdits;
    std::vector<QLineEdit*> unkDescEdits, refDescEdits;

private:
    struct PanelButton {
        int code;
        bool ok;  // OK picture set, else Cancel
    };

    // Construction of the bar and of each panel.
    void buildBar_();
    void buildFileSettingsPanel_();
    void buildServicePanel_();
    void buildMassFlowControllerPanel_();
    void buildLaserOffsetPanel_();
    void buildAnalogOutPanel_();
    void buildMultiAOPanel_();
    void buildPeltierCoolerPanel_();
    void buildCalibrationPanels_();
    void buildTimeDatePanel_();
    void buildGasManifoldPanel_();
    clx::TPanel* makePanel_(const std::string& title, int width, int height);
    clx::TImage* makePanelButton_(clx::TPanel* panel, int left, int top, const std::string& caption, int code,
                                  bool ok);
    void wireButton_(clx::TImage* button, bool actOnPress);

    // One place where the screen reaches the main window's dashboard.
    void showDashboard_();
    // Close: every panel hidden, the menu bar shown.
    void close_();
    // Open: the menu bar and every panel hidden, then the panel shown.
    void open_(clx::TPanel* panel);
    void runAction_(int code);
    void stepFluxState_();
    void dropPendingFlux_();
    std::string fluxPicture_(int state, const char* suffix) const;
    std::string barPicture_(int index, const char* suffix) const;
    int barIndex_(QObject* sender) const;

    // Actions run by the button timer.
    void laserOffsetOK_();
    void peltierOK_();
    void calibrationRequest_();
    void passwordCheck_();
    void fileSettingsOK_();
    void multiAOOK_();
    void dilutionOK_();
    std::string calibrationStatusText_() const;

    // Zone list files.
    std::string zonePath_(const std::string& name) const;
    void fillZoneCombo_();
    void showTimeDateMessage_(const std::string& text);

    QWidget* owner_;
    VRELDAQType* daq_;
    VRELDataType* data_;
    clx::TForm* dashboardForm_ = nullptr;
    std::string instName_;
    std::string configDir_ = ".";
    int fluxStateBeforePress_ = 0;
    std::map<QObject*, PanelButton> panelButtons_;
    // Manifold entries beyond the panel's rows, kept and saved after the rows.
    std::vector<int> unkValveExtra_, unkDwellExtra_, refValveExtra_, refDwellExtra_;
    std::vector<std::string> unkNameExtra_, refNameExtra_;
};
