// The setup screen as a whole: construction, the picture buttons of the bar
// and of the panels, the button timer's table of action codes, the panel
// hiding rule and Return.
#include "screens/setupdashboard.h"

#include <QCheckBox>
#include <QLineEdit>
#include <QSpinBox>

#include <initializer_list>
#include <iostream>

#include "core/bootstrap.h"
#include "core/ratemanager.h"
#include "core/vreltypes.h"
#include "gas/gasmanifold.h"
#include "gas/massflowcontroller.h"
#include "gas/valvecontroller.h"
#include "screens/serialsetupform.h"
#include "screens/setupdashboard_widgets.h"

namespace {

// Common rectangle of the settings panels. makePanel_ uses it at creation, and the constructor
// applies it again to every panel except the manifold panel, which covers 0,0,800,500 instead.
constexpr int kPanelLeft = 197;
constexpr int kPanelTop = 144;
constexpr int kPanelWidth = 450;
constexpr int kPanelHeight = 217;
// The bar is 80 high, so 498 + 80 = 578, the form's height.
constexpr int kBarTop = 498;

// Picture stems of the bar buttons 2 to 10 (index = button number).
const char* const kBarStems[11] = {"",          "",           "ButtonSetup",     "ButtonCalibrate",
                                   "ButtonSerial", "ButtonSetup", "ButtonTimeChart", "ButtonSetup",
                                   "ButtonSetup",  "ButtonPeakShift", "ButtonExit"};
// Captions of bar buttons 1 to 9; index 0 is unused, and button 10 gets an empty hint instead.
const char* const kBarCaptions[10] = {"",        "Flux Mode", "File Settings", "Calibrate", "Serial Config",
                                      "Service", "Time",      "Manifold",      "Dilution",  "Laser Offset"};
// Stems of the flux button per flux state.
const char* const kFluxStems[4] = {"ButtonLoFlux", "ButtonHiFlux", "ButtonRunWin", "10X"};

// Shorthand for a picture file's path.
std::string picture(const std::string& name) { return clx::picturePath(name); }

}  // namespace

TSetupDashboardForm::TSetupDashboardForm(QWidget* owner, VRELDAQType* daq, VRELDataType* data)
    : clx::TForm(owner),
      serialDialog([this](QWidget* dialogOwner) {
          return ShowSerialSetupDialog(dialogOwner, daq_ != nullptr ? daq_->serialInterface : nullptr);
      }),
      owner_(owner),
      daq_(daq),
      data_(data) {
    SetCaption("Setup");
    SetBounds(-12, 0, 810, 578);
    // The screens' narrow sans face, so the captions fit the controls' places.
    setFont(clx::font("nimbus sans l", 9));

    // The components, as the form's design holds them before its constructor runs.
    buildBar_();
    // Every builder runs before the code below, which uses widgets they create: the manifold row
    // controls, KezEnabledCB, GasManifoldMessage and the panel list.
    buildAnalogOutPanel_();
    buildMultiAOPanel_();
    buildLaserOffsetPanel_();
    buildPeltierCoolerPanel_();
    buildGasManifoldPanel_();
    buildMassFlowControllerPanel_();
    buildCalibrationPanels_();
    buildServicePanel_();
    buildTimeDatePanel_();
    buildFileSettingsPanel_();

    // The button timer ticks after 200 ms. DoButtonResponseTimer disables it on each tick, so
    // every enable gives one action.
    ButtonTimer = new clx::TTimer(this, 200);
    ButtonTimer->OnTimer = [this] { DoButtonResponseTimer(); };
    // The clock timer ticks every second but is not enabled here.
    CurrentTimeTimer = new clx::TTimer(this, 1000);
    CurrentTimeTimer->OnTimer = [this] { DoCurrentTimeTimer(); };
    // The first tick runs with CurrentSetupButton 0, which falls to close_ and brings up the bar
    // with every panel hidden.
    ButtonTimer->SetEnabled(true);

    // The manifold's rows, only when a manifold is fitted.
    if (daq_ != nullptr && daq_->gasManifold != nullptr) {
        // The row vectors start empty before the two init calls, which run in this order. The show
        // or hide step then follows the checkbox just set from the manifold's enabled flag.
        unkValveSpinEdits.clear();
        unkSecondsSpinEdits.clear();
        unkDescEdits.clear();
        refValveSpinEdits.clear();
        refSecondsSpinEdits.clear();
        refDescEdits.clear();
        KezEnabledCB->setChecked(daq_->gasManifold->enabled);
        preInitGasManifoldArrays_();
        initGasManifoldArrays_();
        hideShowGasManifoldSettings_(KezEnabledCB->isChecked());
    } else {
        // With no manifold, the six controls of each of the 16 rows are disabled.
        for (int row = 0; row < kManifoldRows; ++row) {
            for (QWidget* w : std::initializer_list<QWidget*>{GM_UVSE[row], GM_UMSE[row], GM_UDE[row], GM_RVSE[row],
                                                             GM_RMSE[row], GM_RDE[row]}) {
                w->setEnabled(false);
            }
        }
        KezEnabledCB->setEnabled(false);
        NumUnkLoopsSE->setEnabled(false);
        StartWithRefCB->setEnabled(false);
        GasManifoldMessage->SetCaption("No gas manifold is installed: there is nothing to set here.");
    }

    if (daq_ != nullptr && daq_->bootstrap != nullptr) {
        // An empty IniDir keeps the default folder ".".
        instName_ = daq_->bootstrap->get("INST_NAME");
        const std::string dir = daq_->bootstrap->get("IniDir");
        if (!dir.empty()) configDir_ = dir;
    }

    SetColor(clx::clMidlight());
    // The bar and the blank panel share one place, so the blank one shows the same picture while
    // the bar is hidden.
    SetupDash->SetBounds(0, kBarTop, 800, 80);
    SetupDashBlank->SetBounds(0, kBarTop, 800, 80);

    if (daq_ != nullptr && daq_->rateManager != nullptr) {
        // The flow rate chooses the flux picture set: SLOW 0 (ButtonLoFlux), FAST 1
        // (ButtonHiFlux), BATCH0 2, BATCH1 3. Any other rate, or no rate manager, leaves state 0.
        switch (daq_->rateManager->getFlowRate()) {
        case RateManager::FAST: buttonState[1] = 1; break;
        case RateManager::SLOW: buttonState[1] = 0; break;
        case RateManager::BATCH0: buttonState[1] = 2; break;
        case RateManager::BATCH1: buttonState[1] = 3; break;
        }
    }

    for (int i = 1; i <= 9; ++i) {
        // Buttons sit 72 pixels apart: button 1 at 18 and button 9 at 18 + 72 * 8 = 594. Each
        // label starts 12 pixels further left and is 75 wide.
        const int left = 18 + 72 * (i - 1);
        Button[i]->SetBounds(left, 14, 50, 50);
        Button[i]->show();
        Button[i]->LoadPicture(barPicture_(i, "Up.bmp"));
        ButtonLabel[i]->SetBounds(left - 12, 64, 75, 15);
        ButtonLabel[i]->SetCaption(kBarCaptions[i]);
        ButtonLabel[i]->show();
    }
    // Button 10 is hidden, but code 10 is still handled in runAction_.
    Button[10]->hide();
    ButtonLabel[10]->hide();

    OKButton->LoadPicture(picture("ButtonOKUp.bmp"));
    OKButton->show();

    for (clx::TPanel* p : {AnalogOutPanel, MultiAOPanel, LaserOffsetPanel, PeltierCoolerPanel, GasManifoldPanel,
                           MassFlowControllerPanel, ZantorCalPanel, CalInstructionsPanel, ServicePanel, TimeDatePanel,
                           FileSettingsPanel}) {
        // The manifold panel fills the screen with its own picture. The other panels lose the size
        // makePanel_ gave them and take the common rectangle.
        if (p == GasManifoldPanel) {
            p->SetBackgroundPicture(picture("FullPanel800x530.bmp"));
            p->SetBounds(0, 0, 800, 500);
        } else {
            p->SetBackgroundPicture(picture("GeneralPanel.bmp"));
            p->SetBounds(kPanelLeft, kPanelTop, kPanelWidth, kPanelHeight);
        }
    }
    // Each panel button starts with the up picture of its set, OK or Cancel.
    for (auto& [button, pb] : panelButtons_) {
        static_cast<clx::TImage*>(button)->LoadPicture(picture(pb.ok ? "ButtonOKUp.bmp" : "ButtonExitUp.bmp"));
    }
}

TSetupDashboardForm::~TSetupDashboardForm() {
    std::cerr << "Destroying TSetupDashboardForm." << std::endl;
    // The timers are stopped and their callbacks cleared first, so no tick can run an action while
    // the form is being torn down.
    ButtonTimer->SetEnabled(false);
    CurrentTimeTimer->SetEnabled(false);
    ButtonTimer->OnTimer = nullptr;
    CurrentTimeTimer->OnTimer = nullptr;
    owner_ = nullptr;
    dashboardForm_ = nullptr;
    unkValveSpinEdits.clear();
    unkSecondsSpinEdits.clear();
    unkDescEdits.clear();
    refValveSpinEdits.clear();
    refSecondsSpinEdits.clear();
    refDescEdits.clear();
}

// ---- construction helpers ------------------------------------------------------------------

void TSetupDashboardForm::buildBar_() {
    // The blank panel is created first, so the bar created next stacks above it.
    SetupDashBlank = new clx::TPanel(this);
    SetupDashBlank->SetBackgroundPicture(picture("MainDashboard.bmp"));
    SetupDashBlank->SetBounds(0, kBarTop, 800, 80);
    SetupDash = new clx::TPanel(this);
    SetupDash->SetBackgroundPicture(picture("MainDashboard.bmp"));
    SetupDash->SetBounds(0, kBarTop, 800, 80);

    for (int i = 1; i <= 10; ++i) {
        Button[i] = new clx::TImage(SetupDash);
        // Bar buttons 1 to 9 act on mouse down; button 10, OK and the panel buttons act on a full
        // click.
        Button[i]->SetHint(i <= 9 ? kBarCaptions[i] : "");
        wireButton_(Button[i], i <= 9);
        ButtonLabel[i] = new clx::TLabel(SetupDash, "");
        ButtonLabel[i]->SetAlignment(clx::Align::Center);
    }
    Button[10]->LoadPicture(picture("ButtonExitUp.bmp"));

    OKButton = new clx::TImage(SetupDash);
    OKButton->SetBounds(728, 13, 50, 50);
    wireButton_(OKButton, false);
    ExitSetupLabel = setupui::label(SetupDash, "Return", 734, 64);

    // The extra button and its label are created hidden.
    QyrButton = new clx::TImage(SetupDash);
    QyrButton->SetBounds(660, 14, 50, 50);
    wireButton_(QyrButton, false);
    QyrButton->hide();
    QyrLabel = setupui::label(SetupDash, "Unused", 664, 64);
    QyrLabel->hide();
}

// A raised panel with a 2-pixel bevel. The title is added only when the text is not empty, and the
// panel starts hidden.
clx::TPanel* TSetupDashboardForm::makePanel_(const std::string& titleText, int width, int height) {
    auto* panel = new clx::TPanel(this);
    panel->SetColor(clx::clMidlight());
    panel->SetBevel(clx::Bevel::Raised, 2);
    panel->SetBounds(kPanelLeft, kPanelTop, width, height);
    if (!titleText.empty()) setupui::title(panel, titleText, 14, width);
    panel->hide();
    return panel;
}

clx::TImage* TSetupDashboardForm::makePanelButton_(clx::TPanel* panel, int left, int top, const std::string& caption,
                                                   int code, bool ok) {
    auto* button = new clx::TImage(panel);
    button->SetBounds(left, top, 50, 50);
    wireButton_(button, false);
    // genericButtonClick and the hover handlers find the button's action code and picture set here
    // by sender; registering the same button again overwrites its entry.
    panelButtons_[button] = PanelButton{code, ok};
    auto* l = new clx::TLabel(panel, caption);
    // The caption sits one pixel below the 50-high button, 74 wide and starting 12 pixels to its
    // left.
    l->SetBounds(left - 12, top + 51, 74, 15);
    l->SetAlignment(clx::Align::Center);
    return button;
}

// With actOnPress the action starts on mouse down, without waiting for the release that a click
// needs.
void TSetupDashboardForm::wireButton_(clx::TImage* button, bool actOnPress) {
    button->OnEnter = [this, button] { genericButtonEnter(button); };
    button->OnLeave = [this, button] { genericButtonLeave(button); };
    if (actOnPress) {
        button->OnMouseDown = [this, button](int, int) { genericMouseDown(button); };
    } else {
        button->OnClick = [this, button] { genericButtonClick(button); };
    }
}

// ---- pictures -------------------------------------------------------------------------------

std::string TSetupDashboardForm::fluxPicture_(int state, const char* suffix) const {
    // A state outside 0 to 3 uses the low-flux pictures: state 7 gives "ButtonLoFlux" plus the
    // suffix.
    const int s = state >= 0 && state <= 3 ? state : 0;
    return picture(std::string(kFluxStems[s]) + suffix);
}

std::string TSetupDashboardForm::barPicture_(int index, const char* suffix) const {
    // Button 1 follows the flux state. Button 10 always shows the exit up picture, whatever the
    // suffix.
    if (index == 1) return fluxPicture_(buttonState[1], suffix);
    if (index == 10) return picture("ButtonExitUp.bmp");
    // For example, index 4 with "Dn.bmp" gives "ButtonSerialDn.bmp".
    return picture(std::string(kBarStems[index]) + suffix);
}

// Returns 0 for every sender that is not a bar button, including OK and the panel buttons.
int TSetupDashboardForm::barIndex_(QObject* sender) const {
    for (int i = 1; i <= 10; ++i) {
        if (sender == Button[i]) return i;
    }
    return 0;
}

// ---- press, pointer and timer ----------------------------------------------------------------

void TSetupDashboardForm::genericMouseDown(QObject* sender) { genericButtonClick(sender); }

void TSetupDashboardForm::genericButtonClick(QObject* sender) {
    const int index = barIndex_(sender);
    if (index == 1) {
        // A second press while the flux action is pending is ignored. The state saved before the
        // first press lets a later press on another button restore it.
        if (CurrentSetupButton == 1) return;
        fluxStateBeforePress_ = buttonState[1];
        stepFluxState_();
        CurrentSetupButton = 1;
        ButtonTimer->SetEnabled(true);
    } else if (index >= 2 && index <= 9) {
        // Pressing the button whose action is already pending is ignored, so a double press runs
        // once.
        if (CurrentSetupButton == index) return;
        Button[index]->LoadPicture(barPicture_(index, "Dn.bmp"));
        Button[index]->Repaint();
        dropPendingFlux_();
        CurrentSetupButton = index;
        ButtonTimer->SetEnabled(true);
    } else if (index == 10) {
        if (CurrentSetupButton == 10) return;
        Button[10]->LoadPicture(picture("ButtonExitUp.bmp"));
        dropPendingFlux_();
        CurrentSetupButton = 10;
        ButtonTimer->SetEnabled(true);
    } else if (sender == OKButton) {
        // Only the first press loads the down picture and takes code 12.
        if (CurrentSetupButton != 12) {
            OKButton->LoadPicture(picture("ButtonOKDn.bmp"));
            OKButton->Repaint();
            dropPendingFlux_();
            CurrentSetupButton = 12;
        }
        ButtonTimer->SetEnabled(true);
    } else if (auto it = panelButtons_.find(sender); it != panelButtons_.end()) {
        auto* button = static_cast<clx::TImage*>(sender);
        button->LoadPicture(picture(it->second.ok ? "ButtonOKDn.bmp" : "ButtonExitDn.bmp"));
        button->Repaint();
        dropPendingFlux_();
        CurrentSetupButton = it->second.code;
        ButtonTimer->SetEnabled(true);
    }
}

// Every caller runs this before overwriting CurrentSetupButton, because the restore depends on the
// pending code still being 1.
void TSetupDashboardForm::dropPendingFlux_() {
    // A flux step whose action is replaced by a later press is never applied:
    // the button goes back to the mode still in effect.
    if (CurrentSetupButton == 1) buttonState[1] = fluxStateBeforePress_;
}

void TSetupDashboardForm::genericButtonEnter(QObject* sender) {
    const int index = barIndex_(sender);
    if (index >= 1 && index <= 10) {
        // Hover loads the "Ov" picture of the button's set; for button 1 that is the set of its
        // current flux state.
        Button[index]->LoadPicture(barPicture_(index, "Ov.bmp"));
    } else if (sender == OKButton) {
        OKButton->LoadPicture(picture("ButtonOKOv.bmp"));
    } else if (auto it = panelButtons_.find(sender); it != panelButtons_.end()) {
        static_cast<clx::TImage*>(sender)->LoadPicture(picture(it->second.ok ? "ButtonOKOv.bmp" : "ButtonExitOv.bmp"));
    }
}

void TSetupDashboardForm::genericButtonLeave(QObject* sender) {
    const int index = barIndex_(sender);
    if (index >= 1 && index <= 10) {
        // A bar button whose action is pending keeps its down picture when the pointer leaves.
        if (CurrentSetupButton != index) Button[index]->LoadPicture(barPicture_(index, "Up.bmp"));
    } else if (sender == OKButton) {
        OKButton->LoadPicture(picture("ButtonOKUp.bmp"));
    } else if (auto it = panelButtons_.find(sender); it != panelButtons_.end()) {
        static_cast<clx::TImage*>(sender)->LoadPicture(picture(it->second.ok ? "ButtonOKUp.bmp" : "ButtonExitUp.bmp"));
    }
}

void TSetupDashboardForm::DoButtonResponseTimer() {
    // The timer is disabled before the action runs, and the pending code is cleared after it, so
    // the next press starts from 0.
    ButtonTimer->SetEnabled(false);
    runAction_(CurrentSetupButton);
    CurrentSetupButton = 0;
}

void TSetupDashboardForm::runAction_(int code) {
    if (code >= 2 && code <= 9) {
        // Bar buttons 2 to 9 show their up picture again before their handler runs.
        Button[code]->LoadPicture(barPicture_(code, "Up.bmp"));
        Button[code]->Repaint();
    }
    switch (code) {
    case 1: fluxButtonHandler(Button[1]); break;
    case 2: fileSettingsButtonHandler(Button[2]); break;
    case 3: calibrateButtonHandler(Button[3]); break;
    case 4: serialButtonHandler(Button[4]); break;
    case 5: serviceButtonHandler(Button[5]); break;
    case 6: timeDateButtonHandler(Button[6]); break;
    case 7: GasManifoldButtonHandler(Button[7]); break;
    case 8: MassFlowControllerButtonHandler(Button[8]); break;
    case 9: laserOffsetButtonHandler(Button[9]); break;
    case 10:
        Button[10]->LoadPicture(picture("ButtonExitUp.bmp"));
        emptyButtonHandler(Button[10]);
        break;
    case 12: {
        // Return.
        OKButton->LoadPicture(picture("ButtonOKUp.bmp"));
        OKButton->Repaint();
        // Return shows the main dashboard, ends the modal loop with result 1, then restarts the
        // valve controller and resets the mass flow controller, each only when fitted.
        showDashboard_();
        SetModalResult(kReturnResult);
        if (daq_ != nullptr && daq_->valveController != nullptr) daq_->valveController->begin();
        if (daq_ != nullptr && daq_->massFlowController != nullptr) daq_->massFlowController->resetFlowController();
        break;
    }
    case 14: break;  // the analog-output panel stays open
    case 15: laserOffsetOK_(); break;
    case 16: peltierOK_(); break;
    case 17: calibrationRequest_(); break;
    case 19: passwordCheck_(); break;
    case 20: SaveTimeDate(); break;
    case 21: fileSettingsOK_(); break;
    case 22: multiAOOK_(); break;
    case 23:
        // The manifold rows are saved before the panel closes.
        saveGasManifoldArrays_();
        close_();
        break;
    case 24: dilutionOK_(); break;
    case 51:
        // Code 51 swaps the two calibration panels without showing the bar.
        ZantorCalPanel->hide();
        CalInstructionsPanel->show();
        break;
    default: close_(); break;  // the cancels, the first tick and every code without an action
    }
}

void TSetupDashboardForm::HidePanels(int mode) {
    // The list holds all eleven panels; mode 0 leaves the bar as it is.
    if (mode == 1) SetupDash->hide();
    for (clx::TPanel* p : {AnalogOutPanel, MultiAOPanel, ZantorCalPanel, CalInstructionsPanel, ServicePanel,
                           TimeDatePanel, FileSettingsPanel, PeltierCoolerPanel, LaserOffsetPanel, GasManifoldPanel,
                           MassFlowControllerPanel}) {
        p->hide();
    }
}

void TSetupDashboardForm::close_() {
    HidePanels(0);
    SetupDash->show();
}

void TSetupDashboardForm::open_(clx::TPanel* panel) {
    // Raising the panel puts it above its sibling panels, which all share the same rectangle.
    HidePanels(1);
    panel->show();
    panel->raise();
}

// Code 10 therefore only restores the button's picture.
void TSetupDashboardForm::emptyButtonHandler(QObject*) {}

void TSetupDashboardForm::showDashboard_() {
    // With no dashboard set, Return shows nothing.
    if (dashboardForm_ != nullptr) dashboardForm_->Show();
}
